// After a move across filesystems: removing from the source what is still as the copy read it,
// a visitor of its own on the tree walk, with one judgement per entry.
//
// For each entry that is no folder:
//  1. Judge its lstat by name (the walk's) against the copy's record (device, inode, size,
//  modification
//     and change times). Not as copied: it stays, and is counted.
//  2. Set it aside: rename it, never replacing, to a hidden name in its own folder (SetAside).
//  3. Judge what was set aside: the same device, inode, type, size, modification time and link
//     count as in step 1 (its change time is the rename's by now). Anything else (a new version
//     renamed over the name between 1 and 2) gets its name back and stays.
//  4. Unlink the hidden name. A save landing on the document's name after step 2 finds the
//     name free and stays beside it.
// A folder is left the same way: set aside, checked to be the folder walked, removed when empty,
// otherwise given its name back. What is given back goes back to its own name when that is free
// and otherwise stays under the hidden name, which the leftovers then name.
//
// A file with several names: once one of its names is gone, the others are judged without the
// change time (which the removal itself moved, and which ntfs-3g moves again later) and with the
// link count that the removals so far leave.
//
// Entries and folders removed by someone else meanwhile are simply gone: they count as nothing.
// So is an entry as copied that another removal holds under its hidden name (two runs moving
// one folder at once): it is that removal's to unlink. A folder that holds nothing but such
// entries is waited for a moment (at most a second in all) before it counts as staying, and
// what was counted is looked at again at the end: only what is still there is said to stay.
//
// Why each entry is set aside rather than the whole source folder once: a folder renamed aside
// keeps saves made by path out of it, but not those of a program whose working folder is inside
// (an editor started from a shell there saves by a relative name), and those would still meet a
// check followed by an unlink; it also makes the folder vanish from where the user looks for the
// whole removal. Setting each entry aside closes the gap for every writer, and a name is missing
// only between its rename and its unlink. It costs a rename and a stat per entry: on the
// benchmark (200,000 files moved from ext4 to tmpfs, a busy machine) the whole move took 0.10 and
// 0.16 of mv's time in two runs, against 0.21 with the check and unlink by name (what the
// folder-aside design costs per entry, plus one rename), and this removal alone 0.17 of
// rm -rf's; the limits are 0.5 and 0.6.
#pragma once

#include "FsErrorPlace.h"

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

// The moments of one entry's removal, for tests that provoke what can happen in between.
enum class RemovalStep {
    Judged,   // step 1 found it as copied; next it is set aside
    SetAside, // step 3 found what was set aside as copied; next it is unlinked
    Removed,  // it is gone
};
using RemovalProbe = std::function<void(RemovalStep, const QByteArray& entryPath)>;

// Removes, with force, what of the folder `name` in parentFd (the open folder folderFd) is still
// as `copied` recorded it, walking folderFd. Nothing is removed when the name no longer leads to
// folderFd (the folder was renamed away, another put in its place). Throws when the system
// refuses a removal (an immutable entry, say); what stayed is where it was.
RemovalLeftovers removeCopiedTree(int parentFd, const QByteArray& name, int folderFd,
                                  const QByteArray& displayPath, const CopiedEntries& copied,
                                  int threads, const RemovalProbe& probe = {});

} // namespace posix
