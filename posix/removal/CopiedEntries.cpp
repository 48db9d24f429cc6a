// The record of what a copy read.
#include "removal/CopiedEntries.h"

#include <algorithm>
#include <tuple>

namespace posix {

namespace {

// Records the identity of each entry read, then answers whether an entry seen later is still that
// one. Workers append to their own parts through add, seal merges these into one vector sorted by
// device and inode, and match searches it by halving. Lookups see only sealed records, so seal
// must come between the last add and the first match.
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
    // Takes no lock: threads adding at once need different worker numbers, each below the
    // constructor's count.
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
        // Swapping with an empty vector frees the part's memory, which clear() would keep.
        std::vector<Identity>().swap(part);
    }
    std::sort(m_sealed.begin(), m_sealed.end(), [](const Identity& a, const Identity& b) {
        return std::tie(a.device, a.inode) < std::tie(b.device, b.inode);
    });
}

const CopiedEntries::Identity* CopiedEntries::find(const struct stat& now) const
{
    const Identity want{std::uint64_t(now.st_dev), std::uint64_t(now.st_ino), 0, 0, 0};
    // Needs the order seal sorted by. A file read under several names has several records, and the
    // first found answers for all.
    const auto found = std::lower_bound(
        m_sealed.begin(), m_sealed.end(), want, [](const Identity& a, const Identity& b) {
            return std::tie(a.device, a.inode) < std::tie(b.device, b.inode);
        });
    if (found == m_sealed.end() || found->device != want.device || found->inode != want.inode)
        return nullptr;
    return &*found;
}

bool CopiedEntries::stillCopied(const struct stat& now) const
{
    return match(now) == Match::Copied;
}

bool CopiedEntries::stillCopiedApartFromChangeTime(const struct stat& now) const
{
    return match(now) != Match::NotCopied;
}

CopiedEntries::Match CopiedEntries::match(const struct stat& now) const
{
    const Identity* copied = find(now);
    if (!copied)
        return Match::NotCopied;
    // A folder's times are not compared, since removing its entries changes them.
    if (S_ISDIR(now.st_mode))
        return copied->size == -1 ? Match::Copied : Match::NotCopied;
    // A folder's recorded -1 matches no file size, so a file now bearing its inode is not copied.
    if (copied->size != std::int64_t(now.st_size) || copied->modifiedNs != nanoseconds(now.st_mtim))
        return Match::NotCopied;
    return copied->changedNs == nanoseconds(now.st_ctim) ? Match::Copied
                                                         : Match::ApartFromChangeTime;
}

} // namespace posix
