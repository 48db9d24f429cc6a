// Making a copied tree durable: with syncfs where the filesystem forwards it to its storage, and
// otherwise (FUSE and network filesystems, which take syncfs as done without telling their
// server) with an fsync of every file and folder of the tree, which they do forward.
#pragma once

#include <QByteArray>

namespace posix {

namespace TreeSync {

// True when syncfs on this open folder's filesystem reaches the storage: false for FUSE, NFS,
// SMB/CIFS, 9p and Ceph, told by statfs's f_type (the rows of FilesystemQuirks).
bool syncfsReachesStorage(int fd);

// fsync(fd), asked again when a signal interrupted it (a FUSE or network filesystem answers
// EINTR then, with nothing made durable), a few times at most so that a steady stream of
// signals cannot hold the run; otherwise as fsync: 0, or -1 with errno set.
int fsyncAskingAgainWhenInterrupted(int fd);

// Makes everything below the open folder, and the folder itself, durable: syncfs where that
// reaches the storage, else an fsync of each file and folder on up to `threads` threads. Throws
// FsError naming the entry whose data could not be made durable.
void makeDurable(int fd, const QByteArray& displayPath, int threads);

} // namespace TreeSync

} // namespace posix
