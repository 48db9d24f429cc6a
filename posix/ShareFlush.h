// Whether a file's fsync on a mount reaches the storage behind it. smbnetfs (a FUSE client of
// SMB shares) answers every fsync at once without passing it on to the server, so nothing a
// client can do makes a copy there durable. statfs cannot tell it from sshfs (both are FUSE);
// the mount's type in /proc/self/mountinfo ("fuse.smbnetfs") can.
#pragma once

#include <QByteArray>

#include <sys/types.h>

namespace posix {

namespace ShareFlush {

// The type of the mount with this device number in a mountinfo text ("ext4", "fuse.sshfs"),
// empty when no line has it.
QByteArray mountTypeOf(const QByteArray& mountinfo, dev_t device);

// Whether a mount of this type passes a file's fsync on to its storage: false for the
// filesystems known to answer it without doing so.
bool typeFlushes(const QByteArray& type);

// The same for the mount of an open folder, by this process's mountinfo; true when it cannot
// be told.
bool flushReachesStorage(int fd);

} // namespace ShareFlush

} // namespace posix
