// Asks strace once to trace `true`: that needs both the program and the right to ptrace. Attaches
// it to this process and waits until every thread is traced.
#include "Strace.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <unistd.h>

namespace {

// Whether every thread of this process has a tracer now.
bool everyThreadTraced()
{
    const QStringList threads =
        QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    if (threads.isEmpty())
        return false;
    for (const QString& thread : threads) {
        QFile status(QStringLiteral("/proc/self/task/") + thread + QStringLiteral("/status"));
        if (!status.open(QIODevice::ReadOnly))
            continue; // ended meanwhile
        bool traced = false;
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("TracerPid:"))
                traced = line.mid(10).trimmed().toInt() != 0;
        if (!traced)
            return false;
    }
    return true;
}

} // namespace

bool straceCanTrace()
{
    static const bool traces = [] {
        QProcess probe;
        probe.start(QStringLiteral("strace"),
                    {QStringLiteral("-qq"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
                     QStringLiteral("true")});
        return probe.waitForFinished(-1) && probe.exitStatus() == QProcess::NormalExit &&
               probe.exitCode() == 0;
    }();
    return traces;
}

StraceAttached::StraceAttached(const QStringList& options) : m_strace(std::make_unique<QProcess>())
{
    m_strace->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_strace->start(QStringLiteral("strace"),
                    QStringList{QStringLiteral("-f"), QStringLiteral("-qq")} + options +
                        QStringList{QStringLiteral("-p"), QString::number(::getpid())});
    QElapsedTimer waited;
    waited.start();
    while (!everyThreadTraced()) {
        if (m_strace->state() == QProcess::NotRunning || waited.elapsed() > 10000) {
            m_why = QStringLiteral("strace could not attach to the test process: ") +
                    m_strace->errorString();
            return;
        }
        ::usleep(2000);
    }
}

StraceAttached::~StraceAttached()
{
    // Told to stop, strace lets go of every thread it traces and ends.
    m_strace->terminate();
    if (!m_strace->waitForFinished(10000)) {
        m_strace->kill();
        m_strace->waitForFinished(-1);
    }
}
