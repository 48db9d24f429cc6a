// Removing a folder tree by byte names, depth first, through descriptors.
#pragma once

#include <QByteArray>

// Removes the folder at path and everything below it. With force, folders without write or
// search permission are opened up first so their contents can go. Throws FsError naming the
// first entry that could not be removed; what could be removed before it is gone.
void removeTree(const QByteArray& path, bool force);
