// Forking, passing the child's answer back through a pipe, and waiting for it.
#include "ForkedChild.h"

#include <cerrno>
#include <cstring>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Loops because write may take only part of the bytes. An error ends it silently, so the parent
// may see a shortened or empty answer.
void writeAll(int fd, const QByteArray& bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        done += n;
    }
}

// Collects bytes until end of file, which comes once all write ends of the pipe are closed. A read
// error also returns what has arrived so far.
QByteArray readAll(int fd)
{
    QByteArray bytes;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return bytes;
        bytes.append(buffer, n);
    }
}

} // namespace

ChildOutcome runInChild(const std::function<QByteArray()>& work)
{
    int fds[2];
    if (pipe(fds) != 0)
        return {ChildOutcome::Failed,
                {},
                QStringLiteral("pipe: ") + QString::fromLocal8Bit(strerror(errno))};

    const pid_t pid = fork();
    if (pid < 0) {
        // Saved first, since close may overwrite errno.
        const int error = errno;
        close(fds[0]);
        close(fds[1]);
        return {ChildOutcome::Failed,
                {},
                QStringLiteral("fork: ") + QString::fromLocal8Bit(strerror(error))};
    }
    if (pid == 0) {
        close(fds[0]);
        QByteArray answer;
        try {
            // The leading letter tells the parent how the work ended. Even an empty result sends
            // "D", so it differs from no answer.
            answer = QByteArray("D") + work();
        } catch (const ChildSkip& skip) {
            answer = QByteArray("S") + skip.what();
        } catch (const std::exception& error) {
            answer = QByteArray("F") + error.what();
        } catch (...) {
            answer = QByteArray("Fan unknown exception");
        }
        writeAll(fds[1], answer);
        close(fds[1]);
        _exit(0);
    }

    // While the parent held its own write end open, readAll would never see end of file.
    close(fds[1]);
    // Read before waiting: a child blocked on a full pipe could not exit, and waitpid would hang.
    const QByteArray answer = readAll(fds[0]);
    close(fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Checked before the answer, so whatever a killed child had sent is dropped.
    if (WIFSIGNALED(status))
        return {ChildOutcome::Failed,
                {},
                QStringLiteral("the child was ended by signal %1").arg(WTERMSIG(status))};
    if (answer.isEmpty())
        return {ChildOutcome::Failed, {}, QStringLiteral("the child gave no answer")};

    // "Dabc" becomes Done with output "abc".
    const QByteArray rest = answer.mid(1);
    switch (answer.at(0)) {
    case 'D':
        return {ChildOutcome::Done, rest, {}};
    case 'S':
        return {ChildOutcome::Skipped, {}, QString::fromUtf8(rest)};
    default:
        return {ChildOutcome::Failed, {}, QString::fromUtf8(rest)};
    }
}
