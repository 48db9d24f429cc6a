// Places of errors given by the system's bytes: a path, or a name in a folder given by its path.
// The bytes are kept as they are and become text (PathBytes) only when the error's path is asked
// for. Building a place leaves errno as it was, so that it can be built in the arguments of the
// call that throws with errno.
#pragma once

#include "FsErrorPlace.h"

#include <QByteArray>

namespace posix {

// The byte path `path`.
FsErrorPlacePtr placeOf(const QByteArray& path);
// The name `name` in the folder at the byte path `folder` ("folder/name"; no doubled separator
// after the root).
FsErrorPlacePtr placeOf(const QByteArray& folder, const QByteArray& name);

} // namespace posix
