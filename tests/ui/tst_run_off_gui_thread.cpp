// A run from the window works on a thread of its own: the window keeps painting, its timers fire
// and it follows resizes while the run is held up, yet no click, key, wheel or drop reaches a
// control until the run has returned. Escape or a close during the run asks whether to stop it:
// a stop ends the run with "実行中止" (and a close so confirmed closes the window once the run has
// returned, with the settings saved then); going on lets the run finish in the window.
#include "DropTextBox.h"
#include "ListChoiceComboBox.h"
#include "WindowDriver.h"
#include "frmKumoneri.h"

#include "TempTree.h"
#include "TimeOfDayText.h"
#include "service/PosixFileSystem.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSemaphore>
#include <QTimer>
#include <QWheelEvent>
#include <QWindow>
#include <QtTest>

#include <atomic>

using posix::PosixFileSystem;

using namespace Qt::StringLiterals;
using WindowDriver::control;
using WindowDriver::dropPaths;
using WindowDriver::state;

namespace {

const QTime runClock(9, 5, 7);

// Holds the run up when it measures its first folder, until the test lets it go on.
class Gate
{
public:
    void wait()
    {
        m_reached = true;
        m_open.acquire();
    }
    bool reached() const { return m_reached; }
    void open() { m_open.release(1000); }

private:
    std::atomic<bool> m_reached{false};
    QSemaphore m_open;
};

class GatedFileSystem : public PosixFileSystem
{
public:
    explicit GatedFileSystem(Gate& gate) : m_gate(gate) {}
    // The run measures each entry through the folder it opened.
    FolderHandle GetFolder(const FolderAnchor& folder) override
    {
        m_gate.wait();
        return PosixFileSystem::GetFolder(folder);
    }
    using PosixFileSystem::GetFolder;

private:
    Gate& m_gate;
};

// Counts the events of one type that reach an object.
class EventCounter : public QObject
{
public:
    EventCounter(QObject* watched, QEvent::Type type) : m_type(type)
    {
        watched->installEventFilter(this);
    }
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == m_type)
            ++count;
        return false;
    }

private:
    QEvent::Type m_type;
};

// A window over a destination and one source folder, Ready, with a gate on the run's service.
struct GatedJob
{
    TempTree tree;
    Gate gate;
    QString dst = tree.dir(u"dst"_s);
    QString source = tree.file(u"src/a/f"_s, 10).chopped(2);
    frmKumoneri form{[this]() -> std::unique_ptr<FileSystemService> {
                         return std::make_unique<GatedFileSystem>(gate);
                     },
                     [] { return runClock; }};

    // A case that fails early still lets the run finish, which the window waits for.
    ~GatedJob() { gate.open(); }

    bool makeReady()
    {
        form.show();
        return QTest::qWaitForWindowExposed(&form) &&
               dropPaths(control<DropTextBox>(form, "txtDst"), {dst}).dropAccepted &&
               dropPaths(control<DropTextBox>(form, "txtSrc"), {source}).dropAccepted &&
               state(form) == u"Ready"_s;
    }
    // Presses 実行 and waits until the run is held at the gate.
    bool startAndHold()
    {
        QTest::mouseClick(control<QPushButton>(form, "cmdExecute"), Qt::LeftButton);
        return QTest::qWaitFor([&] { return gate.reached(); }, 60000);
    }
    QString reportLine() const { return dst + u"/a (10byte)移動済\r\n"_s; }
};

// What the question whether to stop showed, once it was answered by a key.
struct StopQuestionAnswer
{
    bool asked = false;
    QString text;
    QString defaultButton;
};

// Answers the next question whether to stop with the key, as soon as it is open.
void answerStopQuestionWith(Qt::Key key, StopQuestionAnswer& answer)
{
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, poll, [poll, key, &answer] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || box->objectName() != u"stopQuestion"_s)
            return;
        answer.asked = true;
        answer.text = box->text();
        answer.defaultButton = box->defaultButton() ? box->defaultButton()->text() : QString();
        QTest::keyClick(box, key);
        poll->deleteLater();
    });
    poll->start(10);
}

} // namespace

class RunOffGuiThreadTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void windowLivesButTakesNoInputWhileTheRunWorks();
    void escapeOrCloseAsksWhetherToStop_data();
    void escapeOrCloseAsksWhetherToStop();
    void aRunThatEndsWhileTheQuestionIsOpenClosesIt_data();
    void aRunThatEndsWhileTheQuestionIsOpenClosesIt();

private:
    std::unique_ptr<TempTree> m_workingFolder;
    QString m_previousFolder;
};

void RunOffGuiThreadTest::init()
{
    // "kumoneri.ini" goes into a working folder of each case's own.
    m_previousFolder = QDir::currentPath();
    m_workingFolder = std::make_unique<TempTree>();
    QVERIFY2(QDir::setCurrent(m_workingFolder->root()), qPrintable(m_workingFolder->root()));
}

void RunOffGuiThreadTest::cleanup()
{
    QDir::setCurrent(m_previousFolder);
    m_workingFolder.reset();
}

void RunOffGuiThreadTest::windowLivesButTakesNoInputWhileTheRunWorks()
{
    GatedJob job;
    job.form.setSizeText(u"1M"_s);
    QVERIFY(job.makeReady());
    auto* size = control<ListChoiceComboBox>(job.form, "cmbSize");
    auto* mode = control<ListChoiceComboBox>(job.form, "cmbCorM");
    auto* src = control<DropTextBox>(job.form, "txtSrc");
    auto* bar = control<QProgressBar>(job.form, "prgbShinkou");
    QVERIFY(QTest::qWaitForWindowActive(&job.form));

    QVERIFY(job.startAndHold());
    QCOMPARE(state(job.form), u"Running"_s);

    // The event loop turns: a timer fires, the window paints and follows a resize.
    bool timerFired = false;
    QTimer::singleShot(0, &job.form, [&] { timerFired = true; });
    QTRY_VERIFY(timerFired);
    EventCounter paints(src->viewport(), QEvent::Paint);
    src->viewport()->update();
    QTRY_VERIFY(paints.count > 0);
    const int widthBefore = src->width();
    job.form.resize(job.form.width() + 60, job.form.height());
    QTRY_COMPARE(src->width(), widthBefore + 60);
    QVERIFY2(bar->isVisible(), "a resize during the run leaves the run's bar shown");

    // But no input reaches a control: a key typed into the size field, the wheel over it, a
    // click that would open the mode list, a paste and a drop.
    QTest::keyClicks(size->lineEdit(), u"9"_s);
    QWheelEvent wheel(QPointF(5, 5), size->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, -120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(size, &wheel);
    QTest::mouseClick(mode, Qt::LeftButton);
    QVERIFY2(QApplication::activePopupWidget() == nullptr, "the mode list stays shut");
    QVERIFY2(!dropPaths(control<DropTextBox>(job.form, "txtDst"), {job.dst}).enterAccepted,
             "a drag is refused");
    QCOMPARE(size->currentText(), u"1M"_s);
    QCOMPARE(mode->currentText(), u"移動"_s);

    // When the run goes on, it ends as ever, and the window takes input again.
    job.gate.open();
    QVERIFY(WindowDriver::waitForRunToReturn(job.form));
    QCOMPARE(src->text(), job.reportLine());
    const QString stamp = timeOfDayText(runClock);
    QCOMPARE(job.form.windowTitle(), u"Kumoneri0.2.4...始"_s + stamp + u"停"_s + stamp);
    QVERIFY(bar->isHidden());
    QCOMPARE(size->currentText(), u"1M"_s);
    QTest::keyClicks(size->lineEdit(), u"9"_s);
    QCOMPARE(size->currentText(), u"1M9"_s);
}

void RunOffGuiThreadTest::escapeOrCloseAsksWhetherToStop_data()
{
    QTest::addColumn<bool>("byClose"); // the window's close, or Escape
    QTest::addColumn<int>("answer");   // Return takes the default button, Escape the other
    QTest::addColumn<bool>("stopped");

    QTest::newRow("Escape, Return stops") << false << int(Qt::Key_Return) << true;
    QTest::newRow("Escape, Escape goes on") << false << int(Qt::Key_Escape) << false;
    QTest::newRow("close, Return stops and closes") << true << int(Qt::Key_Return) << true;
    QTest::newRow("close, Escape goes on and stays") << true << int(Qt::Key_Escape) << false;
}

void RunOffGuiThreadTest::escapeOrCloseAsksWhetherToStop()
{
    QFETCH(bool, byClose);
    QFETCH(int, answer);
    QFETCH(bool, stopped);

    GatedJob job;
    const QString ini = m_workingFolder->path(u"kumoneri.ini"_s);
    const QByteArray iniAtStart = TempTree::read(ini);
    QVERIFY2(iniAtStart.startsWith("Size=1M\r\n"), iniAtStart.constData());
    job.form.setSizeText(u"2M"_s);
    QVERIFY(job.makeReady());
    auto* src = control<DropTextBox>(job.form, "txtSrc");

    // What the window shows at the moment it goes away.
    QString titleAtHide, reportAtHide;
    QByteArray iniAtHide;
    class HideWatcher : public QObject
    {
    public:
        std::function<void()> onHide;
        bool eventFilter(QObject*, QEvent* event) override
        {
            if (event->type() == QEvent::Hide)
                onHide();
            return false;
        }
    } watcher;
    watcher.onHide = [&] {
        titleAtHide = job.form.windowTitle();
        reportAtHide = src->text();
        iniAtHide = TempTree::read(ini);
    };
    job.form.installEventFilter(&watcher);

    // Given a run held up at its first entry, when the user asks to stop it and answers
    QVERIFY(job.startAndHold());
    StopQuestionAnswer asked;
    answerStopQuestionWith(Qt::Key(answer), asked);
    if (byClose) {
        QVERIFY2(!job.form.windowHandle()->close(), "not closed while the run works");
    } else {
        QTest::keyClick(src, Qt::Key_Escape);
    }
    QTRY_VERIFY(asked.asked);
    QCOMPARE(asked.text, u"実行を中止しますか？"_s);
    QCOMPARE(asked.defaultButton, u"中止"_s);
    QVERIFY(job.form.isVisible());
    QCOMPARE(TempTree::read(ini), iniAtStart);
    QCOMPARE(state(job.form), u"Running"_s);

    // Then the run ends stopped or whole, and only a confirmed close closes the window
    job.gate.open();
    const QString stamp = timeOfDayText(runClock);
    const QString endedTitle = u"Kumoneri0.2.4...始"_s + stamp + u"停"_s + stamp;
    const QString report = stopped ? u"実行中止\r\n"_s : job.reportLine();
    if (byClose && stopped) {
        QTRY_VERIFY_WITH_TIMEOUT(!job.form.isVisible(), 60000);
        QCOMPARE(titleAtHide, endedTitle);
        QCOMPARE(reportAtHide, report);
        QVERIFY(iniAtHide.startsWith("Size=2M\r\n"));
    } else {
        QVERIFY(WindowDriver::waitForRunToReturn(job.form));
        QVERIFY(job.form.isVisible());
        QCOMPARE(job.form.windowTitle(), endedTitle);
        QCOMPARE(src->text(), report);
        QCOMPARE(TempTree::read(ini), iniAtStart);
    }
    QCOMPARE(QFileInfo(job.dst + u"/a/f"_s).isFile(), !stopped);
    QCOMPARE(QFileInfo(job.source + u"/f"_s).isFile(), stopped);
}

void RunOffGuiThreadTest::aRunThatEndsWhileTheQuestionIsOpenClosesIt_data()
{
    QTest::addColumn<bool>("byClose"); // the window's close, or Escape
    QTest::newRow("asked by Escape") << false;
    QTest::newRow("asked by a close") << true;
}

void RunOffGuiThreadTest::aRunThatEndsWhileTheQuestionIsOpenClosesIt()
{
    QFETCH(bool, byClose);
    GatedJob job;
    const QString ini = m_workingFolder->path(u"kumoneri.ini"_s);
    const QByteArray iniAtStart = TempTree::read(ini);
    job.form.setSizeText(u"2M"_s);
    QVERIFY(job.makeReady());
    auto* src = control<DropTextBox>(job.form, "txtSrc");

    // Given a run held up and the question whether to stop it open; the question runs its own
    // event loop, so what the test does while it is open is done from a timer: look at the
    // question, then let the run end. A question still open 3 s after the run returned is
    // closed by the timer, and the case fails.
    QVERIFY(job.startAndHold());
    const auto question = [] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        return box != nullptr && box->objectName() == u"stopQuestion"_s ? box : nullptr;
    };
    QString questionTitle;
    Qt::WindowFlags questionFlags;
    bool outlivedTheRun = false;
    QDeadlineTimer giveUp(QDeadlineTimer::Forever);
    QTimer poll;
    connect(&poll, &QTimer::timeout, &job.form, [&] {
        QMessageBox* box = question();
        if (box != nullptr && questionTitle.isNull()) {
            questionTitle = box->windowTitle();
            questionFlags = box->windowFlags();
            job.gate.open();
        }
        if (box != nullptr && !job.form.isRunning()) {
            if (giveUp.isForever())
                giveUp.setRemainingTime(3000);
            if (giveUp.hasExpired()) {
                outlivedTheRun = true;
                box->reject();
            }
        }
    });
    poll.start(10);
    if (byClose)
        QVERIFY2(!job.form.windowHandle()->close(), "not closed");
    else
        QTest::keyClick(src, Qt::Key_Escape);
    QTRY_VERIFY_WITH_TIMEOUT(!questionTitle.isNull(), 60000);
    QVERIFY(WindowDriver::waitForRunToReturn(job.form));
    QTRY_VERIFY(QApplication::activeModalWidget() == nullptr);
    poll.stop();

    // It carried the window's title and a dialog's frame
    QCOMPARE(questionTitle, job.form.windowTitle().left(questionTitle.size()));
    QVERIFY(questionTitle.startsWith(u"Kumoneri0.2.4...始"_s));
    QCOMPARE(questionFlags & Qt::WindowType_Mask, Qt::Dialog);
    QVERIFY2(!(questionFlags & Qt::WindowMinimizeButtonHint), "no minimise button");
    QVERIFY2(!(questionFlags & Qt::WindowMaximizeButtonHint), "no maximise button");
    QVERIFY(questionFlags & Qt::WindowTitleHint);
    // When the run ended unanswered, the question went and the report is shown
    QVERIFY2(!outlivedTheRun, "the question outlived the run");
    QVERIFY(job.form.isVisible());
    QCOMPARE(src->text(), job.reportLine());
    QCOMPARE(state(job.form), u"Idle"_s);
    QVERIFY(QFileInfo(job.dst + u"/a/f"_s).isFile());
    // and a close asked for before is not done, nor are the settings written yet
    QTest::qWait(50);
    QVERIFY(job.form.isVisible());
    QCOMPARE(TempTree::read(ini), iniAtStart);

    // Then the user's next close closes the window, without a question (one asked would be
    // answered "go on", and the close then fail)
    bool askedAgain = false;
    QTimer::singleShot(2000, &job.form, [&] {
        if (QMessageBox* again = question()) {
            askedAgain = true;
            again->reject();
        }
    });
    QVERIFY(job.form.windowHandle()->close());
    QVERIFY(!job.form.isVisible());
    QVERIFY(!askedAgain);
    QVERIFY(TempTree::read(ini).startsWith("Size=2M\r\n"));
}

QTEST_MAIN(RunOffGuiThreadTest)
#include "tst_run_off_gui_thread.moc"
