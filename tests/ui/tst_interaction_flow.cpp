// The window's behaviour on real temporary folders: the destination and source drops with every
// outcome of their checks, the states Idle, Ready and Running that they switch between, refused
// drags, drops anywhere on a box, pastes that count as drops, the keys for 実行 and 中止,
// cancelling a ready job, a whole job from the window with its report to the character, and the
// run's early stops that bring the window back to Idle.
#include "DropTextBox.h"
#include "ListChoiceComboBox.h"
#include "WindowDriver.h"
#include "frmKumoneri.h"

#include "FsError.h"
#include "FsTestHelpers.h"
#include "PathBytes.h"
#include "TempTree.h"
#include "TestPaths.h"
#include "TimeOfDayText.h"
#include "service/PosixFileSystem.h"

#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using posix::PosixFileSystem;
using posix::posixFileSystemFactory;

using namespace Qt::StringLiterals;
using WindowDriver::control;
using WindowDriver::dropBytePaths;
using WindowDriver::dropPaths;
using WindowDriver::state;

namespace {

// Shown in two places. txtDst gets it when the dropped path is no usable folder, and txtSrc gets
// it when sources arrive without a usable destination, so both kinds of test compare with the same
// text.
const QString destinationMissing = u"移動先フォルダが存在しません"_s;
const QString sizeInvalid = u"容量設定が不正です"_s;
// Holds "\r\n" as the boxes' text() returns it. The box's toPlainText() gives "\n" instead, so
// compare this constant with text(). Two tests also use it as a switch: a row that expects this
// text also expects the state Ready.
const QString readyText = u"実行準備完了\r\n実行ボタンを押してください"_s;
// The window gets its time from this fixed value, so a title can be checked to the character, and
// the start and stop stamps of one run come out equal.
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

// The pending list as the window holds it, in drop order; its own layout is Module1's concern.
QStringList pendingList(const frmKumoneri& window)
{
    // The list outlives a cancelled job, so a non-empty result does not mean that the window is
    // Ready. Check state() for that.
    return window.pendingSources().paths();
}

// The real service, telling the test when the run starts to measure a folder.
class WatchedFileSystem : public PosixFileSystem
{
public:
    // The callback runs inside GetFolder, on whichever thread calls it. A callback that touches
    // widgets must pass the work to the widget's own thread.
    explicit WatchedFileSystem(std::function<void()> onGetFolder)
        : m_onGetFolder(std::move(onGetFolder))
    {
    }
    FolderHandle GetFolder(const FolderAnchor& folder) override
    {
        // The callback comes before the real lookup, so what it records is the window's condition
        // before the folder is measured. A callback that blocks holds the run at this point.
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
    // The bar is kept as a plain pointer and must live as long as paints are watched. Qt drops the
    // event filter by itself when this object is destroyed first.
    explicit PaintWatcher(QProgressBar* bar) : m_bar(bar) { bar->installEventFilter(this); }
    QList<int> paintedValues;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        // A filter sees the event before the bar does, so the value noted is the one about to be
        // painted. A value that is set but never painted leaves no entry here.
        if (event->type() == QEvent::Paint)
            paintedValues.append(m_bar->value());
        // False lets the event go on to the bar. With true the bar would never paint.
        return false;
    }

private:
    QProgressBar* m_bar;
};

// A window with its main controls looked up by object name. The form must stay the first member:
// members are initialised in the order of declaration, and the lookups below search in it. The
// pointers belong to the form's widgets and end with it.
struct Window
{
    // The first argument makes the file system service when the window asks for one, and the
    // second is its clock. Both are passed in, which is how other tests here put in a failing or a
    // watched service.
    frmKumoneri form{posixFileSystemFactory(), [] { return runClock; }};
    DropTextBox* dst = control<DropTextBox>(form, "txtDst");
    DropTextBox* src = control<DropTextBox>(form, "txtSrc");
    QPushButton* execute = control<QPushButton>(form, "cmdExecute");
    QPushButton* cancel = control<QPushButton>(form, "cmdCancel");
};

} // namespace

// Qt Test runs the private slots in order, and calls a test once for each row of the slot with the
// same name plus "_data". Tests build their own tree and window, but they share the clipboard and
// the working folder, so a test that pastes must fill the clipboard first.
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
    void dropsCountAnywhereOnTheBoxAndShowWhileOver_data();
    void dropsCountAnywhereOnTheBoxAndShowWhileOver();
    void pasteCountsAsADropOfWhatTheClipboardHolds_data();
    void pasteCountsAsADropOfWhatTheClipboardHolds();
    void comboBoxesHoldOneLine_data();
    void comboBoxesHoldOneLine();
    void keysPressExecuteAndCancelWhenEnabled_data();
    void keysPressExecuteAndCancelWhenEnabled();
    void dragsWithoutLocalFilesAreRefused_data();
    void dragsWithoutLocalFilesAreRefused();
    void dropIsReportedAsCopyEvenWhenMoveIsAsked();
    void dropsWithoutAFileSystemServiceSayWhyAndStayIdle();
    void cancelAbandonsTheReadyJob_data();
    void cancelAbandonsTheReadyJob();
    void wholeJobFromTheWindow_data();
    void wholeJobFromTheWindow();
    void progressIsPaintedAtEachEntryBeforeTheRunGoesOn();
    void runStoppingEarlyLeavesTheWindowIdle_data();
    void runStoppingEarlyLeavesTheWindowIdle();
    void namesThatAreNotUtf8KeepTheirBytesFromDropToRun_data();
    void namesThatAreNotUtf8KeepTheirBytesFromDropToRun();
    void uriListPathsKeepEveryByte_data();
    void uriListPathsKeepEveryByte();
    void pathsThatNameNoFolderPlainlyFromDropAndPaste_data();
    void pathsThatNameNoFolderPlainlyFromDropAndPaste();

private:
    // A member and not a local of initTestCase, because the process's current folder stays inside
    // it while the tests run.
    TempTree m_workingFolder;
};

// Qt Test calls this once before the first test. If it fails, the tests are not run, so no window
// is ever made in a foreign working folder.
void InteractionFlowTest::initTestCase()
{
    // The window loads and saves "kumoneri.ini" in the working folder: one of this test's own.
    QVERIFY2(QDir::setCurrent(m_workingFolder.root()), qPrintable(m_workingFolder.root()));
}

