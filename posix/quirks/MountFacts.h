// What a mount's type tells about how far its answers can be trusted, by the mount-type rows of
// FilesystemQuirks. smbnetfs (a FUSE client of SMB shares) answers every fsync at once without
// passing it on to the server, so nothing a client can do makes a copy there durable; sshfs shows
// every file with one link, so a hard link made there cannot be seen. statfs cannot tell such
// mounts apart (all are FUSE); the mount's type in /proc/self/mountinfo ("fuse.smbnetfs",
// "fuse.sshfs") can.
#pragma once

#include <QByteArray>

#include <sys/types.h>

namespace posix {

namespace MountFacts {

// The type of the mount with this device number in a mountinfo text ("ext4", "fuse.sshfs"),
// empty when no line has it.
QByteArray mountTypeOf(const QByteArray& mountinfo, dev_t device);

// Whether a mount of this type passes a file's fsync on to its storage: false for the
// filesystems known to answer it without doing so (FilesystemQuirks::FsyncNotPassedOn).
bool typeFlushes(const QByteArray& type);

// The same for the mount of an open folder, by this process's mountinfo; true when it cannot
// be told.
bool flushReachesStorage(int fd);

// Whether a mount of this type shows a file's true link count
// (FilesystemQuirks::LinkCountsNotShown).
bool typeShowsLinkCounts(const QByteArray& type);
// The same for the mount of an open folder; true when it cannot be told.
bool linkCountsShown(int fd);

} // namespace MountFacts

} // namespace posix
