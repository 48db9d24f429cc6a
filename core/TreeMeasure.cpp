// Placeholder until the tree walk lands.
#include "TreeMeasure.h"
#include <cerrno>
TreeStats measureTree(const QByteArray& path, int) { throw FsError::fromErrno(ENOSYS, QString::fromUtf8(path)); }
