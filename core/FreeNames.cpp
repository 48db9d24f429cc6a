// Remembered per name: the length of the run of taken candidates from the start. Only an
// unbroken run counts, so a gap the search has not yet walked past is never skipped.
#include "FreeNames.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <utility>

namespace {

// The name and counter whose candidate is `text` ("photos_012" is candidate 13 of "photos"),
// when it is a numbered candidate at all.
std::optional<std::pair<QString, int>> numberedCandidate(const QString& text)
{
    const qsizetype cut = text.lastIndexOf(QLatin1Char('_'));
    if (cut <= 0)
        return std::nullopt;
    const QString digits = text.mid(cut + 1);
    if (digits.size() < 3 || (digits.size() > 3 && digits.front() == QLatin1Char('0')))
        return std::nullopt;
    for (const QChar c : digits) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
    }
    bool ok = false;
    const int number = digits.toInt(&ok);
    if (!ok || number == std::numeric_limits<int>::max())
        return std::nullopt;
    return std::make_pair(text.left(cut), number + 1);
}

} // namespace

QString FreeNames::candidate(const QString& name, int counter)
{
    if (counter == 0)
        return name;
    return name + QLatin1Char('_') + QStringLiteral("%1").arg(counter - 1, 3, 10, QLatin1Char('0'));
}

QString FreeNames::firstFree(const QString& name, int& counter)
{
    if (const auto known = m_takenFromStart.find(name); known != m_takenFromStart.end())
        counter = std::max(counter, known->second);
    for (;;) {
        const QString text = candidate(name, counter);
        if (!m_isTaken(text))
            return text;
        markTaken(name, counter);
        ++counter;
    }
}

void FreeNames::markTaken(const QString& name, int counter)
{
    int& takenFromStart = m_takenFromStart[name];
    if (takenFromStart == counter)
        ++takenFromStart;
}

void FreeNames::mayHaveLeft(const QString& leftName)
{
    auto retest = [&](const QString& name, int counter) {
        const auto known = m_takenFromStart.find(name);
        if (known != m_takenFromStart.end() && known->second > counter && !m_isTaken(leftName))
            known->second = counter;
    };
    retest(leftName, 0);
    if (const auto numbered = numberedCandidate(leftName))
        retest(numbered->first, numbered->second);
}
