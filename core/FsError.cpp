// Maps errno values to the service's codes and to the system's own message text.
#include "FsError.h"

#include "PathBytes.h"

#include <cerrno>
#include <cstring>

FsError::FsError(int code, int sysErrno, QString message, QString path)
    : m_code(code), m_errno(sysErrno), m_message(std::move(message)), m_path(std::move(path))
{
    m_what = describe().toUtf8();
}

int FsError::codeForErrno(int sysErrno)
{
    switch (sysErrno) {
    case EACCES:
    case EPERM:
    case EROFS:
        return PermissionDenied;
    case ENOENT:
        return NotFound;
    case EEXIST:
    case ENOTEMPTY:
        return AlreadyExists;
    case ENOSPC:
    case EDQUOT:
        return DiskFull;
    case EXDEV:
        return CrossDevice;
    default:
        return 1000 + sysErrno;
    }
}

QString FsError::systemMessage(int sysErrno)
{
    // The GNU strerror_r returns a pointer that may or may not be the buffer; both are valid.
    char buffer[256];
    const char* text = strerror_r(sysErrno, buffer, sizeof buffer);
    return QString::fromLocal8Bit(text);
}

FsError FsError::fromErrno(int sysErrno, const QString& path)
{
    return FsError(codeForErrno(sysErrno), sysErrno, systemMessage(sysErrno), path);
}

QString FsError::describe() const
{
    if (m_path.isEmpty())
        return m_message;
    return PathBytes::shown(m_path) + QStringLiteral(": ") + m_message;
}