// `sourceCleared` separates the two outcomes: a good destination empties txtSrc, while a failed
// one leaves the earlier report there.
void InteractionFlowTest::destinationDrop_data()
{
    QTest::addColumn<QStringList>("dropped");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<bool>("sourceCleared");

    QTest::newRow("existing folder") << QStringList{u"@/dst"_s} << u"@/dst"_s << true;
    QTest::newRow("folder with a trailing separator, dropped once")
        << QStringList{u"@/dst/"_s} << u"@/dst"_s << true;
    // Only the first path is judged. The next row shows the other side: memo.txt comes first, so
    // the drop fails although a good folder follows it.
    QTest::newRow("several folders: the first counts")
        << QStringList{u"@/dst"_s, u"@/other"_s} << u"@/dst"_s << true;
    QTest::newRow("a file, with a folder after it")
        << QStringList{u"@/memo.txt"_s, u"@/dst"_s} << destinationMissing << false;
    QTest::newRow("a path that no longer exists")
        << QStringList{u"@/gone"_s} << destinationMissing << false;
    // "@/dst/" loses its trailing separator, but the same cut on "/" would leave an empty path, so
    // the root is the exception.
    QTest::newRow("the root folder keeps its separator") << QStringList{u"/"_s} << u"/"_s << true;
}

void InteractionFlowTest::destinationDrop()
{
    // QFETCH finds a column by the variable's name and checks its type, so name and type must
    // match the addColumn call exactly.
    QFETCH(QStringList, dropped);
    QFETCH(QString, shown);
    QFETCH(bool, sourceCleared);

    TempTree tree;
    tree.dir(u"dst"_s);
    tree.dir(u"other"_s);
    tree.file(u"memo.txt"_s, 10);
    Window w;
    // Without some text here, a cleared box and an untouched one would look the same.
    w.form.setSourceText(u"earlier report\r\n"_s);

    // Acceptance and the check are separate: an Idle window takes the drop even when the path
    // turns out to be no folder, and the box then tells the outcome. So this holds for the failing
    // rows too.
    const auto outcome = dropPaths(w.dst, rooted(dropped, tree));
    QVERIFY2(outcome.dropAccepted, "an Idle window takes the drop");
    QCOMPARE(w.dst->text(), rooted(shown, tree));
    QCOMPARE(w.src->text(), sourceCleared ? QString() : u"earlier report\r\n"_s);
    QCOMPARE(state(w.form), u"Idle"_s);
    QVERIFY2(pendingList(w.form).isEmpty(), "a destination drop never touches the pending list");
}

// The rows cover the order of the checks: destination first, then the size text. The sources
// themselves are not checked at the drop, so a file or a path that does not exist still leads to
// Ready.
void InteractionFlowTest::sourceDrop_data()
{
    QTest::addColumn<QString>("destination"); // how txtDst is set up before the source drop
    QTest::addColumn<QString>("sizeText");
    QTest::addColumn<QStringList>("dropped");
    QTest::addColumn<QString>("shown");

    // One source that exists, so the rows that fail do so because of the destination or the size
    // and not because of the source.
    const QStringList one{u"@/src/a"_s};
    QTest::newRow("sources before any destination")
        << u"none"_s << u"1M"_s << one << destinationMissing;
    QTest::newRow("sources after a failed destination drop")
        << u"failed drop"_s << u"1M"_s << one << destinationMissing;
    QTest::newRow("destination removed since its drop")
        << u"removed"_s << u"1M"_s << one << destinationMissing;
    QTest::newRow("size text the rule rejects") << u"good"_s << u"12X"_s << one << sizeInvalid;
    QTest::newRow("empty size text") << u"good"_s << QString() << one << sizeInvalid;
    // Both checks would fail here, and the one message expected shows which of them is made first.
    QTest::newRow("destination and size both wrong: destination first")
        << u"removed"_s << u"abc"_s << one << destinationMissing;
    // Four paths, two of them no folder: memo.txt is a file and "@/nothing" does not exist. They
    // stay in the list, since the run reports such entries itself.
    QTest::newRow("folders and files mixed, kept in drop order")
        << u"good"_s << u"1M"_s
        << QStringList{u"@/src/b"_s, u"@/src/memo.txt"_s, u"@/src/a"_s, u"@/nothing"_s}
        << readyText;
    // Unlike a destination, a source keeps its trailing separator in the pending list.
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
    // Setting up a job and cancelling it leaves the window Idle with a pending list that holds
    // "old". The failing rows can then show that the list is left as it was, and the good ones
    // that it is replaced and not added to.
    if (destination != u"none"_s) {
        QVERIFY(dropPaths(w.dst, {dst}).dropAccepted);
        w.form.setSizeText(u"1M"_s);
        QVERIFY(dropPaths(w.src, {tree.path(u"old"_s)}).dropAccepted);
        QCOMPARE(state(w.form), u"Ready"_s);
        // Back to Idle is needed here, because a Ready window would refuse the drop that is under
        // test.
        w.cancel->click();
        earlierList = QStringList{tree.path(u"old"_s)};
    }
    // A good destination was dropped before this one. The failed drop must override it, or the
    // source drop below would wrongly find a usable destination.
    if (destination == u"failed drop"_s) {
        QVERIFY(dropPaths(w.dst, {tree.path(u"src/memo.txt"_s)}).dropAccepted);
        QCOMPARE(w.dst->text(), destinationMissing);
    }
    // rmdir removes only an empty folder, which dst still is. txtDst goes on showing the path, so
    // the next check has to look at the disk and not just at the text.
    if (destination == u"removed"_s)
        QVERIFY2(QDir().rmdir(dst), qPrintable(dst));
    // Taken after the setup, as it may be a path, the missing-folder message or nothing. A source
    // drop must not change it, not even when it finds the destination gone.
    const QString destinationShown = w.dst->text();

    // When sources are dropped
    w.form.setSizeText(sizeText);
    const auto outcome = dropPaths(w.src, rooted(dropped, tree));
    QVERIFY2(outcome.dropAccepted, "an Idle window takes the drop");

    // Then
    QCOMPARE(w.src->text(), shown);
    QCOMPARE(w.dst->text(), destinationShown);
    // The row's expected text decides the rest. Success puts the dropped paths, in order, in place
    // of the earlier list. Failure keeps the window Idle with the earlier list, which is empty in
    // the row without a destination.
    if (shown == readyText) {
        QCOMPARE(state(w.form), u"Ready"_s);
        QCOMPARE(pendingList(w.form), rooted(dropped, tree));
        QCOMPARE(w.form.pendingSources().lngSrcCount, dropped.size());
    } else {
        QCOMPARE(state(w.form), u"Idle"_s);
        QCOMPARE(pendingList(w.form), earlierList);
    }
}

// A second drag over either box must leave the job that is already set up as it is: texts, pending
// list and state.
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

    // The refusal has to come when the drag enters, so that the user sees it before letting go.
    for (DropTextBox* box : {w.dst, w.src}) {
        const auto outcome = dropPaths(box, {b});
        QVERIFY2(!outcome.enterAccepted, qPrintable(box->objectName()));
    }
    QCOMPARE(w.dst->text(), dst);
    QCOMPARE(w.src->text(), readyText);
    // Held with "\r\n", shown as two lines.
    QCOMPARE(w.src->document()->blockCount(), 2);
    QCOMPARE(w.src->toPlainText(), u"実行準備完了\n実行ボタンを押してください"_s);
    QCOMPARE(pendingList(w.form), QStringList{a});
    QCOMPARE(state(w.form), u"Ready"_s);
}

