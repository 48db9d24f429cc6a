// One answer per process: the first call decides, later calls give the same folder.
#include "OtherFilesystem.h"

#include "MountNamespace.h"
#include "TempTree.h"
#include "TestPaths.h"

#include <QDir>

#include <optional>

#include <sys/stat.h>
#include <unistd.h>

namespace {

struct Answer
{
    // Declared in this order so that the tmpfs is detached before its mount point goes.
    std::optional<TempTree> mountPoint;
    std::optional<ScopedMount> mount;
    QString base;
    QString missing;
};

bool otherWritableFilesystem(const QString& folder)
{
    struct stat temporary, other;
    return ::stat(bytesOf(QDir::tempPath()).constData(), &temporary) == 0 &&
           ::stat(bytesOf(folder).constData(), &other) == 0 && temporary.st_dev != other.st_dev &&
           ::access(bytesOf(folder).constData(), W_OK) == 0;
}

// Found once, at the first call; held until the process ends.
Answer& answer()
{
    static Answer found;
    static bool looked = false;
    if (looked)
        return found;
    looked = true;
    found.mountPoint.emplace();
    ScopedMount tmpfs = ScopedMount::tmpfs(bytesOf(found.mountPoint->root()), "size=1g");
    if (tmpfs.ok()) {
        found.mount.emplace(std::move(tmpfs));
        found.base = found.mountPoint->root();
        return found;
    }
    found.mountPoint.reset();
    if (otherWritableFilesystem(QStringLiteral("/dev/shm")))
        found.base = QStringLiteral("/dev/shm");
    else
        found.missing = QStringLiteral("no other filesystem: %1, and /dev/shm is not another "
                                       "writable filesystem here")
                            .arg(tmpfs.error());
    return found;
}

} // namespace

QString otherFilesystemBase()
{
    return answer().base;
}

QString otherFilesystemMissing()
{
    return answer().missing;
}
