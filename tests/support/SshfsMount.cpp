// Two pipes join sshfs's standard input and output to the server's; the parent keeps no end of
// them, so each side sees the other's end. The mount is there once statfs of the mount point
// says FUSE. The end: fusermount3 -u, then each process is told to stop and waited for.
#include "SshfsMount.h"

#include <QFile>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <vector>

#include <fcntl.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr unsigned long fuseMagic = 0x65735546;
const char sftpServer[] = "/usr/lib/openssh/sftp-server";

bool isFuse(const QByteArray& path)
{
    struct statfs fs;
    return ::statfs(path.constData(), &fs) == 0 &&
           static_cast<unsigned long>(fs.f_type) == fuseMagic;
}

bool onPath(const char* program)
{
    const QByteArray path = qgetenv("PATH");
    for (const QByteArray& dir : path.split(':')) {
        // Empty PATH entries, which a shell would take as the current folder, are passed over.
        if (!dir.isEmpty() && ::access((dir + '/' + program).constData(), X_OK) == 0)
            return true;
    }
    return false;
}

// Forks and runs argv with standard input `in` and output `out`; -1 when it cannot fork.
pid_t start(const std::vector<QByteArray>& args, int in, int out, const std::vector<int>& closed)
{
    const pid_t pid = ::fork();
    if (pid != 0)
        return pid;
    ::dup2(in, 0);
    ::dup2(out, 1);
    // The copies on 0 and 1 stay open across exec, as dup2 does not carry over O_CLOEXEC. A spare
    // write end left open would keep a reader from ever seeing end of file.
    for (int fd : closed)
        ::close(fd);
    std::vector<char*> argv;
    for (const QByteArray& a : args)
        argv.push_back(const_cast<char*>(a.constData()));
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
}

// Polls every 20 ms: about 200 ms to end unasked, then SIGTERM and roughly 800 ms more, then
// SIGKILL. Each way out after the first check has reaped the child, so no zombie remains. A pid of
// 0 or less means there is nothing to stop; kill would take such a value as a process group or
// every process.
void stop(pid_t pid)
{
    if (pid <= 0)
        return;
    for (int i = 0; i < 50; ++i) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid)
            return;
        if (i == 10)
            ::kill(pid, SIGTERM);
        const struct timespec pause
        {
            0, 20'000'000
        };
        ::nanosleep(&pause, nullptr);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

} // namespace

SshfsMount::SshfsMount(const QByteArray& served, const QByteArray& mountPoint,
                       const QByteArray& traceLog, const QByteArray& tracedCalls)
    : m_mountPoint(mountPoint)
{
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
        m_error = ::access("/dev/fuse", F_OK) == 0
                      ? QStringLiteral("/dev/fuse is there but not open to this user")
                      : QStringLiteral("no /dev/fuse here");
        return;
    }
    if (!onPath("sshfs") || ::access(sftpServer, X_OK) != 0) {
        m_error = QStringLiteral("sshfs or OpenSSH's sftp-server is not installed");
        return;
    }
    if (!traceLog.isEmpty() && !onPath("strace")) {
        m_error = QStringLiteral("strace is not installed");
        return;
    }
    int toServer[2], toClient[2];
    if (::pipe2(toServer, O_CLOEXEC) < 0 || ::pipe2(toClient, O_CLOEXEC) < 0) {
        m_error = QStringLiteral("no pipes");
        return;
    }
    const std::vector<int> ends{toServer[0], toServer[1], toClient[0], toClient[1]};
    std::vector<QByteArray> server;
    // sftp-server makes itself undumpable (prctl PR_SET_DUMPABLE), after which only root may
    // read its memory: strace run by a user would show the paths it is given as bare pointers.
    // Under trace that one call is answered without being made (strace tampers only with calls
    // it traces, so prctl is traced too).
    if (!traceLog.isEmpty()) {
        server = {"strace", "-f", "-qq", "-e", "trace=" + tracedCalls + ",prctl", "-o", traceLog};
        server.insert(server.end(), {"-e", "inject=prctl:retval=0"});
    }
    server.push_back(sftpServer);
    m_server = start(server, toServer[0], toClient[1], ends);
    m_client = start({"sshfs", "-f", "-o", "passive", ':' + served, mountPoint}, toClient[0],
                     toServer[1], ends);
    for (int fd : ends)
        ::close(fd);
    for (int i = 0; i < 250 && !isFuse(mountPoint); ++i) {
        if (::waitpid(m_client, nullptr, WNOHANG) == m_client) {
            m_client = -1;
            break;
        }
        const struct timespec pause
        {
            0, 20'000'000
        };
        ::nanosleep(&pause, nullptr);
    }
    m_mounted = isFuse(mountPoint);
    if (!m_mounted)
        m_error = QStringLiteral("sshfs did not mount %1").arg(QFile::decodeName(mountPoint));
}

SshfsMount::~SshfsMount()
{
    if (m_mounted) {
        // With -z the unmount is lazy, so it succeeds even while something still uses the mount.
        const pid_t unmount = start({"fusermount3", "-u", "-z", m_mountPoint}, 0, 1, {});
        if (unmount > 0)
            ::waitpid(unmount, nullptr, 0);
    }
    // The client goes first: once it ends, its end of the pipe closes and the server can finish on
    // end of file, before any signal.
    stop(m_client);
    stop(m_server);
}
