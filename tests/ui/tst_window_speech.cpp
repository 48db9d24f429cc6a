// What Orca speaks of a job, read from its own debug log (tests/ui/with-orca.sh runs Orca beside
// the test): a taken destination (dropped or pasted) and where the focus went, a taken source
// drop, the end of a run with the first line of its report, and a run stopped from its question.
// Without Orca (KUMONERI_ORCA_LOG unset) the test skips.
#include "DropTextBox.h"
#include "WindowDriver.h"
#include "frmKumoneri.h"

#include "TempTree.h"
#include "service/PosixFileSystem.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QSemaphore>
#include <QTimer>
#include <QtTest>

#include <atomic>

using posix::PosixFileSystem;

using namespace Qt::StringLiterals;
using WindowDriver::control;
using WindowDriver::dropPaths;

namespace {

// Orca's debug log, read on from where the last look stopped.
class OrcaLog
{
public:
    explicit OrcaLog(QString path) : m_path(std::move(path)) {}

    // Everything Orca spoke since the last mark, one utterance a line.
    QStringList spokenSinceMark() const
    {
        QFile log(m_path);
        if (!log.open(QIODevice::ReadOnly))
            return {};
        log.seek(m_mark);
        QStringList spoken;
        const QByteArray marker = "SPEECH OUTPUT: '";
        for (const QByteArray& line : log.readAll().split('\n')) {
            const qsizetype at = line.indexOf(marker);
            if (at >= 0)
                spoken.append(QString::fromUtf8(line.mid(at + marker.size())));
        }
        return spoken;
    }
    // Waits until Orca has spoken the words since the mark; false when it has not in 20 s.
    bool waitFor(const QString& words) const
    {
        return QTest::qWaitFor(
            [&] {
                const QStringList spoken = spokenSinceMark();
                return std::any_of(spoken.cbegin(), spoken.cend(),
                                   [&](const QString& s) { return s.contains(words); });
            },
            20000);
    }
    void mark() { m_mark = QFileInfo(m_path).size(); }
    QString heard() const { return spokenSinceMark().join(u" | "_s); }

private:
    QString m_path;
    qint64 m_mark = 0;
};

// Holds the run up at its first folder until the test lets it go on.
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
    explicit GatedFileSystem(Gate* gate) : m_gate(gate) {}
    FolderHandle GetFolder(const FolderAnchor& folder) override
    {
        if (m_gate != nullptr)
            m_gate->wait();
        return PosixFileSystem::GetFolder(folder);
    }
    using PosixFileSystem::GetFolder;

private:
    Gate* m_gate;
};

} // namespace

class WindowSpeechTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void aJobIsSpokenFromTheDropsToItsEnd();
    void aStoppedRunIsSpoken();

private:
    std::unique_ptr<OrcaLog> m_orca;
    TempTree m_workingFolder;
};

void WindowSpeechTest::initTestCase()
{
    const QString log = qEnvironmentVariable("KUMONERI_ORCA_LOG");
    // with-orca.sh says why where Orca is installed but did not come up.
    if (const QString why = qEnvironmentVariable("KUMONERI_ORCA_NOT_LISTENING"); !why.isEmpty())
        QSKIP(qPrintable(why));
    if (log.isEmpty())
        QSKIP("Orca is not listening (tests/ui/with-orca.sh runs this test with Orca, where the "
              "orca package is installed)");
    if (!QTest::qWaitFor([] { return QAccessible::isActive(); }, 5000))
        QSKIP("no accessibility bridge is active here");
    m_orca = std::make_unique<OrcaLog>(log);
    QVERIFY(QDir::setCurrent(m_workingFolder.root()));
}

