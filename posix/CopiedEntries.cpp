// The record of what a copy read.
#include "CopiedEntries.h"

#include <algorithm>
#include <tuple>

namespace {

// Each worker appends what it read to its own list without a lock; sealing merges the lists into
// one array sorted by device and inode, which lookups then binary search. A lookup before sealing
// finds nothing. Change times noted for files that lost one of their names sit apart, in a map
// under a mutex, and take the place of the recorded ones.
std::int64_t nanoseconds(const struct timespec& t)
{
    return std::int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

} // namespace

CopiedEntries::CopiedEntries(int workers) : m_byWorker(std::size_t(workers < 1 ? 1 : workers)) {}

CopiedEntries::Identity CopiedEntries::identityOf(const struct stat& st)
{
    return {std::uint64_t(st.st_dev), std::uint64_t(st.st_ino),
            S_ISDIR(st.st_mode) ? -1 : std::int64_t(st.st_size), nanoseconds(st.st_mtim),
            nanoseconds(st.st_ctim)};
}

void CopiedEntries::add(int worker, const struct stat& st)
{
    // No lock and no range check: two threads must not share a worker number, and it must be below
    // the constructor's count.
    m_byWorker[std::size_t(worker)].push_back(identityOf(st));
}

void CopiedEntries::seal()
{
    std::size_t total = m_sealed.size();
    for (const auto& part : m_byWorker)
        total += part.size();
    m_sealed.reserve(total);
    for (auto& part : m_byWorker) {
        m_sealed.insert(m_sealed.end(), part.begin(), part.end());
        // Swapping with an empty vector gives the memory back at once, where clear() would keep
        // the capacity.
        std::vector<Identity>().swap(part);
    }
    std::sort(m_sealed.begin(), m_sealed.end(), [](const Identity& a, const Identity& b) {
        return std::tie(a.device, a.inode) < std::tie(b.device, b.inode);
    });
}

bool CopiedEntries::stillCopied(const struct stat& now) const
{
    const Identity want = identityOf(now);
    auto [first, last] = std::equal_range(
        m_sealed.begin(), m_sealed.end(), want, [](const Identity& a, const Identity& b) {
            return std::tie(a.device, a.inode) < std::tie(b.device, b.inode);
        });
    if (first == last)
        return false;
    // A folder's times are not compared, since removing its entries changes them.
    if (S_ISDIR(now.st_mode))
        return first->size == -1;
    std::int64_t changed = first->changedNs;
    if (now.st_nlink > 0) {
        std::lock_guard lock(m_changedMutex);
        const auto device = m_changed.find(want.device);
        if (device != m_changed.end()) {
            const auto inode = device->second.find(want.inode);
            if (inode != device->second.end())
                changed = inode->second;
        }
    }
    return first->size == want.size && first->modifiedNs == want.modifiedNs &&
           changed == want.changedNs;
}

void CopiedEntries::nameRemoved(const struct stat& before, const struct stat& after)
{
    // Only a file that was still as copied keeps being recognised.
    if (!stillCopied(before))
        return;
    // Locked only now, because stillCopied takes this same non-recursive mutex itself.
    std::lock_guard lock(m_changedMutex);
    m_changed[std::uint64_t(after.st_dev)][std::uint64_t(after.st_ino)] =
        nanoseconds(after.st_ctim);
}
