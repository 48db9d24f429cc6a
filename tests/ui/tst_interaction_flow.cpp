// The window's behaviour on real temporary folders: the destination and source drops with every
// outcome of their checks, the states Idle, Ready and Running that they switch between, refused
// drags, cancelling a ready job, a whole job from the window with its report to the character,
// and the run's early stops that bring the window back to Idle.
#include "DropTextBox.h"
#include "ListChoiceComboBox.h"
#include "WindowDriver.h"
#include "frmKumoneri.h"

#include "FsError.h"
#include "PosixFileSystem.h"
#include "TempTree.h"
#include "TimeOfDayText.h"

#include <QDir>
#include <QFileInfo>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QtTest>

using namespace Qt::StringLiterals;
using WindowDriver::control;
using WindowDriver::dropPaths;
using WindowDriver::state;

namespace {

const QString destinationMissing = u"移動先フォルダが存在しません"_s;
const QString sizeInvalid = u"容量設定が不正です"_s;
const QString readyText = u"実行準備完了\r\n実行ボタンを押してください"_s;
const QTime runClock(9, 5, 7);

// "@" in a test row stands for the root of the test's tree.
QString rooted(const QString& text, const TempTree& tree)
{
    QString result = text;
    return result.replace(u"@"_s, tree.root());
}

QStringList rooted(const QStringList& texts, const TempTree& tree)
{
    QStringList result;
    for (const QString& text : texts)
        result.append(rooted(text, tree));
    return result;
}

// The pending list as the window holds it: index 0 empty, then the dropped paths.
QStringList pendingList(const frmKumoneri& window)
{
    const Module1& pending = window.pendingSources();
    QStringList list(pending.arySrcFolders.begin(), pending.arySrcFolders.end());
    if (list.size() != pending.lngSrcCount + 1 && !(pending.lngSrcCount == 0 && list.isEmpty()))
        list.append(u"<count %1 does not match>"_s.arg(pending.lngSrcCount));
    return list;
}

// The real service, telling the test when the run starts to measure a folder.
class WatchedFileSystem : public PosixFileSystem
{
public:
    explicit WatchedFileSystem(std::function<void()> onGetFolder)
        : m_onGetFolder(std::move(onGetFolder))
    {
    }
    FolderHandle GetFolder(const QString& path) override
    {
        m_onGetFolder();
        return PosixFileSystem::GetFolder(path);
    }
    FolderHandle GetFolder(const FolderAnchor& folder) override
    {
        m_onGetFolder();
        return PosixFileSystem::GetFolder(folder);
    }

private:
    std::function<void()> m_onGetFolder;
};

// Records the value the progress bar shows at each paint.
class PaintWatcher : public QObject
{
public:
    explicit PaintWatcher(QProgressBar* bar) : m_bar(bar) { bar->installEventFilter(this); }
    QList<int> paintedValues;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            paintedValues.append(m_bar->value());
        return false;
    }

private:
    QProgressBar* m_bar;
};

struct Window
{
    frmKumoneri form{posixFileSystemFactory(), [] { return runClock; }};
    DropTextBox* dst = control<DropTextBox>(form, "txtDst");
    DropTextBox* src = control<DropTextBox>(form, "txtSrc");
    QPushButton* execute = control<QPushButton>(form, "cmdExecute");
    QPushButton* cancel = control<QPushButton>(form, "cmdCancel");
};

} // namespace

class InteractionFlowTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void destinationDrop_data();
    void destinationDrop();
    void sourceDrop_data();
    void sourceDrop();
    void readyWindowRefusesEveryDrag();
    void dragsWithoutLocalFilesAreRefused_data();
    void dragsWithoutLocalFilesAreRefused();
    void dropIsReportedAsCopyEvenWhenMoveIsAsked();
    void dropsWithoutAFileSystemServiceSayWhyAndStayIdle();
    void cancelAbandonsTheReadyJob_data();
    void cancelAbandonsTheReadyJob();
    void wholeJobFromTheWindow_data();
    void wholeJobFromTheWindow();
    void progressIsPaintedAtEachEntryWhileTheRunHoldsTheEventLoop();
    void runStoppingEarlyLeavesTheWindowIdle_data();
    void runStoppingEarlyLeavesTheWindowIdle();

