// Descriptor handling and byte paths for messages, over POSIX calls.
#include "sys/PosixDir.h"

#include "PathBytes.h"
#include "sys/SystemErrors.h"

#include <cerrno>
#include <unistd.h>

namespace posix {

void UniqueFd::reset(int fd)
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = fd;
}

QString displayName(const QByteArray& bytePath)
{
    return PathBytes::decode(bytePath);
}

QByteArray joinBytes(const QByteArray& parent, const QByteArray& name)
{
    if (parent.endsWith('/'))
        return parent + name;
    return parent + '/' + name;
}

void throwFor(int sysErrno, const QString& path)
{
    throw errnoError(sysErrno, path);
}

} // namespace posix
