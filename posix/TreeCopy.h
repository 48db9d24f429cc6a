// Copying a folder tree, as `cp -a` would, with byte names and descriptors throughout: a visitor
// on the tree walk.
//
// What a copy keeps: file bytes (holes too), folders, symbolic links as links, hard links between
// files of the tree, FIFOs, sockets and devices recreated without ever opening them, owner where
// allowed, permission bits and modification times (a folder's after its contents). It never
// descends into the folder it is writing (same device and inode), and only ever reads the source.
// Every entry it makes is new: a name that exists already in the copy (a destination that folds
// case, say) fails the copy. Folders are made 0700 and files 0600 until they are filled.
#pragma once

#include "FileSystemService.h"

#include <QByteArray>

class CopiedEntries;

// Claims destination with mkdir (throws AlreadyExists if anything is there) and copies the tree
// below source (the top may be reached through a link) into it with up to `threads` threads. On
// any failure removes the destination folder it created, with all below it, and throws.
TreeStats copyTree(const QByteArray& source, const QByteArray& destination, int threads);

// Copies the tree below the open folder sourceFd into the open, empty folder destinationFd that
// the caller made. Neither descriptor is moved or closed. When `record` is given, the identity of
// every entry read is added to it (it is sealed before this returns); when `progress` is set, it
// is told the bytes copied so far. On failure throws, leaving what was copied for the caller to
// remove.
TreeStats copyTreeInto(int sourceFd, const QByteArray& sourceDisplay, int destinationFd,
                       const QByteArray& destinationDisplay, int threads, CopiedEntries* record,
                       const ByteProgress& progress);