// A text box is made of several widgets: the viewport, the scroll bars and the frame around them.
// A drag meets whichever lies under the pointer, so the rows name the parts one by one.
void InteractionFlowTest::dropsCountAnywhereOnTheBoxAndShowWhileOver_data()
{
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("part"); // where on the box the drop is made
    QTest::addColumn<bool>("ready");   // a job set up before: the boxes refuse

    for (const char* part : {"text", "vertical scroll bar", "frame"}) {
        QTest::addRow("txtDst, %s", part) << u"txtDst"_s << QString::fromLatin1(part) << false;
        QTest::addRow("txtSrc, %s", part) << u"txtSrc"_s << QString::fromLatin1(part) << false;
    }
    QTest::newRow("txtSrc, horizontal scroll bar")
        << u"txtSrc"_s << u"horizontal scroll bar"_s << false;
    QTest::newRow("txtSrc, corner between the scroll bars") << u"txtSrc"_s << u"corner"_s << false;
    QTest::newRow("ready: txtDst's scroll bar refuses")
        << u"txtDst"_s << u"vertical scroll bar"_s << true;
    QTest::newRow("ready: txtSrc's scroll bar refuses")
        << u"txtSrc"_s << u"horizontal scroll bar"_s << true;
    QTest::newRow("ready: txtSrc's text refuses") << u"txtSrc"_s << u"text"_s << true;
}

void InteractionFlowTest::dropsCountAnywhereOnTheBoxAndShowWhileOver()
{
    QFETCH(QString, box);
    QFETCH(QString, part);
    QFETCH(bool, ready);

    TempTree tree;
    const QString dst = tree.dir(u"dst"_s);
    const QString a = tree.dir(u"a"_s);
    Window w;
    // The parts need a real layout, because the points below are computed from their sizes and
    // positions, and the drag is sent through the window.
    w.form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w.form));
    QVERIFY(dropPaths(w.dst, {dst}).dropAccepted);
    if (ready)
        QVERIFY(dropPaths(w.src, {a}).dropAccepted);
    // Either empty or the ready text, depending on the row. A refused drop must leave exactly
    // this.
    const QString textBefore = w.src->text();

    DropTextBox* target = box == u"txtDst"_s ? w.dst : w.src;
    // The box itself is the default target, used for the frame and the corner. The other parts are
    // child widgets that receive drag events themselves.
    QWidget* over = target;
    QPoint point(0, target->height() / 2); // the frame
    if (part == u"text"_s) {
        over = target->viewport();
        point = over->rect().center();
    } else if (part == u"vertical scroll bar"_s) {
        over = target->verticalScrollBar();
        point = over->rect().center();
    } else if (part == u"horizontal scroll bar"_s) {
        over = target->horizontalScrollBar();
        point = over->rect().center();
    } else if (part == u"corner"_s) {
        // The corner is no named widget here, so its position is put together from its neighbours:
        // x from the vertical bar and y from the horizontal one, each 2 pixels in. With the bars
        // at x = 180 and y = 80 in the box, the point is (182, 82).
        point = QPoint(target->verticalScrollBar()->mapTo(target, QPoint(2, 0)).x(),
                       target->horizontalScrollBar()->mapTo(target, QPoint(0, 2)).y());
    }
    // If a scroll bar were hidden, its row would no longer test a drop on that part, so the test
    // stops here.
    QVERIFY2(over->isVisible(), qPrintable(part));

    const QString dropped = box == u"txtDst"_s ? dst : a;
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(dropped)});
    bool shownWhileOver = false;
    // The callback looks at the highlight while the drag is still over the box. Afterwards it is
    // too late, since the highlight must be gone again in either outcome.
    const auto outcome = WindowDriver::dragAndDropOnWindow(
        w.form, over, point, data, [&] { shownWhileOver = target->isShowingDragOver(); });

    QVERIFY2(!target->isShowingDragOver(), "the highlight goes with the drag");
    // A refused drag has no drop to judge, so these rows end here. What they check is that nothing
    // lit up and nothing changed.
    if (ready) {
        QVERIFY(!outcome.enterAccepted);
        QVERIFY2(!shownWhileOver, "a refusing box shows no highlight");
        QCOMPARE(w.src->text(), textBefore);
        QCOMPARE(state(w.form), u"Ready"_s);
        return;
    }
    QVERIFY(outcome.dropAccepted);
    QCOMPARE(outcome.dropAction, Qt::CopyAction);
    QVERIFY2(shownWhileOver, "an accepting box shows the drag over it");
    if (box == u"txtDst"_s) {
        QCOMPARE(w.dst->text(), dst);
    } else {
        QCOMPARE(w.src->text(), readyText);
        QCOMPARE(pendingList(w.form), QStringList{a});
    }
}

