// Whether one open folder lies inside another, told by what is on the disk: the device and inode
// of each folder on the way up through "..", never by the texts of their paths. A link on the way
// was resolved when the folder was opened, and a bind mount shows the same device and inode as
// the folder it shows, so both are seen through; no mount table is read.
#pragma once

#include <QByteArray>

#include <sys/types.h>

namespace posix {

// True when the open folder folderFd is the folder with this device and inode, or lies anywhere
// below it. Throws FsError naming displayPath when a folder on the way up cannot be opened.
bool folderIsAtOrBelow(int folderFd, const QByteArray& displayPath, dev_t device, ino_t inode);

} // namespace posix