private:
    TempTree m_workingFolder;
};

void InteractionFlowTest::initTestCase()
{
    // The window loads and saves "kumoneri.ini" in the working folder: one of this test's own.
    QVERIFY2(QDir::setCurrent(m_workingFolder.root()), qPrintable(m_workingFolder.root()));
}

void InteractionFlowTest::destinationDrop_data()
{
    QTest::addColumn<QStringList>("dropped");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<bool>("sourceCleared");

    QTest::newRow("existing folder") << QStringList{u"@/dst"_s} << u"@/dst"_s << true;
    QTest::newRow("folder with a trailing separator, dropped once")
        << QStringList{u"@/dst/"_s} << u"@/dst"_s << true;
    QTest::newRow("several folders: the first counts")
        << QStringList{u"@/dst"_s, u"@/other"_s} << u"@/dst"_s << true;
    QTest::newRow("a file, with a folder after it")
        << QStringList{u"@/memo.txt"_s, u"@/dst"_s} << destinationMissing << false;
    QTest::newRow("a path that no longer exists")
        << QStringList{u"@/gone"_s} << destinationMissing << false;
    QTest::newRow("the root folder keeps its separator") << QStringList{u"/"_s} << u"/"_s << true;
}

void InteractionFlowTest::destinationDrop()
{
    QFETCH(QStringList, dropped);
    QFETCH(QString, shown);
    QFETCH(bool, sourceCleared);

    TempTree tree;
    tree.dir(u"dst"_s);
    tree.dir(u"other"_s);
    tree.file(u"memo.txt"_s, 10);
    Window w;
    w.form.setSourceText(u"earlier report\r\n"_s);

    const auto outcome = dropPaths(w.dst, rooted(dropped, tree));
    QVERIFY2(outcome.dropAccepted, "an Idle window takes the drop");
    QCOMPARE(w.dst->text(), rooted(shown, tree));
    QCOMPARE(w.src->text(), sourceCleared ? QString() : u"earlier report\r\n"_s);
    QCOMPARE(state(w.form), u"Idle"_s);
    QVERIFY2(pendingList(w.form).isEmpty(), "a destination drop never touches the pending list");
}

void InteractionFlowTest::sourceDrop_data()
{
    QTest::addColumn<QString>("destination"); // how txtDst is set up before the source drop
    QTest::addColumn<QString>("sizeText");
    QTest::addColumn<QStringList>("dropped");
    QTest::addColumn<QString>("shown");

    const QStringList one{u"@/src/a"_s};
    QTest::newRow("sources before any destination")
        << u"none"_s << u"1M"_s << one << destinationMissing;
    QTest::newRow("sources after a failed destination drop")
        << u"failed drop"_s << u"1M"_s << one << destinationMissing;
    QTest::newRow("destination removed since its drop")
        << u"removed"_s << u"1M"_s << one << destinationMissing;
    QTest::newRow("size text the rule rejects") << u"good"_s << u"12X"_s << one << sizeInvalid;
    QTest::newRow("empty size text") << u"good"_s << QString() << one << sizeInvalid;
    QTest::newRow("destination and size both wrong: destination first")
        << u"removed"_s << u"abc"_s << one << destinationMissing;
    QTest::newRow("folders and files mixed, kept in drop order")
        << u"good"_s << u"1M"_s
        << QStringList{u"@/src/b"_s, u"@/src/memo.txt"_s, u"@/src/a"_s, u"@/nothing"_s}
        << readyText;
    QTest::newRow("one source with a trailing separator, kept as dropped")
        << u"good"_s << u"256K"_s << QStringList{u"@/src/a/"_s} << readyText;
    QTest::newRow("the destination itself as a source is accepted")
        << u"good"_s << u"1M"_s << QStringList{u"@/dst"_s} << readyText;
}

