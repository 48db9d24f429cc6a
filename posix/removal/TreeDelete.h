// Removing a folder tree this program made (the hidden copy of a failed copy) by byte names,
// through descriptors: a visitor on the tree walk.
//
// A symbolic link is only ever unlinked (its target is never touched), no path length limits the
// removal, and it never enters another mounted filesystem: a folder whose mount differs from the
// top's is a mount point, and deleting into it would destroy data that was never part of this
// tree. Folders without write or search permission are opened up first so that their contents
// can go. The first failure stops the removal and is thrown, naming the entry; what could be
// removed before it is gone.
//
// Everything is removed here. Removing only what a copy read is CopiedRemoval's.
#pragma once

#include <QByteArray>

namespace posix {

// Removes, with force, the open folder folderFd, which this program made as `name` in the open
// folder parentFd. The walk works on folderFd alone, never on the name looked up again; at the
// end the name is removed only while it is still this folder (one renamed onto it meanwhile
// stays whole, and the removal then fails with NotFound).
void removeOwnOpenTree(int parentFd, const QByteArray& name, int folderFd,
                       const QByteArray& displayPath, int threads);

} // namespace posix
