// What a screen reader reads of the window, through the accessible interfaces it is given: the
// window is a frame that is busy while a run works; a taken destination or source drop and the
// end of a run with its first report line are told as the window's description; the focus goes
// where a keyboard user goes on; the bar's value text carries the entry and its bytes, and its
// value does not reach its end when the last entry starts. The events themselves are recorded
// through QAccessible's update handler where an accessibility bridge is active (ctest runs the
// test a second time under an AT-SPI bus for that, with-accessibility-bus.sh); Qt 6.4 tells an
// update handler nothing without one, as on the offscreen platform, and that case skips.
#include "DropTextBox.h"
#include "EntryTimeLeft.h"
#include "WindowDriver.h"
#include "frmKumoneri.h"

#include "TempTree.h"
#include "service/PosixFileSystem.h"

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QApplication>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QStyle>
#include <QStyleFactory>
#include <QtTest>

#include <memory>

using posix::PosixFileSystem;

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using WindowDriver::control;
using WindowDriver::dropPaths;

namespace {

using Reports = QList<QPair<int, int>>;

// One accessibility event as a screen reader gets it.
struct Heard
{
    QAccessible::Event type;
    QObject* object;
    QString description; // of the object, when its description changed
    bool busy = false;   // of the object, when its busy state changed
};

QList<Heard> heard;
QAccessible::UpdateHandler bridgeHandler = nullptr;

void record(QAccessibleEvent* event)
{
    Heard h{event->type(), event->object(), {}, false};
    if (QAccessibleInterface* iface = event->accessibleInterface()) {
        if (h.type == QAccessible::DescriptionChanged)
            h.description = iface->text(QAccessible::Description);
        if (h.type == QAccessible::StateChanged)
            h.busy = iface->state().busy;
    }
    heard.append(h);
    if (bridgeHandler)
        bridgeHandler(event);
}

// How many columns of the bar's middle row differ from the same bar painted empty: the width
// of its fill in pixels.
int filledColumns(QProgressBar* bar, const QImage& empty)
{
    const QImage now = bar->grab().toImage();
    const int row = now.height() / 2;
    int filled = 0;
    for (int x = 0; x < now.width(); ++x)
        if (now.pixel(x, row) != empty.pixel(x, row))
            ++filled;
    return filled;
}

QList<Heard> heardOf(QObject* object, QAccessible::Event type)
{
    QList<Heard> found;
    for (const Heard& h : heard)
        if (h.object == object && h.type == type)
            found.append(h);
    return found;
}

// A window, shown and active, with one destination and one 10-byte source folder to drop.
struct OneFolderJob
{
    TempTree tree;
    const QString dst = tree.dir(u"dst"_s);
    const QString source = tree.file(u"src/a/f"_s, 10).chopped(2);
    frmKumoneri form{[] { return std::make_unique<PosixFileSystem>(); }};
    DropTextBox* txtDst = control<DropTextBox>(form, "txtDst");
    DropTextBox* txtSrc = control<DropTextBox>(form, "txtSrc");
    QPushButton* cmdExecute = control<QPushButton>(form, "cmdExecute");

    // Shows the window; false when it never became active.
    bool showActive()
    {
        form.setSizeText(u"1M"_s);
        form.show();
        // Without a window manager (the virtual display) the window activates itself.
        form.activateWindow();
        return QTest::qWaitForWindowActive(&form);
    }
};

} // namespace

class WindowAccessibilityTest : public QObject
{
    Q_OBJECT

private slots:

    void aJobIsToldFromTheDropsToTheEndOfItsRun();
    void theEventsOfAJobReachAScreenReader();
    void theBarTellsTheEntryAndItsBytes();
    void theBarFillsAsItTells_data();
    void theBarFillsAsItTells();
    void timeLeft_data();
    void timeLeft();
};