void InteractionFlowTest::sourceDrop()
{
    QFETCH(QString, destination);
    QFETCH(QString, sizeText);
    QFETCH(QStringList, dropped);
    QFETCH(QString, shown);

    TempTree tree;
    const QString dst = tree.dir(u"dst"_s);
    tree.dir(u"src/a"_s);
    tree.dir(u"src/b"_s);
    tree.dir(u"old"_s);
    tree.file(u"src/memo.txt"_s, 3);
    Window w;

    // Given a window that has had an earlier job set up and cancelled (so a pending list exists),
    // unless no destination was ever dropped.
    QStringList earlierList;
    if (destination != u"none"_s) {
        QVERIFY(dropPaths(w.dst, {dst}).dropAccepted);
        w.form.setSizeText(u"1M"_s);
        QVERIFY(dropPaths(w.src, {tree.path(u"old"_s)}).dropAccepted);
        QCOMPARE(state(w.form), u"Ready"_s);
        w.cancel->click();
        earlierList = QStringList{QString(), tree.path(u"old"_s)};
    }
    if (destination == u"failed drop"_s) {
        QVERIFY(dropPaths(w.dst, {tree.path(u"src/memo.txt"_s)}).dropAccepted);
        QCOMPARE(w.dst->text(), destinationMissing);
    }
    if (destination == u"removed"_s)
        QVERIFY2(QDir().rmdir(dst), qPrintable(dst));
    const QString destinationShown = w.dst->text();

    // When sources are dropped
    w.form.setSizeText(sizeText);
    const auto outcome = dropPaths(w.src, rooted(dropped, tree));
    QVERIFY2(outcome.dropAccepted, "an Idle window takes the drop");

    // Then
    QCOMPARE(w.src->text(), shown);
    QCOMPARE(w.dst->text(), destinationShown);
    if (shown == readyText) {
        QCOMPARE(state(w.form), u"Ready"_s);
        QCOMPARE(pendingList(w.form), QStringList{QString()} + rooted(dropped, tree));
        QCOMPARE(w.form.pendingSources().lngSrcCount, dropped.size());
    } else {
        QCOMPARE(state(w.form), u"Idle"_s);
        QCOMPARE(pendingList(w.form), earlierList);
    }
}

void InteractionFlowTest::readyWindowRefusesEveryDrag()
{
    TempTree tree;
    const QString dst = tree.dir(u"dst"_s);
    const QString a = tree.dir(u"a"_s);
    const QString b = tree.dir(u"b"_s);
    Window w;
    QVERIFY(dropPaths(w.dst, {dst}).dropAccepted);
    QVERIFY(dropPaths(w.src, {a}).dropAccepted);
    QCOMPARE(state(w.form), u"Ready"_s);

    for (DropTextBox* box : {w.dst, w.src}) {
        const auto outcome = dropPaths(box, {b});
        QVERIFY2(!outcome.enterAccepted, qPrintable(box->objectName()));
    }
    QCOMPARE(w.dst->text(), dst);
    QCOMPARE(w.src->text(), readyText);
    // Held with "\r\n", shown as two lines.
    QCOMPARE(w.src->document()->blockCount(), 2);
    QCOMPARE(w.src->toPlainText(), u"実行準備完了\n実行ボタンを押してください"_s);
    QCOMPARE(pendingList(w.form), (QStringList{QString(), a}));
    QCOMPARE(state(w.form), u"Ready"_s);
}

