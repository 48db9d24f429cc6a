// Removing a folder tree by byte names, through descriptors: a visitor on the tree walk.
//
// A symbolic link is only ever unlinked (its target is never touched), no path length limits the
// removal, and it never enters another mounted filesystem: a folder whose mount differs from the
// top's is a mount point, and deleting into it would destroy data that was never part of this
// tree. With force, folders without write or search permission are opened up first so that their
// contents can go. The first failure stops the removal and is thrown, naming the entry; what
// could be removed before it is gone.
#pragma once

#include <QByteArray>

#include <cstdint>

#include <sys/types.h>

class CopiedEntries;

// Removes the folder at path and everything below it with up to `threads` threads.
void removeTree(const QByteArray& path, bool force, int threads = 1);

// Removes the folder `name` in the open folder parentFd, with force, but only while that name is
// still the folder with this device and inode (a folder put in its place is left alone). For
// taking away a folder this program made.
void removeOwnTree(int parentFd, const QByteArray& name, dev_t device, ino_t inode,
                   const QByteArray& displayPath, int threads);

// Removes, with force, everything below the open folder folderFd, which this program made as
// `name` in parentFd, and then the folder by that name (which only an empty folder lets go). The
// walk goes through the descriptor that was checked, never through the name looked up again.
void removeOwnOpenTree(int parentFd, const QByteArray& name, int folderFd,
                       const QByteArray& displayPath, int threads);

// What a removal of copied entries left in place.
struct RemovalLeftovers
{
    std::uint64_t entries = 0; // entries that stayed because they were not as copied
    QByteArray firstPath;      // the first of them, for the message
};

// After a copy: removes, with force, what of the folder `name` in parentFd (the open folder
// folderFd, which the name must still be) is still as `copied` recorded it. An entry added,
// grown, replaced or renamed in since stays, and so does every folder that is not empty then.
// Throws when the system refuses a removal (an immutable entry, say).
RemovalLeftovers removeCopiedTree(int parentFd, const QByteArray& name, int folderFd,
                                  const QByteArray& displayPath, const CopiedEntries& copied,
                                  int threads);
