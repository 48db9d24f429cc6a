// The hand-off between a run on its own thread and the window on the GUI thread: every window
// call is done on the GUI thread, in order, before the run goes on; the bytes of an entry are
// thinned out to a few a second without ever waiting for the GUI thread, and the last report of
// each entry still arrives, before the next entry; and the bar's text that shows them.
#include "EntryProgressThrottle.h"
#include "ProgressBarText.h"
#include "RunHandOff.h"
#include "WindowDriver.h"
#include "frmKumoneri.h"

#include "FakeRunWindow.h"
#include "FsError.h"

#include <QCoreApplication>
#include <QLocale>
#include <QProgressBar>
#include <QSemaphore>
#include <QSignalSpy>
#include <QThread>
#include <QThreadStorage>
#include <QTimer>
#include <QtTest>

#include <atomic>
#include <limits>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Writes down every call as text, with whether it came on the GUI thread.
class RecordingWindow : public FakeRunWindow
{
public:
    QStringList calls;
    bool allOnGuiThread = true;

    QString destinationText() const override { return noted(u"destination"_s, destination); }
    QString sizeText() const override { return noted(u"size"_s, size); }
    QString modeText() const override { return noted(u"mode"_s, mode); }
    QString title() const override { return noted(u"title"_s, windowTitle); }
    void setSourceText(const QString& text) override
    {
        note(u"source="_s + text);
        FakeRunWindow::setSourceText(text);
    }
    void setTitle(const QString& text) override
    {
        note(u"title="_s + text);
        FakeRunWindow::setTitle(text);
    }
    void setProgressVisible(bool visible) override
    {
        note(u"visible=%1"_s.arg(visible));
        FakeRunWindow::setProgressVisible(visible);
    }
    void setProgressMax(int maximum) override { note(u"max=%1"_s.arg(maximum)); }
    void setProgressValue(int value) override { note(u"value=%1"_s.arg(value)); }
    void setEntryProgress(std::uint64_t done, std::uint64_t total) override
    {
        note(u"bytes=%1/%2"_s.arg(done).arg(total));
    }

private:
    void note(const QString& call) const
    {
        auto* self = const_cast<RecordingWindow*>(this);
        self->allOnGuiThread = self->allOnGuiThread && (QThread::currentThread() == qApp->thread());
        self->calls.append(call);
    }
    QString noted(const QString& call, const QString& value) const
    {
        note(call);
        return value;
    }
};

// A clock the job moves on by hand.
struct ManualClock
{
    std::atomic<std::int64_t> milliseconds{0};
    EntryProgressThrottle::TimePoint now() const
    {
        return EntryProgressThrottle::TimePoint(std::chrono::milliseconds(milliseconds.load()));
    }
};

QStringList entryBytesCalls(const QStringList& calls)
{
    QStringList result;
    for (const QString& call : calls) {
        if (call.startsWith(u"bytes="_s))
            result.append(call);
    }
    return result;
}

} // namespace

class RunHandOffTest : public QObject
{
    Q_OBJECT

private slots:
    void windowCallsAreDoneOnTheGuiThreadInOrderBeforeTheJobGoesOn();
    void entryBytesAreThinnedOutAndTheLastOfEachEntryArrivesBeforeTheNext();
    void entryBytesNeverWaitForTheGuiThread();
    void endingTheHandOffLetsTheJobFinishAndAnswersItsCalls();
    void aFinishQueuedWhenTheHandOffEndsIsNotActedOn();
    void aStopRequestReachesTheJobAndANewJobStartsUnstopped();
    void memoryThatRunsOutInAWindowCallIsTheJobsToReport();

    void throttle_data();
    void throttle();

    void entryBytesText_data();
    void entryBytesText();
    void barTextFollowsTheRunAndItsEntryBytes();
};

void RunHandOffTest::memoryThatRunsOutInAWindowCallIsTheJobsToReport()
{
    // Given a window whose first text for txtSrc finds no memory on the GUI thread
    struct NoMemoryOnce : RecordingWindow
    {
        bool failed = false;
        void setSourceText(const QString& text) override
        {
            if (!failed) {
                failed = true;
                throw std::bad_alloc();
            }
            RecordingWindow::setSourceText(text);
        }
    } window;
    RunHandOff handOff(window);
    QSignalSpy returned(&handOff, &RunHandOff::returned);

    // When a job's call meets it, says so in its next call, and then lets a failure out of
    // itself
    bool caughtOnItsThread = false;
    handOff.start([&](RunWindow& w) {
        try {
            w.setSourceText(u"report"_s);
        } catch (const std::bad_alloc&) {
            caughtOnItsThread = QThread::currentThread() != qApp->thread();
        }
        w.setSourceText(u"out of memory"_s);
        throw std::bad_alloc();
    });

    // Then the job got it on its own thread, the window shows what it said next, and the job's
    // thread ended as ever: the window goes back to Idle, the program goes on
    QVERIFY(returned.wait(10000));
    QVERIFY(caughtOnItsThread);
    QCOMPARE(window.sourceText, u"out of memory"_s);
    QVERIFY(!handOff.isRunning());
}

