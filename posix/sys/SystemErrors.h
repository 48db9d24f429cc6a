// posix/sys: owned descriptors, byte paths, places of errors, and the system's errors.
//
// The service's errors from the system's: the FsError code for an errno value, the system's own
// text for it in the user's locale, and the FsError of a failed call. The one place that maps
// errno, so the organizing core never needs a system header.
#pragma once

#include "FsError.h"

#include <QString>

namespace posix {

// The code for the errno: FsError's classic numbers where one exists, else 1000 + errno.
int codeForErrno(int sysErrno);
// strerror's text for the errno, in the user's locale.
QString systemMessage(int sysErrno);
// The FsError of a system call that failed with sysErrno at path.
FsError errnoError(int sysErrno, const QString& path);
// The same at a place, whose path is made only when it is asked for, on `side` of a copy.
FsError errnoError(int sysErrno, FsErrorPlacePtr place,
                   FsError::Side side = FsError::Side::Unknown);
// Throws errnoError(sysErrno, path) for a path given as text. Byte paths and the folders of a
// walk are places of their own (BytePlaces.h, WalkPlace.h, throwAt).
[[noreturn]] void throwFor(int sysErrno, const QString& path);
// Throws errnoError(sysErrno, place, side).
[[noreturn]] void throwAt(int sysErrno, FsErrorPlacePtr place,
                          FsError::Side side = FsError::Side::Unknown);
// The same with errno, which the places of BytePlaces.h and WalkPlace.h leave as it was.
[[noreturn]] void throwAt(FsErrorPlacePtr place, FsError::Side side = FsError::Side::Unknown);

} // namespace posix
