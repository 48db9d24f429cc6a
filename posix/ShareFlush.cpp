// Telling a mount whose flush does not reach its server by the mount's type.
#include "ShareFlush.h"

#include <QFile>
#include <QList>

#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace posix {

namespace ShareFlush {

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
    return type != "fuse.smbnetfs";
}

bool flushReachesStorage(int fd)
{
    struct stat st;
    if (::fstat(fd, &st) < 0)
        return true;
    QFile mountinfo(QStringLiteral("/proc/self/mountinfo"));
    if (!mountinfo.open(QIODevice::ReadOnly))
        return true;
    return typeFlushes(mountTypeOf(mountinfo.readAll(), st.st_dev));
}

} // namespace ShareFlush

} // namespace posix
