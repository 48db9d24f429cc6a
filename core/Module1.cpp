// Conversion of the pending source list to and from a plain list in drop order.
#include "Module1.h"

#include <limits>

Module1 Module1::fromPaths(const QStringList& paths)
{
    Module1 pending;
    // One index more than the count must stay addressable.
    pending.lngSrcCount = static_cast<std::int32_t>(
        qMin<qsizetype>(paths.size(), std::numeric_limits<std::int32_t>::max() - 1));
    pending.arySrcFolders = QList<QString>(pending.lngSrcCount + 1);
    for (std::int32_t i = 1; i <= pending.lngSrcCount; ++i)
        pending.arySrcFolders[i] = paths.at(i - 1);
    return pending;
}

QStringList Module1::paths() const
{
    QStringList list;
    for (std::int32_t i = 1; i <= lngSrcCount; ++i)
        list.append(i < arySrcFolders.size() ? arySrcFolders.at(i) : QString());
    return list;
}