void InteractionFlowTest::pasteCountsAsADropOfWhatTheClipboardHolds_data()
{
    // setup: "fresh" (nothing dropped yet), "destination" (@/dst dropped), "ready" (and @/old
    // dropped as the source). "@" is the tree's root; an empty pending list means the one the
    // setup left.
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("content");
    QTest::addColumn<QString>("dstShown");
    QTest::addColumn<QString>("srcShown");
    QTest::addColumn<QStringList>("pending");

    const QString dst = u"@/dst"_s;
    const QString uriList = u"text/uri-list"_s;
    const QString text = u"text/plain"_s;
    const QString gnome = u"x-special/gnome-copied-files"_s;
    const QString earlier = u"earlier report\r\n"_s;
    const QStringList twoSources{u"@/a"_s, u"@/my folder"_s};

    // The successful rows for txtDst expect an empty txtSrc: the earlier report is cleared just as
    // it is by a drop.
    QTest::newRow("txtDst: a uri-list")
        << u"fresh"_s << u"txtDst"_s << uriList << u"file://@/dst\r\n"_s << dst << QString()
        << QStringList();
    // The line end after the path is not part of it and must not reach the box.
    QTest::newRow("txtDst: a path as text")
        << u"fresh"_s << u"txtDst"_s << text << u"@/dst\n"_s << dst << QString() << QStringList();
    QTest::newRow("txtDst: a file URI as text")
        << u"fresh"_s << u"txtDst"_s << text << u"file://@/dst"_s << dst << QString()
        << QStringList();
    // In this format the first line says copy or cut and the URIs follow. That word must not be
    // taken for a path.
    QTest::newRow("txtDst: GNOME's copied files")
        << u"fresh"_s << u"txtDst"_s << gnome << u"copy\nfile://@/dst"_s << dst << QString()
        << QStringList();
    QTest::newRow("txtDst: a file gets the drop's message")
        << u"fresh"_s << u"txtDst"_s << uriList << u"file://@/memo.txt"_s << destinationMissing
        << earlier << QStringList();
    // Text that is no absolute path is taken for what it may be, a relative path, and is told
    // as no folder, never looked up from wherever the program was started.
    QTest::newRow("txtDst: a relative path gets the drop's message")
        << u"fresh"_s << u"txtDst"_s << text << u"dst"_s << destinationMissing << earlier
        << QStringList();
    QTest::newRow("txtDst: text that names no path gets the drop's message")
        << u"fresh"_s << u"txtDst"_s << text << u"hello"_s << destinationMissing << earlier
        << QStringList();
    // The first line alone would be a good destination, but the second is no absolute path, and
    // that spoils the whole paste. In a drop of several folders, by contrast, the first one
    // counts.
    QTest::newRow("txtDst: a path among other text gets the drop's message")
        << u"fresh"_s << u"txtDst"_s << text << u"@/dst\nhello"_s << destinationMissing << earlier
        << QStringList();
    QTest::newRow("txtSrc: a uri-list, percent-encoded")
        << u"destination"_s << u"txtSrc"_s << uriList << u"file://@/a\r\nfile://@/my%20folder"_s
        << dst << readyText << twoSources;
    QTest::newRow("txtSrc: paths as text lines")
        << u"destination"_s << u"txtSrc"_s << text << u"@/a\r\n@/my folder\r\n"_s << dst
        << readyText << twoSources;
    // Cut files give the same result as copied ones. Whether the job moves or copies is not taken
    // from the clipboard.
    QTest::newRow("txtSrc: GNOME's cut files")
        << u"destination"_s << u"txtSrc"_s << gnome << u"cut\nfile://@/a\nfile://@/my%20folder\n"_s
        << dst << readyText << twoSources;
    // The tree does have a folder "my folder", yet the text is relative, so it is reported as no
    // folder, the window stays Idle and the pending list is not touched.
    QTest::newRow("txtSrc: a relative path is no folder")
        << u"destination"_s << u"txtSrc"_s << text << u"my folder\n"_s << dst
        << u"my folderはフォルダではありません"_s << QStringList();
    QTest::newRow("txtSrc: no destination yet gets the drop's message")
        << u"fresh"_s << u"txtSrc"_s << uriList << u"file://@/a"_s << QString()
        << destinationMissing << QStringList();
    QTest::newRow("ready: txtSrc refuses") << u"ready"_s << u"txtSrc"_s << uriList
                                           << u"file://@/a"_s << dst << readyText << QStringList();
    QTest::newRow("ready: txtDst refuses")
        << u"ready"_s << u"txtDst"_s << text << u"@/a"_s << dst << readyText << QStringList();
}

void InteractionFlowTest::pasteCountsAsADropOfWhatTheClipboardHolds()
{
    QFETCH(QString, setup);
    QFETCH(QString, box);
    QFETCH(QString, format);
    QFETCH(QString, content);
    QFETCH(QString, dstShown);
    QFETCH(QString, srcShown);
    QFETCH(QStringList, pending);

    TempTree tree;
    const QString dst = tree.dir(u"dst"_s);
    tree.dir(u"a"_s);
    tree.dir(u"my folder"_s);
    tree.dir(u"old"_s);
    tree.file(u"memo.txt"_s, 3);
    Window w;
    w.form.setSizeText(u"1M"_s);
    // Put in before the setup drops, so only the "fresh" rows still show it at the paste. In the
    // others the destination drop has already cleared it.
    w.form.setSourceText(u"earlier report\r\n"_s);
    if (setup != u"fresh"_s)
        QVERIFY(dropPaths(w.dst, {dst}).dropAccepted);
    if (setup == u"ready"_s)
        QVERIFY(dropPaths(w.src, {tree.path(u"old"_s)}).dropAccepted);
    // Holds "old" in the ready rows and is empty in the others, where no source drop has been made
    // yet.
    const QStringList pendingBefore = pendingList(w.form);

    // Made with new and never deleted here, because the clipboard takes ownership of the data in
    // setMimeData.
    auto* clipboardData = new QMimeData;
    // Plain bytes under the row's own format name, as another program would offer them, with no
    // conversion by QMimeData's setUrls or setText.
    clipboardData->setData(format, rooted(content, tree).toUtf8());
    QGuiApplication::clipboard()->setMimeData(clipboardData);
    QTest::keyClick(box == u"txtDst"_s ? w.dst : w.src, Qt::Key_V, Qt::ControlModifier);

    QCOMPARE(w.dst->text(), rooted(dstShown, tree));
    QCOMPARE(w.src->text(), rooted(srcShown, tree));
    QCOMPARE(pendingList(w.form), pending.isEmpty() ? pendingBefore : rooted(pending, tree));
    // The state follows from txtSrc: the ready text means Ready. This also fits the refusing rows,
    // whose earlier job leaves that text in place.
    QCOMPARE(state(w.form), srcShown == readyText ? u"Ready"_s : u"Idle"_s);
}

// Line ends inside the text turn into a single space, and those at either end vanish. This holds
// for pasted text and for text set by the program.
void InteractionFlowTest::comboBoxesHoldOneLine_data()
{
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("before"); // the field's text, the cursor at its end
    QTest::addColumn<int>("cursor");     // where the paste goes; -1: the whole text replaced
    QTest::addColumn<QString>("pasted"); // null: `given` is set by the program instead
    QTest::addColumn<QString>("given");
    QTest::addColumn<QString>("after");

    QTest::newRow("three pasted paths")
        << u"cmbSize"_s << u"1M"_s << -1 << u"/home/a\n/home/b\n/home/c\n"_s << QString()
        << u"/home/a /home/b /home/c"_s;
    QTest::newRow("a size copied with its line end")
        << u"cmbSize"_s << u"512"_s << -1 << u"256K\r\n"_s << QString() << u"256K"_s;
    // The cursor stands after the "1" of "1M". The pasted "x", blank line and "y" shrink to "x y",
    // giving "1" + "x y" + "M". The blank line adds no second space.
    QTest::newRow("lines pasted amid the text")
        << u"cmbSize"_s << u"1M"_s << 1 << u"x\r\n\r\ny"_s << QString() << u"1x yM"_s;
    // Line and paragraph separators, vertical tab, form feed and U+0085 also break lines in
    // Unicode text. The run of four at the end vanishes as a whole.
    QTest::newRow("other line separators")
        << u"cmbCorM"_s << u"移動"_s << -1 << u"\u2028コピー\u2029\v\f\u0085"_s << QString()
        << u"コピー"_s;
    QTest::newRow("set by the program")
        << u"cmbCorM"_s << u"移動"_s << -1 << QString() << u"コピー\r\n"_s << u"コピー"_s;
    // Spaces are not trimmed or joined when the text has no line end, so the tidying is tied to
    // line ends alone.
    QTest::newRow("one line is left alone")
        << u"cmbSize"_s << u"1"_s << -1 << u" 1 G "_s << QString() << u" 1 G "_s;
}

