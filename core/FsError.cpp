// An FsError and its words; the codes for errno values are made in posix/ (SystemErrors).
#include "FsError.h"

#include "PathBytes.h"

FsError::FsError(int code, int sysErrno, QString message, QString path)
    : m_code(code), m_errno(sysErrno), m_message(std::move(message)), m_path(std::move(path))
{
    m_what = describe().toUtf8();
}

QString FsError::describe() const
{
    if (m_path.isEmpty())
        return m_message;
    return PathBytes::shown(m_path) + QStringLiteral(": ") + m_message;
}
