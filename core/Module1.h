// The pending source list: the items of the last accepted drop onto the source box, carried from
// the drop to the run. Its layout is the window's own: lngSrcCount items, and arySrcFolders with
// indices 0 to lngSrcCount, index 0 left empty, 1 to lngSrcCount the dropped paths in drop
// order. Everyone else hands over and takes back a plain list in drop order.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>

struct Module1
{
    std::int32_t lngSrcCount = 0;
    QList<QString> arySrcFolders;

    // The list for these paths, in their order. A drop of more paths than the count can hold
    // keeps the first ones that fit.
    static Module1 fromPaths(const QStringList& paths);
    // The pending paths in drop order, lngSrcCount of them; an index the array lacks gives an
    // empty path, which the run reports as no folder.
    QStringList paths() const;
};
