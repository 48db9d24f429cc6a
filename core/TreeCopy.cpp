// Placeholder until the tree copy lands.
#include "TreeCopy.h"
#include <cerrno>
TreeStats copyTree(const QByteArray& source, const QByteArray&, int) { throw FsError::fromErrno(ENOSYS, QString::fromUtf8(source)); }
