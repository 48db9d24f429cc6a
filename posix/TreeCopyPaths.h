// Reaching a folder of a tree again by its path below the tree's open top folder, one component
// at a time, so that no path length limits it and no link is followed on the way. Used when a
// tree walk has given up a folder's descriptor and needs the folder once more.
#pragma once

#include "PosixDir.h"

#include <QByteArray>

#include <sys/types.h>

// Opens the folder `relative` ("a/b/c", empty for the top itself) below topFd. flags: O_PATH or
// O_RDONLY, plus extras such as O_NOATIME; O_DIRECTORY, O_NOFOLLOW and O_CLOEXEC are added.
// Returns an invalid descriptor, with errno set, when a component cannot be opened.
UniqueFd openFolderBelow(int topFd, const QByteArray& relative, int flags);

// True when the open folder is the one with this device and inode.
bool isFolder(int fd, dev_t device, ino_t inode);

// Opens the folder above folderFd, or failing that (no search right on folderFd, say) the one at
// `relative` below topFd; either must be the folder with this device and inode, so that a folder
// moved away meanwhile is not mistaken for another. Throws FsError naming displayPath.
UniqueFd reopenFolder(int folderFd, int topFd, const QByteArray& relative, dev_t device,
                      ino_t inode, int flags, const QByteArray& displayPath);