void WindowAccessibilityTest::aJobIsToldFromTheDropsToTheEndOfItsRun()
{
    OneFolderJob job;
    QVERIFY(job.showActive());
    auto& [tree, dst, source, form, txtDst, txtSrc, cmdExecute] = job;

    QAccessibleInterface* window = QAccessible::queryAccessibleInterface(&form);
    QVERIFY(window != nullptr);
    QCOMPARE(window->role(), QAccessible::Window);
    QVERIFY(!window->state().busy);

    // A taken destination is told, and the focus goes on to the sources
    QVERIFY(dropPaths(txtDst, {dst}).dropAccepted);
    QCOMPARE(window->text(QAccessible::Description), dst);
    QTRY_VERIFY(txtSrc->hasFocus());
    // A taken source drop is told, and the focus goes to 実行
    QVERIFY(dropPaths(txtSrc, {source}).dropAccepted);
    QCOMPARE(window->text(QAccessible::Description), u"実行準備完了"_s);
    QTRY_VERIFY(cmdExecute->hasFocus());

    // While the run works the window is busy, and the focus waits in the report box
    QTest::keyClick(cmdExecute, Qt::Key_Space);
    QVERIFY(window->state().busy);
    QVERIFY(txtSrc->hasFocus());
    QVERIFY(WindowDriver::waitForRunToReturn(form));
    QVERIFY(!window->state().busy);
    QVERIFY2(txtSrc->hasFocus(), "the focus stays with the report, not the destination box");
    // and its end is told with the first line of the report, which is read from its start
    const QString line = dst + u"/a (10byte)移動済"_s;
    QCOMPARE(txtSrc->text(), line + u"\r\n"_s);
    QCOMPARE(window->text(QAccessible::Description), line);
    QCOMPARE(txtSrc->textCursor().position(), 0);
    QCOMPARE(control<QPushButton>(form, "cmdExecute")->toolTip(), u"Ctrl+Return"_s);
}

void WindowAccessibilityTest::theEventsOfAJobReachAScreenReader()
{
    // The bridge comes up with the event loop, once it has found the accessibility bus.
    if (!QTest::qWaitFor([] { return QAccessible::isActive(); }, 3000))
        QSKIP("no accessibility bridge is active here (tests/ui/with-accessibility-bus.sh runs "
              "this test with one)");
    bridgeHandler = QAccessible::installUpdateHandler(&record);
    const auto restore = qScopeGuard([] { QAccessible::installUpdateHandler(bridgeHandler); });
    heard.clear();

    OneFolderJob job;
    QVERIFY(job.showActive());
    auto& [tree, dst, source, form, txtDst, txtSrc, cmdExecute] = job;
    auto* bar = control<QProgressBar>(form, "prgbShinkou");

    // The drops are told, and so is the focus that follows each
    QVERIFY(dropPaths(txtDst, {dst}).dropAccepted);
    QVERIFY(dropPaths(txtSrc, {source}).dropAccepted);
    QTRY_VERIFY(!heardOf(cmdExecute, QAccessible::Focus).isEmpty());
    QVERIFY(!heardOf(txtSrc, QAccessible::Focus).isEmpty());
    QStringList told;
    for (const Heard& h : heardOf(&form, QAccessible::DescriptionChanged))
        told.append(h.description);
    QCOMPARE(told, (QStringList{dst, u"実行準備完了"_s}));

    // The run: busy, the bar's value, then not busy, the focus on the report and its first line
    heard.clear();
    QTest::keyClick(cmdExecute, Qt::Key_Space);
    QVERIFY(WindowDriver::waitForRunToReturn(form));
    QList<bool> busy;
    for (const Heard& h : heardOf(&form, QAccessible::StateChanged))
        busy.append(h.busy);
    QCOMPARE(busy, (QList<bool>{true, false}));
    QVERIFY(!heardOf(bar, QAccessible::ValueChanged).isEmpty());
    QVERIFY(!heardOf(txtSrc, QAccessible::Focus).isEmpty());
    QVERIFY(heardOf(txtDst, QAccessible::Focus).isEmpty());
    const QList<Heard> end = heardOf(&form, QAccessible::DescriptionChanged);
    QCOMPARE(end.size(), 1);
    QCOMPARE(end.first().description, dst + u"/a (10byte)移動済"_s);
}

void WindowAccessibilityTest::theBarTellsTheEntryAndItsBytes()
{
    frmKumoneri form([]() -> std::unique_ptr<FileSystemService> { return nullptr; });
    auto* bar = control<QProgressBar>(form, "prgbShinkou");
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(bar);
    QVERIFY(iface != nullptr);
    QAccessibleValueInterface* value = iface->valueInterface();
    QVERIFY(value != nullptr);

    form.setProgressVisible(true);
    form.setProgressMax(3);
    form.setProgressValue(3);
    // The last entry starting is two thirds done, not all
    QCOMPARE(value->currentValue().toDouble(), 2.0);
    QCOMPARE(value->maximumValue().toDouble(), 3.0);
    form.setEntryProgress(512, 1024);
    QCOMPARE(value->currentValue().toDouble(), 2.5);
    QCOMPARE(iface->text(QAccessible::Value), u"3/3  0.5 / 1.0 KiB  Escで中止"_s);
}

