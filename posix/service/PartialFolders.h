// The hidden folders a copy is made in before it gets its real name, and the clean-up of those
// that a killed run or a power cut left behind.
//
// A copy's folder is ".name.kumoneri-partial-XXXXXXYYYYYY": six random characters, then six of
// a check code of where it stands and what it is (the destination's device and inode, the rest
// of its name and the random part). The folder is made under that name, and locked (flock) by
// the run that fills it before anything is written into it. So a folder is one of ours, left
// behind, only when its code fits the folder it stands in and nobody holds its lock. A folder of
// the user's that carries the mark (one named so by hand, a leftover moved or copied in from
// another folder, a copy published under such a name) has another parent or another name than
// its code says, and is never taken for a leftover; a copy that another run is still filling is
// locked. A leftover put back where it was (from a backup, say) is one of ours again and goes;
// one whose destination folder itself was made anew (restored whole) stands in another folder
// than its code says, and stays.
//
// Folders of the older form ".name.kumoneri-partial-XXXXXX", whose code is of their own inode,
// are still told apart the same way.
#pragma once

#include <QByteArray>

#include <functional>
#include <vector>

#include <sys/types.h>

namespace posix {

namespace PartialFolders {

// The part of a hidden copy's name that says what it is.
extern const QByteArray mark;

// A new hidden name for a copy made in the folder (device, folderInode): `stem`
// (".name.kumoneri-partial-") followed by a random part and its check code.
QByteArray newName(const QByteArray& stem, dev_t device, ino_t folderInode);
// A name of the same form whose code does not fit there: for a copy that cannot be locked,
// which no clean-up may then take for a leftover.
QByteArray unmarkedName(const QByteArray& stem, dev_t device, ino_t folderInode);

// True when `name` is a hidden copy's name that fits the folder (device, folderInode), for the
// folder with the inode ownInode in it.
bool isOurName(const QByteArray& name, dev_t device, ino_t folderInode, ino_t ownInode);

// Called with a leftover's name just before its lock is tried, for tests that provoke what can
// happen meanwhile.
using BeforeLock = std::function<void(const QByteArray& name)>;

// Removes from the open folder folderFd every hidden copy of ours that no live run holds, each
// through the descriptor it was checked and locked on, and only while its name still leads to
// that folder once it is locked. A leftover that is one of `keep` (the byte paths of the run's
// sources, as dropped and as they lead), or that holds one of them or the destination itself,
// is never touched. A leftover that cannot be removed stays as it is; nothing is thrown.
void removeLeftovers(int folderFd, const QByteArray& displayPath,
                     const std::vector<QByteArray>& keep, int threads,
                     const BeforeLock& beforeLock = {}) noexcept;

} // namespace PartialFolders

} // namespace posix
