// Sizes are cut, not rounded, in whole-number arithmetic: exact for every 64-bit size.
#include "ProgressBarText.h"

#include <array>

using namespace Qt::StringLiterals;

namespace ProgressBarText {

namespace {

struct Unit
{
    std::uint64_t bytes;
    QString name;
};

const std::array<Unit, 7>& units()
{
    static const std::array<Unit, 7> list = {{{1, u"B"_s},
                                              {1ULL << 10, u"KiB"_s},
                                              {1ULL << 20, u"MiB"_s},
                                              {1ULL << 30, u"GiB"_s},
                                              {1ULL << 40, u"TiB"_s},
                                              {1ULL << 50, u"PiB"_s},
                                              {1ULL << 60, u"EiB"_s}}};
    return list;
}

// bytes in the unit with one decimal, cut; QString::number never looks at the locale.
QString inUnit(std::uint64_t bytes, const Unit& unit)
{
    if (unit.bytes == 1)
        return QString::number(bytes);
    const std::uint64_t whole = bytes / unit.bytes;
    // remainder < 2^60, so ten times it still fits.
    const std::uint64_t tenths = (bytes % unit.bytes) * 10 / unit.bytes;
    return QString::number(whole) + u'.' + QString::number(tenths);
}

} // namespace

QString entryBytes(std::uint64_t bytesDone, std::uint64_t bytesTotal)
{
    const Unit* unit = &units().front();
    for (const Unit& candidate : units()) {
        if (bytesTotal >= candidate.bytes)
            unit = &candidate;
    }
    return inUnit(bytesDone, *unit) + u" / "_s + inUnit(bytesTotal, *unit) + u' ' + unit->name;
}

QString forBar(int value, int maximum, const std::optional<EntryProgress>& bytes)
{
    QString text = QString::number(value) + u'/' + QString::number(maximum);
    if (bytes)
        text += u"  "_s + entryBytes(bytes->bytesDone, bytes->bytesTotal);
    return text;
}

} // namespace ProgressBarText
