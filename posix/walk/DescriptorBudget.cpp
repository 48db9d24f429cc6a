// The plan gives the pool at least a third of what is free once the workers' own share is
// set aside, taking workers away where needed; a tight limit thus walks on fewer threads rather
// than parking every level.
#include "walk/DescriptorBudget.h"

#include "sys/DescriptorLimit.h"

#include <algorithm>

namespace posix {

DescriptorBudget::DescriptorBudget(int threads, int freeDescriptors, int keepPerWorker)
{
    const int usable = std::max(0, freeDescriptors - spare);
    const int roomForWorkers = (usable - usable / 3) / perWorker;
    m_workers = std::clamp(roomForWorkers, 1, std::max(1, threads));
    const long cap = long(m_workers) * std::max(0, keepPerWorker);
    m_left.store(int(std::clamp<long>(usable - m_workers * perWorker, 0, cap)),
                 std::memory_order_relaxed);
}

DescriptorBudget::DescriptorBudget(int threads, int keepPerWorker)
    : DescriptorBudget(threads, DescriptorLimit::stillFree(mostUsed(threads, keepPerWorker)),
                       keepPerWorker)
{
}

int DescriptorBudget::mostUsed(int threads, int keepPerWorker)
{
    // The pool is a third of what is usable at least, so the workers' share needs half again.
    const long most = spare + long(std::max(1, threads)) * (perWorker + keepPerWorker) * 3 / 2;
    return int(std::min<long>(most, 1L << 24));
}

bool DescriptorBudget::tryTake(int n)
{
    int left = m_left.load(std::memory_order_relaxed);
    while (left >= n) {
        if (m_left.compare_exchange_weak(left, left - n, std::memory_order_relaxed))
            return true;
    }
    return false;
}

void DescriptorBudget::giveBack(int n)
{
    m_left.fetch_add(n, std::memory_order_relaxed);
}

} // namespace posix