void RunHandOffTest::windowCallsAreDoneOnTheGuiThreadInOrderBeforeTheJobGoesOn()
{
    RecordingWindow window;
    window.destination = u"/dst"_s;
    RunHandOff handOff(window);
    QSignalSpy returned(&handOff, &RunHandOff::returned);

    // After each call the job looks how many calls the window has seen: the call it made must
    // be among them already.
    QList<qsizetype> seenAfterEachCall;
    QString destinationRead, titleRead;
    bool jobOnGuiThread = true;
    handOff.start([&](RunWindow& w) {
        jobOnGuiThread = (QThread::currentThread() == qApp->thread());
        const auto seen = [&] { seenAfterEachCall.append(window.calls.size()); };
        w.setSourceText(QString());
        seen();
        titleRead = w.title();
        seen();
        w.setTitle(titleRead + u"...始9:05:07"_s);
        seen();
        destinationRead = w.destinationText();
        seen();
        w.setProgressVisible(true);
        seen();
        w.setProgressMax(2);
        seen();
        for (int i = 1; i <= 2; ++i) {
            w.setProgressValue(i);
            seen();
        }
        w.setProgressVisible(false);
        seen();
    });
    QVERIFY(handOff.isRunning());
    QVERIFY(returned.wait(60000));
    QVERIFY(!handOff.isRunning());

    QVERIFY2(!jobOnGuiThread, "the job runs on a thread of its own");
    QVERIFY2(window.allOnGuiThread, "the window is only touched on the GUI thread");
    QCOMPARE(window.calls,
             (QStringList{u"source="_s, u"title"_s, u"title=Kumoneri0.2.4...始9:05:07"_s,
                          u"destination"_s, u"visible=1"_s, u"max=2"_s, u"value=1"_s, u"value=2"_s,
                          u"visible=0"_s}));
    QCOMPARE(seenAfterEachCall, (QList<qsizetype>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
    QCOMPARE(titleRead, u"Kumoneri0.2.4"_s);
    QCOMPARE(destinationRead, u"/dst"_s);
}

void RunHandOffTest::entryBytesAreThinnedOutAndTheLastOfEachEntryArrivesBeforeTheNext()
{
    RecordingWindow window;
    ManualClock clock;
    RunHandOff handOff(window, nullptr, [&] { return clock.now(); });
    QSignalSpy returned(&handOff, &RunHandOff::returned);

    // Entry 1: a thousand reports over one second, the last one the whole size. Entry 2: two
    // reports close together, the second one the last thing the job does.
    const std::uint64_t total = 1000 * 1000;
    handOff.start([&](RunWindow& w) {
        w.setProgressValue(1);
        for (std::uint64_t i = 1; i <= 1000; ++i) {
            ++clock.milliseconds;
            w.setEntryProgress(i * 1000, total);
        }
        w.setProgressValue(2);
        w.setEntryProgress(1, 10);
        ++clock.milliseconds;
        w.setEntryProgress(5, 10);
    });
    QVERIFY(returned.wait(60000));

    const qsizetype next = window.calls.indexOf(u"value=2"_s);
    QVERIFY(next > 0);
    const QStringList firstEntry = entryBytesCalls(window.calls.first(next));
    QVERIFY2(firstEntry.size() <= 5, qPrintable(firstEntry.join(u' ')));
    QCOMPARE(firstEntry.last(), u"bytes=%1/%1"_s.arg(total));
    QCOMPARE(window.calls.last(), u"bytes=5/10"_s);
    QVERIFY2(window.allOnGuiThread, "the window is only touched on the GUI thread");
}

void RunHandOffTest::entryBytesNeverWaitForTheGuiThread()
{
    RecordingWindow window;
    RunHandOff handOff(window);
    QSignalSpy returned(&handOff, &RunHandOff::returned);
    QSemaphore reportsMade;

    handOff.start([&](RunWindow& w) {
        for (std::uint64_t i = 1; i <= 10000; ++i)
            w.setEntryProgress(i, 10000);
        reportsMade.release();
        w.setProgressVisible(false);
    });
    // The GUI thread handles no event until the job has made all its reports.
    QVERIFY2(reportsMade.tryAcquire(1, 60000), "the reports waited for the GUI thread");
    QVERIFY(returned.wait(60000));
    QCOMPARE(window.calls.last(), u"visible=0"_s);
    QCOMPARE(entryBytesCalls(window.calls).last(), u"bytes=10000/10000"_s);
}

void RunHandOffTest::endingTheHandOffLetsTheJobFinishAndAnswersItsCalls()
{
    RecordingWindow window;
    auto handOff = std::make_unique<RunHandOff>(window);
    QSemaphore goOn;
    std::atomic<bool> finished{false};
    handOff->start([&](RunWindow& w) {
        goOn.acquire();
        w.setTitle(u"after"_s);
        finished = true;
    });
    // Let go only once the GUI thread is inside the ending, waiting.
    QTimer::singleShot(0, [&] { goOn.release(); });
    handOff.reset();
    QVERIFY(finished);
    QCOMPARE(window.calls, QStringList{u"title=after"_s});
}

void RunHandOffTest::aFinishQueuedWhenTheHandOffEndsIsNotActedOn()
{
    // The job's thread posts `finished` and then still takes a while to end (its thread storage
    // is freed after the signal), so that the ending finds the thread running and turns the
    // events while the `finished` posted before it waits in the queue.
    struct SlowToFree
    {
        ~SlowToFree() { QThread::msleep(300); }
    };
    RecordingWindow window;
    auto handOff = std::make_unique<RunHandOff>(window);
    int returned = 0;
    connect(handOff.get(), &RunHandOff::returned, [&] { ++returned; });
    QThreadStorage<SlowToFree*> storage;
    handOff->start([&](RunWindow&) { storage.setLocalData(new SlowToFree); });
    QThread::msleep(100); // `finished` is posted by now; no events turn here
    handOff.reset();
    QCOMPARE(returned, 0);
}

void RunHandOffTest::aStopRequestReachesTheJobAndANewJobStartsUnstopped()
{
    RecordingWindow window;
    RunHandOff handOff(window);
    QSignalSpy returned(&handOff, &RunHandOff::returned);
    std::atomic<bool> stopSeen{false};
    handOff.start([&](RunWindow& w) {
        const std::stop_token stop = w.stopToken();
        while (!stop.stop_requested())
            QThread::msleep(1);
        stopSeen = true;
    });
    QVERIFY(!handOff.stopRequested());
    handOff.requestStop();
    QVERIFY(returned.wait(10000));
    QVERIFY(stopSeen);
    QVERIFY(handOff.stopRequested());

    std::atomic<bool> stoppedAtStart{true};
    handOff.start([&](RunWindow& w) { stoppedAtStart = w.stopToken().stop_requested(); });
    QVERIFY(returned.wait(10000));
    QVERIFY(!stoppedAtStart);
}

void RunHandOffTest::throttle_data()
{
    // Each report: "done/total@ms"; "start" begins a new entry. Passed: the reports passed on,
    // in order; then what is held back at the end.
    QTest::addColumn<QStringList>("reports");
    QTest::addColumn<QStringList>("passed");
    QTest::addColumn<QString>("heldBack");

    QTest::newRow("the first passes, then one a quarter second")
        << QStringList{u"1/100@0"_s, u"2/100@100"_s, u"3/100@249"_s, u"4/100@250"_s, u"5/100@400"_s}
        << QStringList{u"1/100"_s, u"4/100"_s} << u"5/100"_s;
    QTest::newRow("the entry's end passes at once")
        << QStringList{u"1/100@0"_s, u"50/100@10"_s, u"100/100@20"_s}
        << QStringList{u"1/100"_s, u"100/100"_s} << QString();
    QTest::newRow("a repeat of the last one passed is dropped")
        << QStringList{u"100/100@0"_s, u"100/100@300"_s, u"100/100@301"_s}
        << QStringList{u"100/100"_s} << QString();
    QTest::newRow("a new entry's equal first report is not a repeat")
        << QStringList{u"0/0@0"_s, u"start"_s, u"0/0@1"_s} << QStringList{u"0/0"_s, u"0/0"_s}
        << QString();
    QTest::newRow("a new entry forgets what was held back")
        << QStringList{u"1/100@0"_s, u"2/100@1"_s, u"start"_s} << QStringList{u"1/100"_s}
        << QString();
    QTest::newRow("a slow copy passes every report")
        << QStringList{u"1/9@0"_s, u"2/9@1000"_s, u"3/9@2000"_s}
        << QStringList{u"1/9"_s, u"2/9"_s, u"3/9"_s} << QString();
}

void RunHandOffTest::throttle()
{
    QFETCH(QStringList, reports);
    QFETCH(QStringList, passed);
    QFETCH(QString, heldBack);

    EntryProgressThrottle throttle;
    QStringList passedNow;
    for (const QString& report : reports) {
        if (report == u"start"_s) {
            throttle.startEntry();
            continue;
        }
        const QStringList parts = report.split(QRegularExpression(u"[/@]"_s));
        const EntryProgress progress{parts[0].toULongLong(), parts[1].toULongLong()};
        const auto at =
            EntryProgressThrottle::TimePoint(std::chrono::milliseconds(parts[2].toInt()));
        if (throttle.offer(progress, at))
            passedNow.append(parts[0] + u'/' + parts[1]);
    }
    QCOMPARE(passedNow, passed);
    const std::optional<EntryProgress> held = throttle.takeHeldBack();
    QCOMPARE(held ? u"%1/%2"_s.arg(held->bytesDone).arg(held->bytesTotal) : QString(), heldBack);
    QVERIFY2(!throttle.takeHeldBack(), "taken once");
}

void RunHandOffTest::entryBytesText_data()
{
    QTest::addColumn<quint64>("done");
    QTest::addColumn<quint64>("total");
    QTest::addColumn<QString>("text");

    const quint64 GiB = 1ULL << 30;
    QTest::newRow("empty folder") << 0ULL << 0ULL << u"0 / 0 B"_s;
    QTest::newRow("bytes as whole numbers") << 512ULL << 1023ULL << u"512 / 1023 B"_s;
    QTest::newRow("the unit follows the total") << 0ULL << 1024ULL << u"0.0 / 1.0 KiB"_s;
    QTest::newRow("one decimal, cut") << GiB * 5 / 4 << GiB * 69 / 20 << u"1.2 / 3.4 GiB"_s;
    QTest::newRow("never more shown than done")
        << (GiB * 7 / 2 - 1) << GiB * 7 / 2 << u"3.4 / 3.5 GiB"_s;
    QTest::newRow("done equals total") << GiB * 69 / 20 << GiB * 69 / 20 << u"3.4 / 3.4 GiB"_s;
    QTest::newRow("megabytes") << 1536ULL * 1024 << 2ULL * 1024 * 1024 << u"1.5 / 2.0 MiB"_s;
    QTest::newRow("largest size") << std::numeric_limits<quint64>::max()
                                  << std::numeric_limits<quint64>::max() << u"15.9 / 15.9 EiB"_s;
}

void RunHandOffTest::entryBytesText()
{
    QFETCH(quint64, done);
    QFETCH(quint64, total);
    QFETCH(QString, text);

    QCOMPARE(ProgressBarText::entryBytes(done, total), text);
    // The same digits and point where the locale writes a comma and groups thousands.
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    const QString inGerman = ProgressBarText::entryBytes(done, total);
    QLocale::setDefault(before);
    QCOMPARE(inGerman, text);
}

void RunHandOffTest::barTextFollowsTheRunAndItsEntryBytes()
{
    frmKumoneri window([]() -> std::unique_ptr<FileSystemService> {
        throw FsError(FsError::ServiceUnavailable, 0, u"no service in this test"_s);
    });
    auto* bar = WindowDriver::control<QProgressBar>(window, "prgbShinkou");
    const std::uint64_t GiB = 1ULL << 30;

    // Every text ends by saying how the run is stopped.
    const QString hint = u"  Escで中止"_s;
    window.setProgressVisible(true);
    window.setProgressMax(3);
    window.setProgressValue(2);
    QCOMPARE(bar->text(), u"2/3"_s + hint);
    window.setEntryProgress(GiB * 5 / 4, GiB * 69 / 20);
    QCOMPARE(bar->text(), u"2/3  1.2 / 3.4 GiB"_s + hint);
    QCOMPARE(bar->maximum(), 3);
    QCOMPARE(bar->value(), 2);
    // The next entry starts without the bytes of the one before.
    window.setProgressValue(3);
    QCOMPARE(bar->text(), u"3/3"_s + hint);
    window.setEntryProgress(0, 0);
    QCOMPARE(bar->text(), u"3/3  0 / 0 B"_s + hint);
    QCOMPARE(bar->value(), 3);
}

QTEST_MAIN(RunHandOffTest)
#include "tst_run_hand_off.moc"