void InteractionFlowTest::dragsWithoutLocalFilesAreRefused_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("urls"); // "@" is the tree's root
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("shown");

    QTest::newRow("plain text") << u"@/dst"_s << QStringList() << false << QString();
    QTest::newRow("links to the web only")
        << QString() << QStringList{u"https://example.org/dst"_s} << false << QString();
    QTest::newRow("empty list of links") << QString() << QStringList() << false << QString();
    QTest::newRow("a web link before a local folder: the local one counts")
        << QString() << QStringList{u"https://example.org/x"_s, u"file://@/dst"_s} << true
        << u"@/dst"_s;
}

void InteractionFlowTest::dragsWithoutLocalFilesAreRefused()
{
    QFETCH(QString, text);
    QFETCH(QStringList, urls);
    QFETCH(bool, accepted);
    QFETCH(QString, shown);

    TempTree tree;
    tree.dir(u"dst"_s);
    Window w;
    QMimeData data;
    if (!text.isEmpty())
        data.setText(rooted(text, tree));
    if (!urls.isEmpty() || text.isEmpty()) {
        QList<QUrl> list;
        for (const QString& url : urls)
            list.append(QUrl(rooted(url, tree)));
        data.setUrls(list);
    }
    const auto outcome = WindowDriver::dragAndDrop(w.dst, data);
    QCOMPARE(outcome.dropAccepted, accepted);
    QCOMPARE(outcome.enterAccepted, accepted);
    QCOMPARE(w.dst->text(), rooted(shown, tree));
}

void InteractionFlowTest::dropIsReportedAsCopyEvenWhenMoveIsAsked()
{
    TempTree tree;
    const QString dst = tree.dir(u"dst"_s);
    Window w;
    // Shift asks for a move; a move would let the file manager delete what it dragged.
    const auto outcome = dropPaths(w.dst, {dst}, Qt::ShiftModifier);
    QVERIFY(outcome.dropAccepted);
    QCOMPARE(outcome.dropAction, Qt::CopyAction);
    QVERIFY2(QFileInfo(dst).isDir(), "a drop never touches what is dropped");
}

void InteractionFlowTest::dropsWithoutAFileSystemServiceSayWhyAndStayIdle()
{
    TempTree tree;
    const QString dst = tree.dir(u"dst"_s);
    frmKumoneri window([]() -> std::unique_ptr<FileSystemService> {
        throw FsError(FsError::ServiceUnavailable, 0, u"サービスを作れません"_s);
    });
    auto* dstBox = control<DropTextBox>(window, "txtDst");
    auto* srcBox = control<DropTextBox>(window, "txtSrc");

    QVERIFY(dropPaths(dstBox, {dst}).dropAccepted);
    QCOMPARE(dstBox->text(), u"サービスを作れません"_s);
    QVERIFY(dropPaths(srcBox, {dst}).dropAccepted);
    QCOMPARE(srcBox->text(), u"サービスを作れません"_s);
    QCOMPARE(state(window), u"Idle"_s);
    QVERIFY(pendingList(window).isEmpty());
}

void InteractionFlowTest::cancelAbandonsTheReadyJob_data()
{
    QTest::addColumn<int>("key"); // 0: a mouse click
    QTest::newRow("clicked") << 0;
    QTest::newRow("Space on the focused button") << int(Qt::Key_Space);
    QTest::newRow("Enter on the focused button") << int(Qt::Key_Return);
}

