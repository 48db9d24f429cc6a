// Placeholder until the tree removal lands.
#include "TreeDelete.h"
#include "FsError.h"
#include <cerrno>
void removeTree(const QByteArray& path, bool) { throw FsError::fromErrno(ENOSYS, QString::fromUtf8(path)); }
