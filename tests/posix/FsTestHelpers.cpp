// Child processes, the find oracle and deep chains for the file system tests.
#include "FsTestHelpers.h"

#include <QFile>
#include <QProcess>
#include <QTest>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace FsTest {

QString inChild(const std::function<QString()>& body)
{
    int channel[2];
    if (::pipe2(channel, O_CLOEXEC) != 0)
        return QStringLiteral("pipe failed");
    const pid_t pid = ::fork();
    if (pid < 0)
        return QStringLiteral("fork failed");
    if (pid == 0) {
        ::close(channel[0]);
        QByteArray answer;
        try {
            answer = body().toUtf8();
        } catch (const FsError& e) {
            answer = QStringLiteral("unexpected FsError: %1").arg(describe(e)).toUtf8();
        } catch (const std::exception& e) {
            answer = QByteArray("unexpected exception: ") + e.what();
        }
        const char* p = answer.constData();
        qsizetype left = answer.size();
        while (left > 0) {
            const ssize_t n = ::write(channel[1], p, std::size_t(left));
            if (n <= 0)
                break;
            p += n;
            left -= n;
        }
        ::_exit(0);
    }
    ::close(channel[1]);
    QByteArray answer;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(channel[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        answer.append(buffer, n);
    }
    ::close(channel[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return QStringLiteral("the child step died (status %1)").arg(status);
    return QString::fromUtf8(answer);
}

QString becomeUnprivileged()
{
    if (::geteuid() != 0)
        return {}; // mode bits already apply
    const gid_t nogroup = 65534;
    const uid_t nobody = 65534;
    if (::setgroups(0, nullptr) != 0 || ::setresgid(nogroup, nogroup, nogroup) != 0 ||
        ::setresuid(nobody, nobody, nobody) != 0)
        return QStringLiteral("SKIP:cannot drop to the user nobody: %1")
            .arg(QString::fromLocal8Bit(std::strerror(errno)));
    return {};
}

namespace {

bool writeProcFile(const char* path, const QByteArray& content)
{
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::write(fd, content.constData(), std::size_t(content.size())) == content.size();
    ::close(fd);
    return ok;
}

} // namespace

QString enterPrivateMountNamespace()
{
    // Without root, a user namespace of its own (as `unshare -Urm`) still allows these mounts.
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    const int flags = uid == 0 ? CLONE_NEWNS : CLONE_NEWUSER | CLONE_NEWNS;
    if (::unshare(flags) != 0)
        return QStringLiteral("SKIP:no private mount namespace here (unshare: %1)")
            .arg(QString::fromLocal8Bit(std::strerror(errno)));
    if (uid != 0 && (!writeProcFile("/proc/self/setgroups", "deny") ||
                     !writeProcFile("/proc/self/uid_map", "0 " + QByteArray::number(uid) + " 1") ||
                     !writeProcFile("/proc/self/gid_map", "0 " + QByteArray::number(gid) + " 1")))
        return QStringLiteral("SKIP:cannot map the user into its own namespace");
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return QStringLiteral("SKIP:cannot make the mounts private: %1")
            .arg(QString::fromLocal8Bit(std::strerror(errno)));
    return {};
}

void openUpForOthers(const QString& folder)
{
    QByteArray path = QFile::encodeName(folder);
    while (!path.isEmpty() && path != "/") {
        struct stat st;
        if (::stat(path.constData(), &st) == 0)
            ::chmod(path.constData(), (st.st_mode & 07777) | 0055);
        path.truncate(path.lastIndexOf('/'));
    }
}

TreeStats findStats(const QString& folder)
{
    QProcess find;
    find.start(QStringLiteral("find"), {folder, QStringLiteral("-mindepth"), QStringLiteral("1"),
                                        QStringLiteral("-printf"), QStringLiteral("%y %s\\n")});
    find.waitForFinished(-1);
    TreeStats stats;
    const QList<QByteArray> lines = find.readAllStandardOutput().split('\n');
    for (const QByteArray& line : lines) {
        if (line.isEmpty())
            continue;
        if (line.startsWith('d')) {
            ++stats.folders;
            continue;
        }
        ++stats.files;
        if (line.startsWith('f'))
            stats.bytes += line.mid(2).toULongLong();
    }
    return stats;
}

namespace {

QByteArray chainName(int level, int nameLength)
{
    QByteArray name = QByteArray::number(level);
    return name + QByteArray(nameLength - name.size(), 'n');
}

} // namespace

void makeDeepChain(const QString& parent, int levels, int nameLength, int fileBytes)
{
    int fd = ::open(QFile::encodeName(parent).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int level = 0; level < levels && fd >= 0; ++level) {
        const QByteArray name = chainName(level, nameLength);
        ::mkdirat(fd, name.constData(), 0755);
        const int next = ::openat(fd, name.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        fd = next;
    }
    if (fd < 0)
        return;
    const int file = ::openat(fd, "bottom", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (file >= 0) {
        const QByteArray content(fileBytes, 'd');
        if (::write(file, content.constData(), std::size_t(content.size())) != content.size())
            qWarning("short write in the deep chain");
        ::close(file);
    }
    ::close(fd);
}

void removeDeepChain(const QString& parent, int levels, int nameLength)
{
    std::vector<int> fds;
    fds.push_back(
        ::open(QFile::encodeName(parent).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (int level = 0; level < levels && fds.back() >= 0; ++level)
        fds.push_back(::openat(fds.back(), chainName(level, nameLength).constData(),
                               O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fds.back() >= 0)
        ::unlinkat(fds.back(), "bottom", 0);
    for (int level = int(fds.size()) - 2; level >= 0; --level) {
        if (fds[std::size_t(level)] >= 0)
            ::unlinkat(fds[std::size_t(level)], chainName(level, nameLength).constData(),
                       AT_REMOVEDIR);
    }
    for (int fd : fds) {
        if (fd >= 0)
            ::close(fd);
    }
}

void symlinkAt(const QString& target, const QString& at)
{
    if (::symlink(QFile::encodeName(target).constData(), QFile::encodeName(at).constData()) != 0)
        QTest::qFail(qPrintable(QStringLiteral("cannot make the link %1").arg(at)), __FILE__,
                     __LINE__);
}

void hardLinkAt(const QString& existing, const QString& at)
{
    if (::link(QFile::encodeName(existing).constData(), QFile::encodeName(at).constData()) != 0)
        QTest::qFail(qPrintable(QStringLiteral("cannot make the hard link %1").arg(at)), __FILE__,
                     __LINE__);
}

bool setImmutable(const QString& path, bool on)
{
    QProcess chattr;
    chattr.start(QStringLiteral("chattr"),
                 {on ? QStringLiteral("+i") : QStringLiteral("-i"), path});
    return chattr.waitForFinished(-1) && chattr.exitStatus() == QProcess::NormalExit &&
           chattr.exitCode() == 0;
}

QString describe(const FsError& e)
{
    return QStringLiteral("code %1 at \"%2\": %3").arg(e.code()).arg(e.path(), e.message());
}

} // namespace FsTest