void InteractionFlowTest::cancelAbandonsTheReadyJob()
{
    QFETCH(int, key);

    TempTree tree;
    const QString dst = tree.dir(u"dst"_s);
    const QString a = tree.dir(u"a"_s);
    Window w;
    w.form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w.form));
    QVERIFY(dropPaths(w.dst, {dst}).dropAccepted);
    QVERIFY(dropPaths(w.src, {a}).dropAccepted);
    QCOMPARE(state(w.form), u"Ready"_s);

    if (key == 0) {
        QTest::mouseClick(w.cancel, Qt::LeftButton);
    } else {
        QVERIFY(QTest::qWaitForWindowActive(&w.form));
        w.cancel->setFocus();
        QTRY_VERIFY(w.cancel->hasFocus());
        QTest::keyClick(w.cancel, Qt::Key(key));
    }

    QCOMPARE(w.src->text(), u"実行中止"_s);
    QCOMPARE(w.dst->text(), dst);
    QCOMPARE(state(w.form), u"Idle"_s);
    QCOMPARE(pendingList(w.form), (QStringList{QString(), a}));
    QVERIFY2(QFileInfo(a).isDir(), "nothing was moved");
    // Idle again: the next source drop sets up a new job with the same destination.
    QVERIFY(dropPaths(w.src, {a}).dropAccepted);
    QCOMPARE(state(w.form), u"Ready"_s);
}

void InteractionFlowTest::wholeJobFromTheWindow_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("sourcesStay");
    QTest::newRow("move") << u"移動"_s << false;
    QTest::newRow("copy") << u"コピー"_s << true;
    QTest::newRow("typed mode copies") << u"いどう"_s << true;
}

void InteractionFlowTest::wholeJobFromTheWindow()
{
    QFETCH(QString, mode);
    QFETCH(bool, sourcesStay);

    // Given a destination that already holds "d", and five dropped items around a 1K limit.
    TempTree tree;
    const QString dst = tree.dir(u"dst"_s);
    tree.dir(u"dst/d"_s);
    tree.file(u"src/a/photo.jpg"_s, 100);
    tree.file(u"src/exact/x"_s, 1000);
    tree.file(u"src/exact/sub/y"_s, 24);
    tree.file(u"src/over/x"_s, 1025);
    tree.file(u"src/memo.txt"_s, 5);
    tree.file(u"src/d/z"_s, 10);
    const QStringList sources = {tree.path(u"src/a"_s), tree.path(u"src/exact"_s),
                                 tree.path(u"src/over"_s), tree.path(u"src/memo.txt"_s),
                                 tree.path(u"src/d"_s)};
    Window w;
    w.form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w.form));
    w.form.setSizeText(u"1K"_s);
    w.form.setModeText(mode);

    // When the user drops the destination, the sources, and presses 実行
    QVERIFY(dropPaths(w.dst, {dst + u"/"_s}).dropAccepted);
    QVERIFY(dropPaths(w.src, sources).dropAccepted);
    QCOMPARE(state(w.form), u"Ready"_s);
    QTest::mouseClick(w.execute, Qt::LeftButton);

    // Then the report reads, to the character:
    const QString src = tree.path(u"src"_s);
    const QString expected = dst + u"/a (100byte)"_s + mode + u"済\r\n"_s + dst +
                             u"/exact (1024byte)"_s + mode + u"済\r\n"_s + src +
                             u"/over (1025byte) "_s + mode + u"しない(設定容量を超えている)\r\n"_s +
                             src + u"/memo.txtはフォルダではありません\r\n"_s + dst +
                             u"/d_000 (10byte) Rename後"_s + mode + u"\r\n"_s;
    QCOMPARE(w.src->text(), expected);
    const QString stamp = timeOfDayText(runClock);
    QCOMPARE(w.form.windowTitle(), u"Kumoneri0.2.4...始"_s + stamp + u"停"_s + stamp);
    QCOMPARE(state(w.form), u"Idle"_s);
    QVERIFY2(control<QProgressBar>(w.form, "prgbShinkou")->isHidden(), "hidden after the run");
    QCOMPARE(w.dst->text(), dst);

    // and the disk shows it.
    QCOMPARE(QFileInfo(tree.path(u"dst/a/photo.jpg"_s)).size(), 100);
    QCOMPARE(QFileInfo(tree.path(u"dst/exact/sub/y"_s)).size(), 24);
    QCOMPARE(QFileInfo(tree.path(u"dst/d_000/z"_s)).size(), 10);
    QVERIFY2(!QFileInfo::exists(tree.path(u"dst/over"_s)), "too large: left where it is");
    QVERIFY2(QFileInfo(tree.path(u"src/over/x"_s)).isFile(), "too large: left where it is");
    for (const char* name : {"a", "exact", "d"}) {
        const QString source = tree.path(u"src/"_s + QString::fromLatin1(name));
        QVERIFY2(QFileInfo::exists(source) == sourcesStay, qPrintable(source));
    }
    QVERIFY(QFileInfo(tree.path(u"src/memo.txt"_s)).isFile());
}

