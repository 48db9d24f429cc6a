// An FsError and its words; the codes for errno values are made in posix/ (SystemErrors).
#include "FsError.h"

#include "PathBytes.h"

#include <mutex>

// What the copies of one error share: nothing in it changes once made, except the text of
// what(), which call_once makes exactly once whichever copy on whichever thread asks first.
struct FsError::Shared
{
    QString message;
    FsErrorPlacePtr place;
    std::once_flag whatMade;
    QByteArray whatText;
};

FsError::FsError(int code, int sysErrno, QString message, QString path)
    : FsError(code, sysErrno, std::move(message),
              path.isEmpty() ? FsErrorPlacePtr() : textPlace(std::move(path)))
{
}

FsError::FsError(int code, int sysErrno, QString message, FsErrorPlacePtr place)
    : m_code(code), m_errno(sysErrno), m_shared(std::make_shared<Shared>())
{
    m_shared->message = std::move(message);
    m_shared->place = std::move(place);
}

const QString& FsError::message() const noexcept
{
    return m_shared->message;
}

const FsErrorPlacePtr& FsError::place() const noexcept
{
    return m_shared->place;
}

QString FsError::path() const
{
    return m_shared->place ? m_shared->place->path() : QString();
}

QString FsError::describe() const
{
    const QString where = path();
    if (where.isEmpty())
        return m_shared->message;
    return PathBytes::shown(where) + QStringLiteral(": ") + m_shared->message;
}

const char* FsError::what() const noexcept
{
    try {
        std::call_once(m_shared->whatMade, [this] { m_shared->whatText = describe().toUtf8(); });
    } catch (...) {
        // Out of memory for the words: a text that needs none.
        return "file system error";
    }
    return m_shared->whatText.constData();
}
