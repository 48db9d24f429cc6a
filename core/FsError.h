// The one error type of the file system service: a numeric code, the system's error number and
// its own text for the cause, where it happened, and which side of a copy it happened on. Code 70
// is "permission denied"; callers that must tell it apart compare codes, and only the edge that
// talks to the user turns an error into words.
//
// An error is copied and thrown again across threads; the copies share where it happened (an
// FsErrorPlace, immutable) and the text of what(), which is made once, when it is first asked for.
#pragma once

#include "FsErrorPlace.h"

#include <QByteArray>
#include <QString>

#include <exception>
#include <memory>

class FsError : public std::exception
{
public:
    // Codes follow the classic runtime's numbering where one exists, so that a caller written
    // against "70 = permission denied" keeps working; any other errno gets 1000 + errno.
    enum Code : int {
        NotFound = 53,            // ENOENT
        AlreadyExists = 58,       // EEXIST, ENOTEMPTY on a target
        DiskFull = 61,            // ENOSPC, EDQUOT
        PastEndOfFile = 62,       // ReadLine with no line left
        PermissionDenied = 70,    // EACCES, EPERM, EROFS
        CrossDevice = 74,         // EXDEV: a rename cannot cross filesystems
        NameTooLong = 75,         // ENAMETOOLONG: a name longer than the filesystem holds
        ServiceUnavailable = 429, // the service itself could not be created
    };

    // Which side of a copy an error happened on: reading the source, or writing the destination.
    // A failed read must never be reported as a failed write, and the other way round.
    enum class Side { Unknown, Source, Destination };

    // sysErrno: the system's error number behind it (0 for none); message: the system's text
    // for it. The service makes both from errno (posix/sys/SystemErrors.h). path: the path as text,
    // for an error that happened at a path given as one.
    FsError(int code, int sysErrno, QString message, QString path = {});
    // The same for an error whose path is made from `place` when it is asked for (null: none).
    FsError(int code, int sysErrno, QString message, FsErrorPlacePtr place);
    // Copies share what they were made with; a move is a copy, so that no error is ever left
    // without it.
    FsError(const FsError&) = default;
    FsError& operator=(const FsError&) = default;

    int code() const noexcept { return m_code; }
    int sysErrno() const noexcept { return m_errno; }
    // The system's text for the cause, without the path.
    const QString& message() const noexcept;
    // The path exactly, bytes that are not UTF-8 escaped as PathBytes does; made from the place
    // on each call.
    QString path() const;
    // Where it happened; null when no place is known.
    const FsErrorPlacePtr& place() const noexcept;
    Side side() const noexcept { return m_side; }
    // This error, said to have happened on `side`.
    FsError& onSide(Side side) noexcept
    {
        m_side = side;
        return *this;
    }
    // "path: message", or the message alone when no path is known; the path as people read it,
    // with U+FFFD for bytes that are not UTF-8.
    QString describe() const;

    // describe() in UTF-8, made on the first call and kept for every copy of the error.
    const char* what() const noexcept override;

private:
    struct Shared;
    int m_code;
    int m_errno;
    Side m_side = Side::Unknown;
    std::shared_ptr<Shared> m_shared;
};
