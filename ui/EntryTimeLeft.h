// Estimates the time left for the entry being copied from the bytes it has done so far: the
// average rate since its first bytes, once that has run for a few seconds, applied to the bytes
// still to do. Plain bookkeeping: the caller brings the time.
#pragma once

#include "EntryProgress.h"

#include <QString>

#include <chrono>
#include <optional>

class EntryTimeLeft
{
public:
    using Clock = std::chrono::steady_clock;
    using TimePoint = Clock::time_point;
    // How long the rate is watched before an estimate is given.
    static constexpr std::chrono::seconds settling{2};

    // A new entry begins; nothing is known of its rate.
    void startEntry();
    // Takes a report of the entry's bytes; returns the time left once it can be told.
    std::optional<std::chrono::seconds> update(EntryProgress progress, TimePoint now);

    // "残り 0:42", "残り 1:02:03": minutes and seconds, with hours in front when there are any.
    static QString text(std::chrono::seconds left);

private:
    std::optional<TimePoint> m_firstAt;
    std::uint64_t m_firstBytes = 0;
};