void InteractionFlowTest::comboBoxesHoldOneLine()
{
    QFETCH(QString, box);
    QFETCH(QString, before);
    QFETCH(int, cursor);
    QFETCH(QString, pasted);
    QFETCH(QString, given);
    QFETCH(QString, after);

    Window w;
    // The temporary from toLatin1() lives until the end of this full statement, which is long
    // enough for the lookup. Do not store the pointer from constData() for later use.
    auto* combo = control<ListChoiceComboBox>(w.form, box.toLatin1().constData());
    combo->setFieldText(before);
    QLineEdit* field = combo->lineEdit();
    // Null and not empty is what marks the row that is set by the program, so an empty pasted text
    // could still be a row of its own.
    if (pasted.isNull()) {
        combo->setFieldText(given);
    } else {
        QGuiApplication::clipboard()->setText(pasted);
        if (cursor < 0)
            field->selectAll();
        else
            field->setCursorPosition(cursor);
        QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
    }
    QCOMPARE(combo->currentText(), after);
    // The window's own accessor must give the same single line, because that is where the rest of
    // the program can read it.
    QCOMPARE(box == u"cmbSize"_s ? w.form.sizeText() : w.form.modeText(), after);
}

void InteractionFlowTest::keysPressExecuteAndCancelWhenEnabled_data()
{
    QTest::addColumn<bool>("ready");
    QTest::addColumn<QString>("focus");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QString>("outcome"); // "run", "cancel" or "nothing"

    const int ctrl = int(Qt::ControlModifier);
    QTest::newRow("Ctrl+Return in the source box runs")
        << true << u"txtSrc"_s << int(Qt::Key_Return) << ctrl << u"run"_s;
    // A focused button handles Return itself, as the cancel test shows with plain Return. With
    // Ctrl the key must reach 実行 even from there.
    QTest::newRow("Ctrl+Return on the focused 中止 runs, not cancels")
        << true << u"cmdCancel"_s << int(Qt::Key_Return) << ctrl << u"run"_s;
    // The keypad's Enter is a different key code from Return and carries KeypadModifier as well,
    // so it needs its own row.
    QTest::newRow("Ctrl+Enter of the keypad in the size field runs")
        << true << u"cmbSize"_s << int(Qt::Key_Enter) << (ctrl | int(Qt::KeypadModifier))
        << u"run"_s;
    QTest::newRow("Escape in the size field cancels")
        << true << u"cmbSize"_s << int(Qt::Key_Escape) << 0 << u"cancel"_s;
    QTest::newRow("Escape in the destination box cancels")
        << true << u"txtDst"_s << int(Qt::Key_Escape) << 0 << u"cancel"_s;
    QTest::newRow("Ctrl+Return while Idle does nothing")
        << false << u"txtSrc"_s << int(Qt::Key_Return) << ctrl << u"nothing"_s;
    QTest::newRow("Escape while Idle does nothing")
        << false << u"cmbCorM"_s << int(Qt::Key_Escape) << 0 << u"nothing"_s;
}

void InteractionFlowTest::keysPressExecuteAndCancelWhenEnabled()
{
    QFETCH(bool, ready);
    QFETCH(QString, focus);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(QString, outcome);

    TempTree tree;
    const QString dst = tree.dir(u"dst"_s);
    // file() gives the path of the file, and chopped(2) cuts off "/f". What remains is the folder
    // "a", which is the source to drop.
    const QString a = tree.file(u"a/f"_s, 10).chopped(2);
    Window w;
    w.form.show();
    // Keyboard focus goes only to a widget in the active window, so being exposed is not enough
    // here.
    QVERIFY(QTest::qWaitForWindowActive(&w.form));
    w.form.setSizeText(u"1M"_s);
    w.form.setModeText(u"移動"_s);
    QVERIFY(dropPaths(w.dst, {dst}).dropAccepted);
    if (ready)
        QVERIFY(dropPaths(w.src, {a}).dropAccepted);
    const QString shownBefore = w.src->text();
    const QString stateBefore = state(w.form);

    QWidget* focused = w.form.findChild<QWidget*>(focus);
    // In an editable combo box the line edit is what the user types in and what holds the focus,
    // so the key is sent there.
    if (auto* combo = qobject_cast<ListChoiceComboBox*>(focused))
        focused = combo->lineEdit();
    focused->setFocus();
    QTRY_VERIFY(focused->hasFocus());
    QTest::keyClick(focused, Qt::Key(key), Qt::KeyboardModifiers(modifiers));

    if (outcome == u"run"_s) {
        QVERIFY(WindowDriver::waitForRunToReturn(w.form));
        // The folder's new path, the 10 bytes of its one file, and the mode with 済 after it. The
        // run must have returned before the text is compared.
        QCOMPARE(w.src->text(), dst + u"/a (10byte)移動済\r\n"_s);
        QVERIFY(QFileInfo(dst + u"/a/f"_s).isFile());
    } else if (outcome == u"cancel"_s) {
        QCOMPARE(w.src->text(), u"実行中止"_s);
        QCOMPARE(state(w.form), u"Idle"_s);
        QVERIFY(QFileInfo(a).isDir());
    } else {
        // Idle in both of these rows. The plain title also shows that no run was started, as a run
        // adds its start time to it.
        QCOMPARE(w.src->text(), shownBefore);
        QCOMPARE(state(w.form), stateBefore);
        QCOMPARE(w.form.windowTitle(), u"Kumoneri0.2.4"_s);
    }
}

// An entry counts as soon as it holds at least one local file. Text is refused in a drag even when
// it is a good path, although the same text is accepted from the clipboard.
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
    // Rows with text alone get no URL list. The row with neither text nor links gets an empty list
    // on purpose, which differs from offering no list.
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
    // The answer to the drag's source must be Copy whatever keys are held.
    QCOMPARE(outcome.dropAction, Qt::CopyAction);
    QVERIFY2(QFileInfo(dst).isDir(), "a drop never touches what is dropped");
}

