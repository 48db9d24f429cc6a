// Measuring a folder tree: the total apparent size of its files and how many entries it has.
//
// What the size counts: st_size of every regular file below the folder, each name of a
// hard-linked file counted in full (as a listing shows it, and as the copy recreates it);
// symbolic links are never followed and add nothing; folders, FIFOs, sockets and devices add
// nothing. This is the sum `find DIR -type f -printf '%s\n'` gives, not what `du` reports.
#pragma once

#include "FileSystemService.h"

#include <QByteArray>

#include <vector>

namespace posix {

// Walks the tree below the open folder folderFd (which is not moved or closed) with up to
// `threads` threads (at least 1). Throws FsError naming the first entry that could not be read
// (displayPath standing for folderFd): a partial sum is never returned. Entries whose names
// isLeftOut tells (those a removal set aside and left: SetAside::isHiddenName) count as nothing,
// as the copy leaves them out; their paths below folderFd go into leftOut when it is given.
TreeStats measureTreeAt(int folderFd, const QByteArray& displayPath, int threads,
                        bool (*isLeftOut)(const QByteArray& name),
                        std::vector<QByteArray>* leftOut = nullptr);

} // namespace posix
