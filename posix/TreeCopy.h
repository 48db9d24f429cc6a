// Copying a folder tree to a new folder, as `cp -a` would, with byte names throughout.
#pragma once

#include "FileSystemService.h"

#include <QByteArray>

// Claims destination with mkdir (throws AlreadyExists if anything is there) and copies the tree
// below source into it with up to `threads` threads. Keeps: file bytes (holes too), folders,
// symbolic links as links, hard links between files of the tree, FIFOs/sockets/devices recreated
// without opening them, permission bits and modification times (a folder's after its contents).
// Never descends into the destination itself (same device and inode). On any failure removes
// the destination folder it created, with all below it, and throws; the source is never changed.
TreeStats copyTree(const QByteArray& source, const QByteArray& destination, int threads);