void InteractionFlowTest::dropsWithoutAFileSystemServiceSayWhyAndStayIdle()
{
    TempTree tree;
    const QString dst = tree.dir(u"dst"_s);
    // The return type has to be written out: a body that only throws would be deduced as void and
    // would not fit the factory the window expects.
    frmKumoneri window([]() -> std::unique_ptr<FileSystemService> {
        throw FsError(FsError::ServiceUnavailable, 0, u"サービスを作れません"_s);
    });
    auto* dstBox = control<DropTextBox>(window, "txtDst");
    auto* srcBox = control<DropTextBox>(window, "txtSrc");

    // The drag needs no service, so the drop is still accepted. The check after it fails, and the
    // error's own text appears in the box that was dropped on. The same holds for the source box
    // below.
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
        // Being exposed is enough for the mouse click, but a key press needs an active window and
        // the focus on the button.
        QVERIFY(QTest::qWaitForWindowActive(&w.form));
        w.cancel->setFocus();
        QTRY_VERIFY(w.cancel->hasFocus());
        QTest::keyClick(w.cancel, Qt::Key(key));
    }

    QCOMPARE(w.src->text(), u"実行中止"_s);
    QCOMPARE(w.dst->text(), dst);
    QCOMPARE(state(w.form), u"Idle"_s);
    // Cancelling keeps the list and gives up only the job, so the state and not the list tells
    // whether something is ready to run.
    QCOMPARE(pendingList(w.form), QStringList{a});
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
    // This is the same word written in another script. It is not the text 移動, so the sources stay,
    // yet the report repeats the text exactly as typed.
    QTest::newRow("typed mode copies") << u"いどう"_s << true;
}

void InteractionFlowTest::wholeJobFromTheWindow()
{
    QFETCH(QString, mode);
    QFETCH(bool, sourcesStay);

    // Given a destination that already holds "d", and five dropped items around a 1K limit.
    TempTree tree;
    // Sizes are chosen around 1K = 1024 bytes. "exact" has 1000 + 24 = 1024, counted through its
    // subfolder, and still goes. "over" has 1025 and stays.
    const QString dst = tree.dir(u"dst"_s);
    tree.dir(u"dst/d"_s);
    tree.file(u"src/a/photo.jpg"_s, 100);
    tree.file(u"src/exact/x"_s, 1000);
    tree.file(u"src/exact/sub/y"_s, 24);
    tree.file(u"src/over/x"_s, 1025);
    tree.file(u"src/memo.txt"_s, 5);
    // The destination already holds a "d", so this one arrives as "d_000" and the existing folder
    // is not merged with it.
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
    QVERIFY(WindowDriver::waitForRunToReturn(w.form));

    // Then the report reads, to the character:
    const QString src = tree.path(u"src"_s);
    // One line for each source, in drop order. Entries that were transferred are named by their
    // new path, the skipped ones by their source path. The space before the mode differs between
    // the kinds of line, so keep each piece as written.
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
    // Dropped as "dst/" and shown without the separator, which is also how the report's paths
    // begin.
    QCOMPARE(w.dst->text(), dst);

    // and the disk shows it.
    QCOMPARE(QFileInfo(tree.path(u"dst/a/photo.jpg"_s)).size(), 100);
    QCOMPARE(QFileInfo(tree.path(u"dst/exact/sub/y"_s)).size(), 24);
    QCOMPARE(QFileInfo(tree.path(u"dst/d_000/z"_s)).size(), 10);
    QVERIFY2(!QFileInfo::exists(tree.path(u"dst/over"_s)), "too large: left where it is");
    QVERIFY2(QFileInfo(tree.path(u"src/over/x"_s)).isFile(), "too large: left where it is");
    // Just the three transferred folders depend on the mode. "over" and memo.txt stay in either
    // case and are checked separately.
    for (const char* name : {"a", "exact", "d"}) {
        const QString source = tree.path(u"src/"_s + QString::fromLatin1(name));
        QVERIFY2(QFileInfo::exists(source) == sourcesStay, qPrintable(source));
    }
    QVERIFY(QFileInfo(tree.path(u"src/memo.txt"_s)).isFile());
}

void InteractionFlowTest::progressIsPaintedAtEachEntryBeforeTheRunGoesOn()
{
    TempTree tree;
    const QString dst = tree.dir(u"dst"_s);
    const QStringList sources = {tree.dir(u"src/a"_s), tree.dir(u"src/b"_s), tree.dir(u"src/c"_s)};
    QList<int> shownAtEachEntry;
    QList<bool> visibleAtEachEntry;
    // Both pointers are filled in later, since the factory has to be handed over before the window
    // and its bar exist. The lambdas hold them by reference, so they see the later values. Both
    // must be set before the first call to GetFolder.
    PaintWatcher* watcher = nullptr;
    QProgressBar* bar = nullptr;
    frmKumoneri window([&]() -> std::unique_ptr<FileSystemService> {
        return std::make_unique<WatchedFileSystem>([&] {
            // On the run's thread: the bar is looked at on its own thread, where it paints.
            QMetaObject::invokeMethod(
                bar,
                [&] {
                    // value() with a default covers the case with no paint yet: the index is then
                    // -1, out of range, and -1 is recorded instead of a crash.
                    shownAtEachEntry.append(
                        watcher->paintedValues.value(watcher->paintedValues.size() - 1, -1));
                    visibleAtEachEntry.append(bar->isVisible());
                },
                Qt::BlockingQueuedConnection);
        });
    });
    bar = control<QProgressBar>(window, "prgbShinkou");
    // Declared after the window and so destroyed before it, which means the filter is gone before
    // the bar is.
    PaintWatcher paints(bar);
    watcher = &paints;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(dropPaths(control<DropTextBox>(window, "txtDst"), {dst}).dropAccepted);
    QVERIFY(dropPaths(control<DropTextBox>(window, "txtSrc"), sources).dropAccepted);

    QTest::mouseClick(control<QPushButton>(window, "cmdExecute"), Qt::LeftButton);
    // The run's thread waits in BlockingQueuedConnection until the bar's thread has answered, so
    // this wait must go on handling events. The same kind of call made from the bar's own thread
    // would deadlock.
    QVERIFY(WindowDriver::waitForRunToReturn(window));

    // Three sources give 1, 2, 3: the bar is moved on and painted before the entry is measured. If
    // the value were set but not painted in time, the older number would be seen here.
    QCOMPARE(shownAtEachEntry, (QList<int>{1, 2, 3}));
    QCOMPARE(visibleAtEachEntry, (QList<bool>{true, true, true}));
    QCOMPARE(bar->maximum(), 3);
    QVERIFY(bar->isHidden());
}

// Both changes are made after the source drop has passed its checks, so the run has to make the
// checks again by itself.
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
    // From here on the earlier checks count for nothing: the folder or the size text changes
    // behind the window's back.
    QCOMPARE(state(w.form), u"Ready"_s);

    if (change == u"remove destination"_s)
        QVERIFY(QDir().rmdir(dst));
    else
        w.form.setSizeText(u"1.5KB"_s);
    QTest::mouseClick(w.execute, Qt::LeftButton);
    QVERIFY(WindowDriver::waitForRunToReturn(w.form));

    QCOMPARE(w.src->text(), shown);
    // A start time but no 停 part: a run that stops early does not write its end into the title,
    // unlike a complete one.
    QCOMPARE(w.form.windowTitle(), u"Kumoneri0.2.4...始"_s + timeOfDayText(runClock));
    QCOMPARE(state(w.form), u"Idle"_s);
    QVERIFY2(QFileInfo(tree.path(u"src/a/f"_s)).isFile(), "no entry touched");
    // A new job needs a new source drop: the button stays off until then.
    QVERIFY(!w.execute->isEnabled());
}

