// How many descriptors a tree walk may hold, shared by all its threads, planned from the
// descriptors the process may still open when the walk starts.
//
// Each worker always needs a few descriptors of its own: the folder it works in and the one a
// visitor keeps beside it (the copy's destination folder), the folder it climbs back from, a
// subfolder being entered or handed out, and the files a visitor opens for an entry. Those are set
// aside per worker, and the walk runs on no more workers than the limit leaves room for. What is
// left over is a shared pool for keeping the folders above a worker open while it works below them;
// a folder that gets nothing from the pool is closed (parked) and opened again when the walk comes
// back to it. So a walk never needs more descriptors than its plan, however deep or wide the tree,
// and deep folders are parked only when the limit is tight.
#pragma once

#include <atomic>

namespace posix {

class DescriptorBudget
{
public:
    // Descriptors one worker holds at most outside the pool.
    static constexpr int perWorker = 14;
    // Kept out of the plan for the walk's own copies of the top and for the rest of the program.
    static constexpr int spare = 24;

    // Plans for up to `threads` workers with `freeDescriptors` still to open; keepPerWorker caps
    // the pool at that many kept descriptors per worker.
    DescriptorBudget(int threads, int freeDescriptors, int keepPerWorker);
    // Plans with the descriptors the process may still open now.
    DescriptorBudget(int threads, int keepPerWorker);

    // The most a plan for these workers can use: with this many free, nothing is held back.
    static int mostUsed(int threads, int keepPerWorker);

    // The workers the plan has room for: at least 1, at most the threads asked for.
    int workers() const { return m_workers; }

    // Takes n descriptors from the pool for a folder kept open; false when too few are left.
    bool tryTake(int n);
    // Gives back what tryTake took.
    void giveBack(int n);

private:
    int m_workers;
    std::atomic<int> m_left;
};

} // namespace posix
