// What a later run does with the entries that a removal set aside (SetAside) and a crash left
// under their hidden names in a source: they are no content of the source (the measure and the
// copy leave them out), an entry goes back to its own name where that name is free, and one
// whose name was taken meanwhile goes only once a copy this run published holds it byte for
// byte. Whatever cannot be told stays as it is: nothing of the user's is ever deleted on a doubt.
#pragma once

#include <QByteArray>

#include <vector>

namespace posix {

namespace SetAsideEntries {

// Gives each entry (its path below the open folder topFd, ending in its hidden name) its own
// name back where that name is free, never replacing anything. Returns how many went back;
// `stayed` gets the paths of the others.
int giveBackWhereFree(int topFd, const std::vector<QByteArray>& paths,
                      std::vector<QByteArray>& stayed) noexcept;

// Removes each entry (as above) whose copy below copyTopFd, at the same place under the entry's
// own name, holds it identically: a file of the same bytes, a link to the same target, a folder
// for an empty folder. Every other stays.
void removeThoseCopied(int topFd, int copyTopFd, const std::vector<QByteArray>& paths) noexcept;

} // namespace SetAsideEntries

} // namespace posix
