// posix/copy: copying a folder tree (bytes, metadata, hard links) and syncing it to the disk.
//
// Copying a folder tree, as `cp -a` would, with byte names and descriptors throughout: a visitor
// on the tree walk. What a copy keeps is FileSystemService::CopyFolderAside's promise, written
// there; beyond it: the copy never descends into the folder it is writing (same device and
// inode), and every entry it makes is new, so a name that exists already in the copy (a
// destination that folds case, say) is never replaced: that entry is left out.
#pragma once

#include "FileSystemService.h"

#include <QByteArray>

namespace posix {

class CopiedEntries;

// Copies the tree below the open folder sourceFd into the open, empty folder destinationFd that
// the caller made. Neither descriptor is moved or closed. When `record` is given, the identity of
// every entry read is added to it (it is sealed before this returns); when `progress` is set, it
// is told the bytes copied so far. An entry the destination cannot hold, or that cannot be read,
// is left out (and out of the record, so that a move leaves it in the source), and metadata the
// destination refuses is not kept: both are told in `shortfall` when it is given. Any other
// failure is thrown, saying on which side it happened, leaving what was copied for the caller
// to remove.
TreeStats copyTreeInto(int sourceFd, const QByteArray& sourceDisplay, int destinationFd,
                       const QByteArray& destinationDisplay, int threads, CopiedEntries* record,
                       const ByteProgress& progress, CopyShortfall* shortfall = nullptr);

} // namespace posix
