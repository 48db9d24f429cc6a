// Forking, passing the child's answer back through a pipe, and waiting for it. The answer's
// first byte says how the work ended ('D'one, 'S'kipped, 'F'ailed); the rest is the output or
// the reason.
#include "ChildProcess.h"

#include "FsError.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

bool childOfRunInChild = false;

QString systemText(const char* call, int error)
{
    return QString::fromLatin1(call) + QStringLiteral(": ") +
           QString::fromLocal8Bit(std::strerror(error));
}

void writeAll(int fd, const QByteArray& bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        done += n;
    }
}

QByteArray readAll(int fd)
{
    QByteArray bytes;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return bytes;
        bytes.append(buffer, n);
    }
}

QByteArray answerOf(const std::function<QByteArray()>& work)
{
    try {
        return QByteArray("D") + work();
    } catch (const ChildSkip& skip) {
        return QByteArray("S") + skip.what();
    } catch (const FsError& error) {
        return QByteArray("Funexpected error: ") + error.describe().toUtf8();
    } catch (const std::exception& error) {
        return QByteArray("F") + error.what();
    } catch (...) {
        return QByteArray("Fan unknown exception");
    }
}

} // namespace

bool inForkedChild()
{
    return childOfRunInChild;
}

ChildResult runInChild(const std::function<QByteArray()>& work)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return {ChildResult::Failed, {}, systemText("pipe", errno)};
    // What the test printed so far must not be printed again by the child.
    std::fflush(nullptr);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        const int error = errno;
        ::close(fds[0]);
        ::close(fds[1]);
        return {ChildResult::Failed, {}, systemText("fork", error)};
    }
    if (pid == 0) {
        ::close(fds[0]);
        // A test killed meanwhile (a timeout, Ctrl+C) must not leave its child working on in a
        // namespace of its own, with mounts and folders nobody removes. The parent may have gone
        // before the signal was asked for.
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent)
            ::_exit(1);
        childOfRunInChild = true;
        writeAll(fds[1], answerOf(work));
        std::fflush(nullptr);
        ::_exit(0);
    }

    ::close(fds[1]);
    const QByteArray answer = readAll(fds[0]);
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFSIGNALED(status))
        return {ChildResult::Failed,
                {},
                QStringLiteral("the child was ended by signal %1 (%2)")
                    .arg(WTERMSIG(status))
                    .arg(QString::fromLocal8Bit(::strsignal(WTERMSIG(status))))};
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return {ChildResult::Failed,
                {},
                QStringLiteral("the child ended with exit status %1").arg(WEXITSTATUS(status))};
    if (answer.isEmpty())
        return {ChildResult::Failed, {}, QStringLiteral("the child gave no answer")};

    const QByteArray rest = answer.mid(1);
    switch (answer.at(0)) {
    case 'D':
        return {ChildResult::Done, rest, {}};
    case 'S':
        return {ChildResult::Skipped, {}, QString::fromUtf8(rest)};
    default:
        return {ChildResult::Failed, {}, QString::fromUtf8(rest)};
    }
}