void InteractionFlowTest::namesThatAreNotUtf8KeepTheirBytesFromDropToRun_data()
{
    QTest::addColumn<QByteArray>("dropped"); // the name of the source folder that is dropped
    QTest::addColumn<QByteArray>("sibling"); // the name of the one beside it
    // The byte 0xFF occurs nowhere in valid UTF-8, and EF BF BD is the encoding of U+FFFD, the
    // character shown in place of such a byte. The rows swap the two, so that neither name may be
    // taken for the other.
    const QByteArray invalidByte("\xFF");
    const QByteArray replacementCharacter("\xEF\xBF\xBD");
    QTest::newRow("the single invalid byte") << invalidByte << replacementCharacter;
    QTest::newRow("the folder named U+FFFD") << replacementCharacter << invalidByte;
}

void InteractionFlowTest::namesThatAreNotUtf8KeepTheirBytesFromDropToRun()
{
    QFETCH(QByteArray, dropped);
    QFETCH(QByteArray, sibling);

    // Given a destination named by a byte that is not UTF-8 beside its look-alike "dst\uFFFD",
    // and two sources that read the same once their bytes are shown: one byte 0xFF, and "\uFFFD"
    TempTree tree;
    // The folders are made through byte paths and mkdir, because an ordinary conversion from
    // QString could not name the byte 0xFF.
    const QByteArray root = PathBytes::encode(tree.root());
    const QByteArray dst = root + "/dst\xFF";
    const QByteArray dstLookAlike = root + "/dst\xEF\xBF\xBD";
    QCOMPARE(mkdir(dst.constData(), 0755), 0);
    QCOMPARE(mkdir(dstLookAlike.constData(), 0755), 0);
    QCOMPARE(mkdir((root + "/src").constData(), 0755), 0);
    // The sizes 100 and 200 differ so that the report's byte count tells which of the two
    // look-alike folders was measured.
    QVERIFY(FsTest::byteFolderWithFile(root + "/src/" + dropped, 100));
    QVERIFY(FsTest::byteFolderWithFile(root + "/src/" + sibling, 200));
    Window w;
    w.form.setSizeText(u"1K"_s);

    // When the destination and then one source arrive as URI lists from the file manager
    QVERIFY(dropBytePaths(w.dst, {dst}).dropAccepted);
    QVERIFY(dropBytePaths(w.src, {root + "/src/" + dropped}).dropAccepted);

    // Then both boxes hold the exact bytes, and show U+FFFD for the byte that is not UTF-8
    QCOMPARE(PathBytes::encode(w.dst->text()), dst);
    QCOMPARE(w.dst->toPlainText(), tree.root() + u"/dst\uFFFD"_s);
    QCOMPARE(state(w.form), u"Ready"_s);
    QCOMPARE(pendingList(w.form).size(), 1);
    QCOMPARE(PathBytes::encode(pendingList(w.form).constFirst()), root + "/src/" + dropped);

    // and the run moves exactly the dropped folder into exactly that destination.
    w.execute->click();
    QVERIFY(WindowDriver::waitForRunToReturn(w.form));
    // The report shows U+FFFD for both names, so it reads the same in both rows. The byte paths
    // checked below tell whether the right folder was moved.
    QCOMPARE(w.src->text(), tree.root() + u"/dst\uFFFD/\uFFFD (100byte)移動済\r\n"_s);
    QVERIFY(entryExists(dst + '/' + dropped + "/f"));
    QVERIFY(!entryExists(root + "/src/" + dropped));
    QVERIFY(entryExists(root + "/src/" + sibling + "/f"));
    QVERIFY(!entryExists(dst + '/' + sibling));
    // A path that had lost its byte on the way would have led here.
    QVERIFY(QDir(PathBytes::decode(dstLookAlike)).isEmpty());
}

void InteractionFlowTest::uriListPathsKeepEveryByte_data()
{
    QTest::addColumn<QByteArray>("uriList");
    QTest::addColumn<QList<QByteArray>>("paths"); // the bytes of each path handed on

    QTest::newRow("plain") << "file:///tmp/a\r\n"_ba << QList<QByteArray>{"/tmp/a"};
    QTest::newRow("percent-encoded UTF-8 and a space")
        << "file:///tmp/%E5%86%99%E7%9C%9F%20x\r\n"_ba << QList<QByteArray>{"/tmp/写真 x"};
    QTest::newRow("bytes that are not UTF-8")
        << "file:///tmp/%FF/caf%E9\r\n"_ba << QList<QByteArray>{"/tmp/\xFF/caf\xE9"};
    QTest::newRow("an escaped percent sign stays one")
        << "file:///tmp/100%25\r\n"_ba << QList<QByteArray>{"/tmp/100%"};
    QTest::newRow("a trailing separator stays")
        << "file:///tmp/a/\r\n"_ba << QList<QByteArray>{"/tmp/a/"};
    // The host becomes the first part of a path that begins with two slashes. localhost, in the
    // next row, is dropped in either letter case.
    QTest::newRow("a host, written as for a shared folder")
        << "file://server/share/a\r\n"_ba << QList<QByteArray>{"//server/share/a"};
    QTest::newRow("localhost is this machine")
        << "file://localhost/tmp/a\r\nfile://LOCALHOST/tmp/b\r\n"_ba
        << QList<QByteArray>{"/tmp/a", "/tmp/b"};
    // The length is given because a plain literal would end at the NUL: "/tmp/a" is 6 bytes and
    // the NUL is the seventh.
    QTest::newRow("a NUL is handed on, for the run to refuse")
        << "file:///tmp/a%00\r\n"_ba << QList<QByteArray>{QByteArray("/tmp/a\0", 7)};
    QTest::newRow("several, in order, web links left out")
        << "file:///a%FE\r\nhttps://example.org/x\r\nfile:///b\r\n"_ba
        << QList<QByteArray>{"/a\xFE", "/b"};
}

