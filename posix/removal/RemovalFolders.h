// How a removal gets at the folders it empties: a folder its owner may not read, search or
// change is opened up first, and no folder on another mounted filesystem is ever entered (a
// mount point inside the tree holds data that was never part of it). Shared by the removal of a
// copy of our own and the removal of what a copy read.
#pragma once

#include "FsErrorPlace.h"
#include "sys/UniqueFd.h"

#include <QByteArray>

#include <cstdint>
#include <functional>

#include <sys/types.h>

namespace posix {

// Which mounted filesystem a folder lies on: the mount id where the kernel reports one (it tells
// bind mounts of one filesystem apart), and the device number always.
struct MountKey
{
    std::uint64_t mountId = 0;
    bool hasMountId = false;
    dev_t device = 0;

    bool sameMountAs(const MountKey& other) const;
};

// The mount of the open folder fd; throws naming displayPath.
MountKey mountOf(int fd, const QByteArray& displayPath);

// Opens the folder `name` in parentFd for listing, without following a link; a folder its owner
// may not read or search is opened up first. Returns -1 with errno set.
int openFolderForRemoval(int parentFd, const QByteArray& name);

// Checks that the open folder lies on `top`'s filesystem (EXDEV otherwise) and gives its owner
// full rights on it so that its entries can go. where() is its place, for an error.
void prepareFolderForRemoval(int fd, mode_t mode, const MountKey& top,
                             const std::function<FsErrorPlacePtr()>& where);

// A descriptor of its own for the open folder folderFd (never its name looked up again), ready
// for a walk: it must lie on parentFd's filesystem (a mount point cannot be removed, and emptying
// it first would delete a whole filesystem only to fail at the end: EBUSY), and it is opened up
// as above. topMount receives its mount.
UniqueFd openTopForRemoval(int folderFd, int parentFd, const QByteArray& displayPath,
                           MountKey& topMount);

} // namespace posix
