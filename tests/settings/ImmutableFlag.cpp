// Sets and clears the immutable attribute with the same ioctl that chattr uses.
#include "ImmutableFlag.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// Changes the attribute; returns 0 or the errno of the failing call.
int changeImmutable(const QString& path, bool on)
{
    const int fd = open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno;
    int result = 0;
    int flags = 0;
    if (ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) {
        result = errno;
    } else {
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        if (ioctl(fd, FS_IOC_SETFLAGS, &flags) != 0)
            result = errno;
    }
    close(fd);
    return result;
}

} // namespace

ImmutableFlag::ImmutableFlag(const QString& path) : m_path(path)
{
    const int error = changeImmutable(path, true);
    m_set = error == 0;
    if (!m_set)
        m_why = path + QStringLiteral(": ") + QString::fromLocal8Bit(strerror(error));
}

ImmutableFlag::~ImmutableFlag()
{
    if (m_set)
        changeImmutable(m_path, false);
}
