// errno to FsError: the codes callers compare, and strerror_r's text for the words.
#include "sys/SystemErrors.h"

#include <cerrno>
#include <cstring>

namespace posix {

int codeForErrno(int sysErrno)
{
    switch (sysErrno) {
    case EACCES:
    case EPERM:
    case EROFS:
        return FsError::PermissionDenied;
    case ENOENT:
        return FsError::NotFound;
    case EEXIST:
    case ENOTEMPTY:
        return FsError::AlreadyExists;
    case ENOSPC:
    case EDQUOT:
        return FsError::DiskFull;
    case EXDEV:
        return FsError::CrossDevice;
    case ENAMETOOLONG:
        return FsError::NameTooLong;
    default:
        return 1000 + sysErrno;
    }
}

QString systemMessage(int sysErrno)
{
    // The GNU strerror_r returns a pointer that may or may not be the buffer; both are valid.
    char buffer[256];
    const char* text = strerror_r(sysErrno, buffer, sizeof buffer);
    return QString::fromLocal8Bit(text);
}

FsError errnoError(int sysErrno, const QString& path)
{
    return FsError(codeForErrno(sysErrno), sysErrno, systemMessage(sysErrno), path);
}

FsError errnoError(int sysErrno, FsErrorPlacePtr place, FsError::Side side)
{
    return FsError(codeForErrno(sysErrno), sysErrno, systemMessage(sysErrno), std::move(place))
        .onSide(side);
}

void throwFor(int sysErrno, const QString& path)
{
    throw errnoError(sysErrno, path);
}

void throwAt(int sysErrno, FsErrorPlacePtr place, FsError::Side side)
{
    throw errnoError(sysErrno, std::move(place), side);
}

void throwAt(FsErrorPlacePtr place, FsError::Side side)
{
    throw errnoError(errno, std::move(place), side);
}

} // namespace posix
