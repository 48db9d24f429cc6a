// A copy of a folder made under a temporary name inside the destination folder, a hidden name
// that says what it is (".photos.kumoneri-partial-XXXXXX"), which gets its real name only when
// it is complete. So a folder under a real name is always a whole copy, even after a crash; a
// partial one found later is known by its name.
//
// Destroyed before publish() succeeded, it removes what it made (checking that the temporary
// name is still its own folder), and nothing else. A copy made for a move also knows what it
// read, and so which of its source's entries it may remove once it is published.
#pragma once

#include "FileSystemService.h"

#include <QString>

class StagedCopy
{
public:
    virtual ~StagedCopy() = default;

    // What the copier counted as it copied.
    virtual const TreeStats& copied() const = 0;
    // What the copy left out or did not keep; empty when it holds the source whole.
    virtual const CopyShortfall& shortfall() const = 0;
    // Measures the copy afresh, as GetFolder would; throws when it cannot be read whole.
    virtual TreeStats measure() = 0;
    // Measures the copy afresh and throws, as the destination's error, unless it holds what the
    // copier counted: the error names the copy and both counts, or, when the copy cannot be
    // read whole, the system's reason.
    virtual void checkWhole() = 0;
    // Makes the copy durable: everything written reaches the disk, and a write-back error the
    // writes never reported (EIO, ENOSPC) is thrown here.
    virtual void makeDurable() = 0;
    // Gives the copy its real name in the destination folder with one rename that never
    // replaces anything: throws AlreadyExists when the name is taken (by anything). After
    // makeDurable(), the rename is made durable too before this returns; when that fails, the
    // copy keeps its real name (published() is true) and the failure is thrown.
    virtual void publish(const QString& name) = 0;
    // True once the copy has its real name: it is the user's folder from then on, whatever
    // publish() threw after the rename.
    virtual bool published() const = 0;
    // For a copy made for a move (CopyFolderAside with forMove), once published: removes, with
    // force, what of `source`, the anchor it was copied from, is still as this copy read it.
    // Whatever was added, grown, replaced or renamed in since stays, and so does each folder not
    // empty then; those are returned. Throws FsError when the system refuses a removal, the copy
    // being complete either way. Asked of a copy made otherwise, before it is published, or for
    // another anchor, it throws std::logic_error and removes nothing: a fault of the caller.
    virtual SourceLeftovers removeSource(const FolderAnchor& source) = 0;
};
