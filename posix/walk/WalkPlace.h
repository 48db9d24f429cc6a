// Places of errors inside a tree walk: a folder of the walk and a name in it, on the walked side,
// or at the same names below another top (the copy's destination). The place holds the node
// above the folder, and so the chain of its parents: their names are all it reads, and the path
// is made from them only when it is asked for, after the walk too. The walk closes the
// descriptors of the nodes a failure's place holds (TreeWalk::run), and a node it is done with
// has none, so a kept error holds names, not open folders.
#pragma once

#include "FsErrorPlace.h"

#include <QByteArray>

#include <memory>
#include <optional>

namespace posix {

class WalkFolder;

// The folder itself, or the entry `name` in it, on the walked side (the folder's display path).
FsErrorPlacePtr placeIn(const WalkFolder& folder, const QByteArray& name = {});
// The same place below `otherTop` (the display path of the top's counterpart) instead.
FsErrorPlacePtr placeUnder(const QByteArray& otherTop, const WalkFolder& folder,
                           const QByteArray& name = {});

// The walk node a place of placeIn() or placeUnder() holds (the one above the folder it names);
// null for the top's places and for any other place.
std::shared_ptr<WalkFolder> heldFolder(const FsErrorPlace& place);
// Whether such a place lies below the other top (placeUnder); nothing for any other place.
std::optional<bool> liesUnderOtherTop(const FsErrorPlace& place);

} // namespace posix
