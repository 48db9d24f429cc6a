// Asks strace once to trace `true`: that needs both the program and the right to ptrace.
#include "Strace.h"

#include <QProcess>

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
