// Private tmpfs mounts for tests.
#include "ScopedTmpfs.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

namespace {

QString errnoText(const char* what)
{
    return QString::fromLatin1(what) + QStringLiteral(": ") +
           QString::fromLocal8Bit(strerror(errno));
}

} // namespace

bool ScopedTmpfs::enterPrivateMountNamespace(QString* why)
{
    static QString failure;
    // The initializer of a static local runs once, even with several threads calling, so the first
    // outcome and its reason stand for later calls.
    static const bool entered = [] {
        if (geteuid() != 0) {
            failure = QStringLiteral("not running as root");
            return false;
        }
        if (unshare(CLONE_NEWNS) != 0) {
            failure = errnoText("unshare(CLONE_NEWNS)");
            return false;
        }
        // A new namespace may still share propagation with the old one; without this step a tmpfs
        // mounted here could appear outside too.
        if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            failure = errnoText("mount --make-rprivate /");
            return false;
        }
        return true;
    }();
    if (why)
        *why = failure;
    return entered;
}

ScopedTmpfs::ScopedTmpfs(const QString& options)
{
    if (!m_dir.isValid()) {
        m_why = QStringLiteral("no temporary folder");
        return;
    }
    // On success this leaves m_why empty.
    if (!enterPrivateMountNamespace(&m_why))
        return;
    const QByteArray target = QFile::encodeName(m_dir.path());
    if (mount("none", target.constData(), "tmpfs", 0, options.toLatin1().constData()) != 0) {
        m_why = errnoText("mount -t tmpfs");
        return;
    }
    m_mounted = true;
}

ScopedTmpfs::~ScopedTmpfs()
{
    // This body runs before m_dir is destroyed, so the mount point is free again when its folder
    // is removed. MNT_DETACH works even while files in the tmpfs are still open.
    if (m_mounted)
        umount2(QFile::encodeName(m_dir.path()).constData(), MNT_DETACH);
}
