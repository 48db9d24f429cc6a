// The pending source list: the items of the last accepted drop onto the source box, carried from
// the drop to the run. Index 0 stays empty; 1 to lngSrcCount hold the dropped paths in drop order.
#pragma once

#include <QList>
#include <QString>

#include <cstdint>

struct Module1
{
    std::int32_t lngSrcCount = 0;
    QList<QString> arySrcFolders;
};
