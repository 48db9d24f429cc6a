// Private mount namespaces with unshare, and tmpfs and bind mounts that are detached again.
#include "MountNamespace.h"

#include "ChildProcess.h"
#include "TestPaths.h"

#include <QCoreApplication>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace {

QString systemText()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

bool writeProcFile(const char* path, const QByteArray& text)
{
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::write(fd, text.constData(), size_t(text.size())) == text.size();
    ::close(fd);
    return ok;
}

// In a chroot "/" is a plain folder, not the root of a mount: its propagation cannot be made
// private (EINVAL), and a namespace entered anyway may leave the process's own paths
// unreachable. Asked before anything changes, so that the test skips cleanly.
bool rootIsAMount()
{
    struct statx root;
    if (::statx(AT_FDCWD, "/", 0, 0, &root) != 0 ||
        !(root.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT))
        return true; // cannot tell: let the mount below answer
    return root.stx_attributes & STATX_ATTR_MOUNT_ROOT;
}

QString enterNewNamespace()
{
    if (!rootIsAMount())
        return QStringLiteral("cannot make the mounts private: \"/\" is not a mount point here "
                              "(a chroot)");
    // The program's path, read while /proc/self/exe still leads there, for tests that start
    // themselves again (Qt keeps its own answer once read, too).
    thisProgramPath();
    if (QCoreApplication::instance())
        QCoreApplication::applicationFilePath();
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (uid != 0 && !inForkedChild())
        return QStringLiteral("cannot make a private mount namespace: not running as root");
    if (::unshare(uid == 0 ? CLONE_NEWNS : CLONE_NEWUSER | CLONE_NEWNS) != 0)
        return QStringLiteral("cannot make a private mount namespace (unshare: %1)")
            .arg(systemText());
    if (uid != 0) {
        // Older kernels have no setgroups file; the maps are what matters.
        writeProcFile("/proc/self/setgroups", "deny");
        if (!writeProcFile("/proc/self/uid_map", "0 " + QByteArray::number(uid) + " 1") ||
            !writeProcFile("/proc/self/gid_map", "0 " + QByteArray::number(gid) + " 1"))
            return QStringLiteral("cannot map the user into its own namespace: %1")
                .arg(systemText());
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return QStringLiteral("cannot make the mounts private: %1").arg(systemText());
    return {};
}

} // namespace

bool enterPrivateMountNamespace(QString* whyNot)
{
    // A forked child shares its parent's namespace until it makes its own, so the answer
    // belongs to the process that got it.
    static pid_t answeredFor = 0;
    static QString reason;
    if (answeredFor != ::getpid()) {
        reason = enterNewNamespace();
        answeredFor = ::getpid();
    }
    if (whyNot)
        *whyNot = reason;
    return reason.isEmpty();
}

ScopedMount ScopedMount::tmpfs(const QByteArray& target, const QByteArray& options)
{
    ScopedMount m;
    QString why;
    if (!enterPrivateMountNamespace(&why))
        m.m_error = why;
    else if (::mount("kumoneri-test", target.constData(), "tmpfs", 0, options.constData()) != 0)
        m.m_error = QStringLiteral("cannot mount a tmpfs (%1) at %2: %3")
                        .arg(QString::fromLatin1(options), QFile::decodeName(target), systemText());
    else
        m.m_target = target;
    return m;
}

ScopedMount ScopedMount::bind(const QByteArray& source, const QByteArray& target)
{
    ScopedMount m;
    QString why;
    if (!enterPrivateMountNamespace(&why))
        m.m_error = why;
    else if (::mount(source.constData(), target.constData(), nullptr, MS_BIND, nullptr) != 0)
        m.m_error = QStringLiteral("cannot bind %1 at %2: %3")
                        .arg(QFile::decodeName(source), QFile::decodeName(target), systemText());
    else
        m.m_target = target;
    return m;
}

ScopedMount::ScopedMount(ScopedMount&& other) noexcept
    : m_target(std::exchange(other.m_target, {})), m_error(std::move(other.m_error))
{
}

ScopedMount::~ScopedMount()
{
    if (!m_target.isEmpty())
        ::umount2(m_target.constData(), MNT_DETACH);
}