void WindowSpeechTest::aJobIsSpokenFromTheDropsToItsEnd()
{
    TempTree tree;
    const QString dst = tree.dir(u"dst"_s);
    const QString source = tree.file(u"src/a/f"_s, 10).chopped(2);
    frmKumoneri form([] { return std::make_unique<PosixFileSystem>(); });
    auto* txtDst = control<DropTextBox>(form, "txtDst");
    auto* txtSrc = control<DropTextBox>(form, "txtSrc");
    form.setSizeText(u"1M"_s);
    form.show();
    form.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    QVERIFY2(m_orca->waitFor(u"Kumoneri0.2.4"_s), qPrintable(m_orca->heard()));

    // A pasted destination is spoken, and so is the box the focus goes on to
    m_orca->mark();
    auto* pasted = new QMimeData;
    pasted->setUrls({QUrl::fromLocalFile(dst)});
    QGuiApplication::clipboard()->setMimeData(pasted);
    // On X11 the clipboard is the window system's: ours once the server has said so.
    QTRY_VERIFY(QGuiApplication::clipboard()->mimeData()->hasUrls());
    QTest::keyClick(txtDst, Qt::Key_V, Qt::ControlModifier);
    // With a screen reader listening to keys, Qt hands each key to it first and delivers it
    // once the reader has let it pass.
    QTRY_COMPARE_WITH_TIMEOUT(txtDst->text(), dst, 20000);
    QVERIFY2(m_orca->waitFor(dst), qPrintable(m_orca->heard()));
    QVERIFY2(m_orca->waitFor(u"移動元フォルダをDropしてください"_s), qPrintable(m_orca->heard()));

    // A dropped destination is spoken too
    m_orca->mark();
    QVERIFY(dropPaths(txtDst, {dst}).dropAccepted);
    QVERIFY2(m_orca->waitFor(dst), qPrintable(m_orca->heard()));

    // A taken source drop is spoken
    m_orca->mark();
    QVERIFY(dropPaths(txtSrc, {source}).dropAccepted);
    QVERIFY2(m_orca->waitFor(u"実行準備完了"_s), qPrintable(m_orca->heard()));

    // The end of the run is spoken with the first line of its report
    m_orca->mark();
    QTest::keyClick(control<QPushButton>(form, "cmdExecute"), Qt::Key_Space);
    QVERIFY(WindowDriver::waitForRunToReturn(form));
    QVERIFY2(m_orca->waitFor(dst + u"/a (10byte)移動済"_s), qPrintable(m_orca->heard()));
}

void WindowSpeechTest::aStoppedRunIsSpoken()
{
    TempTree tree;
    Gate gate;
    const auto openGate = qScopeGuard([&] { gate.open(); });
    const QString dst = tree.dir(u"dst"_s);
    const QString source = tree.file(u"src/a/f"_s, 10).chopped(2);
    std::atomic<bool> gated{false};
    frmKumoneri form([&]() -> std::unique_ptr<FileSystemService> {
        return std::make_unique<GatedFileSystem>(gated ? &gate : nullptr);
    });
    auto* txtSrc = control<DropTextBox>(form, "txtSrc");
    form.setSizeText(u"1M"_s);
    form.show();
    form.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    QVERIFY(dropPaths(control<DropTextBox>(form, "txtDst"), {dst}).dropAccepted);
    QVERIFY(dropPaths(txtSrc, {source}).dropAccepted);
    gated = true;

    // Given a run held up, when Escape asks whether to stop and Return says stop
    m_orca->mark();
    QTest::keyClick(control<QPushButton>(form, "cmdExecute"), Qt::Key_Space);
    QVERIFY(QTest::qWaitFor([&] { return gate.reached(); }, 60000));
    QTimer answer;
    connect(&answer, &QTimer::timeout, &form, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || box->objectName() != u"stopQuestion"_s)
            return;
        // The question is on the screen once Orca has read it
        if (!m_orca->spokenSinceMark().join(u" "_s).contains(u"実行を中止しますか"_s))
            return;
        answer.stop();
        QTest::keyClick(box, Qt::Key_Return);
    });
    answer.start(50);
    QTest::keyClick(txtSrc, Qt::Key_Escape);
    QTRY_VERIFY_WITH_TIMEOUT(!answer.isActive(), 30000);

    // Then the stop is spoken, and the end of the run with its report's first line
    m_orca->mark();
    gate.open();
    QVERIFY(WindowDriver::waitForRunToReturn(form));
    QCOMPARE(txtSrc->text(), u"実行中止\r\n"_s);
    QVERIFY2(m_orca->waitFor(u"実行中止"_s), qPrintable(m_orca->heard()));
}

QTEST_MAIN(WindowSpeechTest)
#include "tst_window_speech.moc"