void WindowAccessibilityTest::theBarFillsAsItTells_data()
{
    QTest::addColumn<int>("entries");
    QTest::addColumn<int>("atWork"); // the entry at work, 1 to entries
    QTest::addColumn<int>("bytesDone");
    QTest::addColumn<int>("bytesTotal"); // 0: no bytes told yet
    QTest::addColumn<double>("share");   // of the whole bar

    QTest::newRow("the first entry starting") << 3 << 1 << 0 << 0 << 0.0;
    QTest::newRow("halfway through the first of three") << 3 << 1 << 512 << 1024 << 1.0 / 6;
    QTest::newRow("a big first entry mostly done") << 3 << 1 << 900 << 1000 << 0.3;
    QTest::newRow("5 percent of two") << 2 << 1 << 5 << 100 << 0.025;
    QTest::newRow("the last entry starting") << 3 << 3 << 0 << 0 << 2.0 / 3;
    QTest::newRow("the last entry done") << 3 << 3 << 1024 << 1024 << 1.0;
    QTest::newRow("one entry, a quarter") << 1 << 1 << 25 << 100 << 0.25;
}

void WindowAccessibilityTest::theBarFillsAsItTells()
{
    QFETCH(int, entries);
    QFETCH(int, atWork);
    QFETCH(int, bytesDone);
    QFETCH(int, bytesTotal);
    QFETCH(double, share);

    frmKumoneri form([]() -> std::unique_ptr<FileSystemService> { return nullptr; });
    auto* bar = control<QProgressBar>(form, "prgbShinkou");
    const std::unique_ptr<QStyle> fusion(QStyleFactory::create(u"Fusion"_s));
    QVERIFY(fusion != nullptr);
    bar->setStyle(fusion.get());
    // The text would hide the fill's edge where it stands; only the fill is measured.
    bar->setTextVisible(false);
    form.setProgressVisible(true);
    bar->setGeometry(0, 0, 402, 20);
    form.setProgressMax(entries);
    form.setProgressValue(0);
    const QImage empty = bar->grab().toImage();
    QCOMPARE(filledColumns(bar, empty), 0);
    const int full = [&] {
        form.setProgressValue(entries);
        form.setEntryProgress(1, 1);
        return filledColumns(bar, empty);
    }();
    QVERIFY2(full > bar->width() / 2, qPrintable(u"%1 of %2"_s.arg(full).arg(bar->width())));

    form.setProgressValue(atWork);
    if (bytesTotal > 0)
        form.setEntryProgress(bytesDone, bytesTotal);
    // The fill is what a screen reader is told, a pixel or two either way
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(bar);
    QVERIFY(iface != nullptr && iface->valueInterface() != nullptr);
    QCOMPARE(iface->valueInterface()->currentValue().toDouble(), share * entries);
    const int filled = filledColumns(bar, empty);
    QVERIFY2(qAbs(filled - share * full) <= 2,
             qPrintable(
                 u"filled %1 of %2 columns, wanted %3"_s.arg(filled).arg(full).arg(share * full)));
    // and the bar's own numbers stay the entries as the run set them.
    QCOMPARE(bar->maximum(), entries);
    QCOMPARE(bar->value(), atWork);
}

void WindowAccessibilityTest::timeLeft_data()
{
    // Reports of one entry as (bytes done, seconds since the first report); the estimate after
    // the last one, or -1 for none.
    QTest::addColumn<Reports>("reports");
    QTest::addColumn<int>("total");
    QTest::addColumn<int>("left");

    QTest::newRow("the first report tells no rate") << Reports{{0, 0}} << 100 << -1;
    QTest::newRow("too soon to tell") << Reports{{0, 0}, {10, 1}} << 100 << -1;
    QTest::newRow("10 a second, 80 left") << Reports{{0, 0}, {10, 1}, {20, 2}} << 100 << 8;
    QTest::newRow("measured from the first report, not from zero")
        << Reports{{50, 0}, {60, 4}} << 100 << 16;
    QTest::newRow("a part of a second left rounds up") << Reports{{0, 0}, {99, 3}} << 100 << 1;
    QTest::newRow("no bytes since the first report") << Reports{{10, 0}, {10, 5}} << 100 << -1;
    QTest::newRow("done") << Reports{{0, 0}, {100, 5}} << 100 << -1;
}

void WindowAccessibilityTest::timeLeft()
{
    QFETCH(Reports, reports);
    QFETCH(int, total);
    QFETCH(int, left);
    EntryTimeLeft estimate;
    estimate.startEntry();
    const EntryTimeLeft::TimePoint start{};
    std::optional<std::chrono::seconds> told;
    for (const auto& [done, second] : reports)
        told = estimate.update({std::uint64_t(done), std::uint64_t(total)},
                               start + std::chrono::seconds(second));
    QCOMPARE(told ? int(told->count()) : -1, left);
}

QTEST_MAIN(WindowAccessibilityTest)
#include "tst_window_accessibility.moc"
