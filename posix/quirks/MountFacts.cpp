// Telling by a mount's type whether its flush reaches its server and its link counts are true.
#include "quirks/MountFacts.h"

#include "quirks/FilesystemQuirks.h"

#include <QFile>
#include <QList>

#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace posix {

namespace MountFacts {

QByteArray mountTypeOf(const QByteArray& mountinfo, dev_t device)
{
    // "36 35 98:0 /mnt1 /mnt2 rw,noatime master:1 - ext3 /dev/root rw,errors=continue": the
    // third field is the device as major:minor; after the optional fields, a lone "-", then
    // the type.
    const QByteArray wanted =
        QByteArray::number(major(device)) + ':' + QByteArray::number(minor(device));
    for (const QByteArray& line : mountinfo.split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() < 3 || fields.at(2) != wanted)
            continue;
        const qsizetype dash = fields.indexOf(QByteArrayLiteral("-"), 3);
        if (dash > 0 && dash + 1 < fields.size())
            return fields.at(dash + 1);
    }
    return {};
}

bool typeFlushes(const QByteArray& type)
{
    return (FilesystemQuirks::traitsOfMountType(type) & FilesystemQuirks::FsyncNotPassedOn) == 0;
}

namespace {

// The type of the mount of an open folder, empty when it cannot be told.
QByteArray mountTypeOfFolder(int fd)
{
    struct stat st;
    if (::fstat(fd, &st) < 0)
        return {};
    QFile mountinfo(QStringLiteral("/proc/self/mountinfo"));
    if (!mountinfo.open(QIODevice::ReadOnly))
        return {};
    return mountTypeOf(mountinfo.readAll(), st.st_dev);
}

} // namespace

bool flushReachesStorage(int fd)
{
    return typeFlushes(mountTypeOfFolder(fd));
}

bool typeShowsLinkCounts(const QByteArray& type)
{
    return (FilesystemQuirks::traitsOfMountType(type) & FilesystemQuirks::LinkCountsNotShown) == 0;
}

bool linkCountsShown(int fd)
{
    return typeShowsLinkCounts(mountTypeOfFolder(fd));
}

} // namespace MountFacts

} // namespace posix