void InteractionFlowTest::uriListPathsKeepEveryByte()
{
    QFETCH(QByteArray, uriList);
    QFETCH(QList<QByteArray>, paths);

    QMimeData data;
    data.setData(u"text/uri-list"_s, uriList);
    // A call without a window or an event: this is the step that turns drag or clipboard data into
    // paths.
    const QStringList got = DropTextBox::localPaths(&data);

    QList<QByteArray> gotBytes;
    for (const QString& path : got)
        gotBytes.append(PathBytes::encode(path));
    QCOMPARE(gotBytes, paths);
    // Where the bytes are UTF-8, the text is what the toolkit's own conversion gives (which
    // keeps "localhost" as if it were another machine).
    const QList<QUrl> urls = data.urls();
    // `i` runs through all the links and `local` through the local ones alone, because web links
    // have no entry in the results. In the last row the list has three links but two paths.
    for (qsizetype i = 0, local = 0; i < urls.size(); ++i) {
        if (!urls.at(i).isLocalFile())
            continue;
        // QUrl turns host names into lower case, so this comparison leaves out LOCALHOST as well.
        if (PathBytes::isUtf8(paths.at(local)) && urls.at(i).host() != u"localhost"_s)
            QCOMPARE(got.at(local), urls.at(i).toLocalFile());
        ++local;
    }
}

void InteractionFlowTest::pathsThatNameNoFolderPlainlyFromDropAndPaste_data()
{
    // "@" is the tree's root: @/src/photos (one file of 100 bytes) and @/dst, which already holds
    // a folder "photos". A row for txtSrc is a whole job with @/dst as the destination, and
    // `shown` is its report; a row for txtDst gives what txtDst shows.
    QTest::addColumn<QString>("how"); // "drop", or a paste of the clipboard format
    QTest::addColumn<QString>("box");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QStringList>("destinationAfter");

    const QStringList untouched{u"photos"_s};
    const QString missing = u"移動先フォルダが存在しません"_s;
    const QString uriList = u"text/uri-list"_s;
    // The same rows run through both ways in, so a drop and a paste of one URI must end alike.
    for (const QString& how : {u"drop"_s, uriList}) {
        const auto row = [&](const char* what) -> QTestData& {
            return QTest::addRow("%s, %s", what, how == u"drop"_s ? "dropped" : "pasted");
        };
        // Cut at the NUL, as a C string would be, this path would name the real folder "photos".
        // It must be refused as a whole, and the report shows U+FFFD in place of the NUL.
        row("NUL after a name the destination holds")
            << how << u"txtSrc"_s << "file://@/src/photos%00"_ba
            << u"@/src/photos\uFFFDはフォルダではありません\r\n"_s << untouched;
        row("source ending in /..")
            << how << u"txtSrc"_s << "file://@/src/photos/.."_ba
            << u"@/src/photos/..はフォルダではありません\r\n"_s << untouched;
        // %2E decodes to ".", so the rule has to be applied to the decoded path and not to the
        // URI's text.
        row("source ending in /., encoded")
            << how << u"txtSrc"_s << "file://@/src/photos/%2E"_ba
            << u"@/src/photos/.はフォルダではありません\r\n"_s << untouched;
        row("source on localhost") << how << u"txtSrc"_s << "file://localhost@/src/photos"_ba
                                   << u"@/dst/photos_000 (100byte) Rename後移動\r\n"_s
                                   << QStringList{u"photos"_s, u"photos_000"_s};
        row("destination with a NUL")
            << how << u"txtDst"_s << "file://@/dst%00"_ba << missing << untouched;
        row("destination ending in /..")
            << how << u"txtDst"_s << "file://@/dst/.."_ba << missing << untouched;
        row("destination ending in /.")
            << how << u"txtDst"_s << "file://@/dst/."_ba << missing << untouched;
        row("destination on localhost")
            << how << u"txtDst"_s << "file://localhost@/dst"_ba << u"@/dst"_s << untouched;
    }
    QTest::newRow("source ending in /.., pasted as text")
        << u"text/plain"_s << u"txtSrc"_s << "@/src/photos/.."_ba
        << u"@/src/photos/..はフォルダではありません\r\n"_s << untouched;
    QTest::newRow("destination ending in /., pasted as text")
        << u"text/plain"_s << u"txtDst"_s << "@/dst/."_ba << missing << untouched;
}

void InteractionFlowTest::pathsThatNameNoFolderPlainlyFromDropAndPaste()
{
    QFETCH(QString, how);
    QFETCH(QString, box);
    QFETCH(QByteArray, content);
    QFETCH(QString, shown);
    QFETCH(QStringList, destinationAfter);

    TempTree tree;
    // path() is used for the name alone. The folder itself comes into being with the file made
    // inside it two lines below.
    const QString dst = tree.path(u"dst"_s);
    tree.file(u"src/photos/f"_s, 100);
    tree.file(u"dst/photos/old"_s, 1);
    Window w;
    w.form.setSizeText(u"1M"_s);
    const bool toSource = box == u"txtSrc"_s;
    if (toSource)
        QVERIFY(dropPaths(w.dst, {dst}).dropAccepted);
    DropTextBox* target = toSource ? w.src : w.dst;

    // When the path arrives by a drop from the file manager or by Ctrl+V
    const QByteArray bytes = content.replace("@", PathBytes::encode(tree.root()));
    if (how == u"drop"_s) {
        QMimeData data;
        data.setData(u"text/uri-list"_s, bytes + "\r\n");
        QVERIFY(WindowDriver::dragAndDrop(target, data).dropAccepted);
    } else {
        auto* clipboardData = new QMimeData;
        clipboardData->setData(how, bytes);
        QGuiApplication::clipboard()->setMimeData(clipboardData);
        QTest::keyClick(target, Qt::Key_V, Qt::ControlModifier);
    }
    if (toSource) {
        // Even a source that names no folder plainly leads to Ready. The run is what refuses it
        // and writes the reason into its report.
        QCOMPARE(state(w.form), u"Ready"_s);
        w.execute->click();
        QVERIFY(WindowDriver::waitForRunToReturn(w.form));
    }

    // Then the box shows the folder it names plainly, or says it is none, and only a plain
    // path moved anything
    QCOMPARE((toSource ? w.src : w.dst)->text(), rooted(shown, tree));
    // Hidden and System are included so that any stray entry would show up, whatever its name or
    // kind.
    QStringList entries =
        QDir(dst).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    entries.sort();
    QCOMPARE(entries, destinationAfter);
    // The folder that was there first still has its one file, so nothing was merged into it under
    // the same name.
    QCOMPARE(QDir(tree.path(u"dst/photos"_s)).entryList(QDir::Files), QStringList{u"old"_s});
    // Two entries in the destination mean that the row expects "photos_000", and then the source
    // must be gone. In the other rows it must still be there.
    const bool moved = destinationAfter.size() > 1;
    QCOMPARE(QFileInfo::exists(tree.path(u"src/photos/f"_s)), !moved);
}

// Supplies main() with a QApplication. The .moc file is included below because the Q_OBJECT class
// is defined in this .cpp and not in a header.
QTEST_MAIN(InteractionFlowTest)
#include "tst_interaction_flow.moc"
