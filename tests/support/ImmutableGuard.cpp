// Sets and clears the attribute with the ioctls that chattr uses.
#include "ImmutableGuard.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <utility>

namespace {

int flagOf(ImmutableGuard::Attribute attribute)
{
    return attribute == ImmutableGuard::Immutable ? FS_IMMUTABLE_FL : FS_APPEND_FL;
}

// Turns the flag on or off. Returns 0 or the errno of the failing call; *wasOn tells whether
// the flag was set before.
int changeFlag(const QByteArray& path, int flag, bool on, bool* wasOn = nullptr)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return errno;
    int result = 0;
    int flags = 0; // the kernel reads and writes an int, whatever the ioctl's declared type
    if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) {
        result = errno;
    } else {
        if (wasOn)
            *wasOn = (flags & flag) != 0;
        flags = on ? (flags | flag) : (flags & ~flag);
        if (::ioctl(fd, FS_IOC_SETFLAGS, &flags) != 0)
            result = errno;
    }
    ::close(fd);
    return result;
}

} // namespace

ImmutableGuard::ImmutableGuard(QByteArray path, Attribute attribute)
    : m_path(std::move(path)), m_attribute(attribute)
{
    bool wasOn = false;
    const int error = changeFlag(m_path, flagOf(attribute), true, &wasOn);
    if (error != 0) {
        m_error = QStringLiteral("cannot set chattr +%1 on %2: %3")
                      .arg(QLatin1Char(attribute == Immutable ? 'i' : 'a'))
                      .arg(QFile::decodeName(m_path), QString::fromLocal8Bit(std::strerror(error)));
        return;
    }
    m_setHere = !wasOn;
}

ImmutableGuard::~ImmutableGuard()
{
    if (m_setHere && changeFlag(m_path, flagOf(m_attribute), false) != 0)
        qWarning("cannot clear the attribute of %s again", m_path.constData());
}
