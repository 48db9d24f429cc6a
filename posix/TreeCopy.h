// Copying a folder tree, as `cp -a` would, with byte names and descriptors throughout: a visitor
// on the tree walk. What a copy keeps is FileSystemService::CopyFolderAside's promise, written
// there; beyond it: owners are kept where allowed, the copy never descends into the folder it is
// writing (same device and inode), and every entry it makes is new, so a name that exists
// already in the copy (a destination that folds case, say) fails the copy.
#pragma once

#include "FileSystemService.h"

#include <QByteArray>

class CopiedEntries;

// Copies the tree below the open folder sourceFd into the open, empty folder destinationFd that
// the caller made. Neither descriptor is moved or closed. When `record` is given, the identity of
// every entry read is added to it (it is sealed before this returns); when `progress` is set, it
// is told the bytes copied so far. On failure throws, leaving what was copied for the caller to
// remove.
TreeStats copyTreeInto(int sourceFd, const QByteArray& sourceDisplay, int destinationFd,
                       const QByteArray& destinationDisplay, int threads, CopiedEntries* record,
                       const ByteProgress& progress);
