// Thinning out of the entry's byte reports.
#include "EntryProgressThrottle.h"

bool EntryProgressThrottle::offer(EntryProgress progress, TimePoint now)
{
    if (m_lastPassed == progress) {
        // The newest report equals the one last passed, so an older held-back report is out of
        // date and must not be shown later.
        m_heldBack.reset();
        return false;
    }
    const bool entryDone = progress.bytesDone >= progress.bytesTotal;
    if (!m_lastPassedAt || entryDone || now - *m_lastPassedAt >= interval) {
        m_lastPassedAt = now;
        m_lastPassed = progress;
        m_heldBack.reset();
        return true;
    }
    m_heldBack = progress;
    return false;
}

std::optional<EntryProgress> EntryProgressThrottle::takeHeldBack()
{
    std::optional<EntryProgress> heldBack;
    heldBack.swap(m_heldBack);
    if (heldBack)
        m_lastPassed = heldBack;
    return heldBack;
}

void EntryProgressThrottle::startEntry()
{
    // m_lastPassedAt is kept, so the interval runs on across entries: an unfinished first report
    // 100 ms after the last pass is held back.
    m_lastPassed.reset();
    m_heldBack.reset();
}
