// The hidden folders a copy is made in before it gets its real name, and the clean-up of those
// that a killed run or a power cut left behind.
//
// A copy's folder is ".name.kumoneri-partial-XXXXXX". While a run fills it, the run holds an
// exclusive flock on it. Its last six characters are a check code of where it was made and
// what it is (the destination's device and inode, its own inode, and the rest of its name): the
// folder takes that name only once it is locked. So a folder is one of ours, left behind, only
// when its code fits it where it stands and nobody holds its lock. A folder of the user's that
// carries the mark (a copy of a leftover, one moved in from elsewhere, or any folder named so)
// has another inode or another parent than its code says, and is never taken for a leftover; a
// copy that another run is still filling is locked.
#pragma once

#include <QByteArray>
#include <QList>

#include <sys/types.h>

namespace posix {

namespace PartialFolders {

// The part of a hidden copy's name that says what it is.
extern const QByteArray mark;

// The hidden name a folder of ours takes in the folder (device, parentInode) once it is locked:
// `stem` (".name.kumoneri-partial-") followed by its check code.
QByteArray lockedName(const QByteArray& stem, dev_t device, ino_t parentInode, ino_t ownInode);

// True when `name` is what lockedName gives for a folder with this inode in that folder.
bool isLockedName(const QByteArray& name, dev_t device, ino_t parentInode, ino_t ownInode);

// A folder's identity, to keep out of a clean-up.
struct Identity
{
    dev_t device = 0;
    ino_t inode = 0;
};

// Removes from the open folder folderFd every hidden copy of ours that no live run holds, each
// through the descriptor it was checked and locked on; `keep` (the run's own sources) are never
// touched, whatever their names. A leftover that cannot be removed stays as it is; nothing is
// thrown.
void removeLeftovers(int folderFd, const QByteArray& displayPath, const QList<Identity>& keep,
                     int threads) noexcept;

} // namespace PartialFolders

} // namespace posix