void InteractionFlowTest::progressIsPaintedAtEachEntryWhileTheRunHoldsTheEventLoop()
{
    TempTree tree;
    const QString dst = tree.dir(u"dst"_s);
    const QStringList sources = {tree.dir(u"src/a"_s), tree.dir(u"src/b"_s), tree.dir(u"src/c"_s)};
    QList<int> shownAtEachEntry;
    QList<bool> visibleAtEachEntry;
    PaintWatcher* watcher = nullptr;
    QProgressBar* bar = nullptr;
    frmKumoneri window([&]() -> std::unique_ptr<FileSystemService> {
        return std::make_unique<WatchedFileSystem>([&] {
            // No event has been handled since the run began: only a paint made at once counts.
            shownAtEachEntry.append(
                watcher->paintedValues.value(watcher->paintedValues.size() - 1, -1));
            visibleAtEachEntry.append(bar->isVisible());
        });
    });
    bar = control<QProgressBar>(window, "prgbShinkou");
    PaintWatcher paints(bar);
    watcher = &paints;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(dropPaths(control<DropTextBox>(window, "txtDst"), {dst}).dropAccepted);
    QVERIFY(dropPaths(control<DropTextBox>(window, "txtSrc"), sources).dropAccepted);

    QTest::mouseClick(control<QPushButton>(window, "cmdExecute"), Qt::LeftButton);

    QCOMPARE(shownAtEachEntry, (QList<int>{1, 2, 3}));
    QCOMPARE(visibleAtEachEntry, (QList<bool>{true, true, true}));
    QCOMPARE(bar->maximum(), 3);
    QVERIFY(bar->isHidden());
}

void InteractionFlowTest::runStoppingEarlyLeavesTheWindowIdle_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("shown");
    QTest::newRow("destination removed while ready")
        << u"remove destination"_s << destinationMissing;
    QTest::newRow("size text made invalid while ready") << u"invalid size"_s << sizeInvalid;
}

void InteractionFlowTest::runStoppingEarlyLeavesTheWindowIdle()
{
    QFETCH(QString, change);
    QFETCH(QString, shown);

    TempTree tree;
    const QString dst = tree.dir(u"dst"_s);
    tree.file(u"src/a/f"_s, 10);
    Window w;
    w.form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w.form));
    QVERIFY(dropPaths(w.dst, {dst}).dropAccepted);
    QVERIFY(dropPaths(w.src, {tree.path(u"src/a"_s)}).dropAccepted);
    QCOMPARE(state(w.form), u"Ready"_s);

    if (change == u"remove destination"_s)
        QVERIFY(QDir().rmdir(dst));
    else
        w.form.setSizeText(u"1.5KB"_s);
    QTest::mouseClick(w.execute, Qt::LeftButton);

    QCOMPARE(w.src->text(), shown);
    QCOMPARE(w.form.windowTitle(), u"Kumoneri0.2.4...始"_s + timeOfDayText(runClock));
    QCOMPARE(state(w.form), u"Idle"_s);
    QVERIFY2(QFileInfo(tree.path(u"src/a/f"_s)).isFile(), "no entry touched");
    // A new job needs a new source drop: the button stays off until then.
    QVERIFY(!w.execute->isEnabled());
}

QTEST_MAIN(InteractionFlowTest)
#include "tst_interaction_flow.moc"
