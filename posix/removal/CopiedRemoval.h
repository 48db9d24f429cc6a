// posix/removal: removing folder trees; the record of what a copy read, and the removal of a
// moved source by it, entry by entry.
//
// After a move across filesystems: removing from the source what is still as the copy read it,
// a visitor of its own on the tree walk that runs each entry through the states of
// RemovalStates.h (their picture is there).
//
// An entry that is no folder is judged by its lstat (the walk's) against the copy's record:
// device, inode, size, modification and change times. As copied, it is set aside: renamed, never
// replacing, to a hidden name in its own folder (SetAside). What the hidden name then holds must
// have the same device, inode, type, size, modification time and link count (its change time is
// the rename's by now); anything else (a new version renamed over the name in between) gets its
// name back and stays. Only then is the hidden name unlinked: a save landing on the document's
// name after the rename finds the name free and stays beside it. A folder goes the same way once
// the walk has emptied it: set aside, checked to be the folder walked, removed when empty.
//
// A file with several names: once one of its names is gone, the others are judged without the
// change time (which the removal itself moved, and which ntfs-3g moves again later) and with the
// link count that the removals so far leave.
//
// A folder that holds nothing but entries another removal set aside (two runs moving one folder
// at once) is waited for a moment (at most a second in all) before it counts as staying, and
// what was counted is looked at again at the end: only what is still there is said to stay.
//
// Each entry is set aside, rather than the whole source folder once, because a folder renamed
// aside keeps out saves made by path but not those of a program working inside it (an editor
// started from a shell there saves by a relative name); it would also make the whole source
// vanish from where the user looks while it is removed. A name is missing only between its
// rename and its unlink.
#pragma once

#include "FsErrorPlace.h"
#include "removal/RemovalStates.h"

#include <QByteArray>

#include <cstdint>
#include <functional>

namespace posix {

class CopiedEntries;

// What a removal of copied entries left in place.
struct RemovalLeftovers
{
    std::uint64_t entries = 0; // entries that stayed because they were not as copied
    FsErrorPlacePtr first;     // where the first of them is, for the message

    // Its path as bytes (empty when none stayed).
    QByteArray firstPath() const;
};

// Told of each state an entry enters (with the entry's display path), for tests that provoke
// what can happen in between.
using RemovalProbe = std::function<void(RemovalState, const QByteArray& entryPath)>;

// Removes, with force, what of the folder `name` in parentFd (the open folder folderFd) is still
// as `copied` recorded it, walking folderFd. Nothing is removed when the name no longer leads to
// folderFd (the folder was renamed away, another put in its place). Throws when the system
// refuses a removal (an immutable entry, say); what stayed is where it was.
RemovalLeftovers removeCopiedTree(int parentFd, const QByteArray& name, int folderFd,
                                  const QByteArray& displayPath, const CopiedEntries& copied,
                                  int threads, const RemovalProbe& probe = {});

} // namespace posix
