// Thins out the bytes-done reports of the entry being copied to at most four a second, keeping
// the latest one held back so that it can still be shown, and letting the report of a finished
// entry through at once. Plain bookkeeping: the caller brings the time and the locking.
#pragma once

#include "EntryProgress.h"

#include <chrono>
#include <optional>

class EntryProgressThrottle
{
public:
    using Clock = std::chrono::steady_clock;
    using TimePoint = Clock::time_point;
    static constexpr std::chrono::milliseconds interval{250};

    // True when the report is to be passed on now: the first one, one that comes at least
    // interval after the last one passed, or one that says the entry is done. Otherwise the
    // report is held back (replacing an older held-back one), and false. A report equal to the
    // last one passed is dropped.
    bool offer(EntryProgress progress, TimePoint now);
    // The held-back report, if any; it is forgotten here.
    std::optional<EntryProgress> takeHeldBack();
    // A new entry begins: its first report is not taken for a repeat of the last entry's.
    void startEntry();

private:
    std::optional<TimePoint> m_lastPassedAt;
    std::optional<EntryProgress> m_lastPassed;
    std::optional<EntryProgress> m_heldBack;
};
