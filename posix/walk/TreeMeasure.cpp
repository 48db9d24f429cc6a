// Measuring a folder tree: a visitor on the tree walk that counts each entry where the listing
// shows it; the walk takes a stat only where the size (of a regular file) or the type is needed.
// The walk stops at the first error, so a sum that missed part of the tree is never returned.
#include "walk/TreeMeasure.h"

#include "sys/BytePlaces.h"
#include "sys/SystemErrors.h"
#include "walk/TreeWalk.h"
#include "walk/WalkPlace.h"

#include <mutex>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

namespace posix {

namespace {

class MeasureVisitor : public TreeVisitor
{
public:
    MeasureVisitor(int threads, NameTest isLeftOut, std::vector<QByteArray>* leftOut)
        : m_counts(std::size_t(threads < 1 ? 1 : threads)), m_isLeftOut(isLeftOut),
          m_leftOut(leftOut)
    {
    }

    bool enterFolder(int worker, WalkFolder&, WalkFolder&) override
    {
        ++m_counts[std::size_t(worker)].stats.folders;
        return true;
    }

    // Sizes: a regular file's stat, which the walk takes.
    bool statsEntries(mode_t type) const override { return type == S_IFREG; }

    bool visitEntry(int worker, WalkFolder& folder, const WalkEntry& entry) override
    {
        if (entry.statError != 0)
            throwAt(entry.statError, placeIn(folder, entry.name));
        TreeStats& stats = m_counts[std::size_t(worker)].stats;
        if (entry.type == S_IFREG)
            stats.bytes += std::uint64_t(entry.stat->st_size);
        ++stats.files;
        return false;
    }

    void leaveFolder(int, WalkFolder&, int) override {}

    NameTest leftOutNames() const override { return m_isLeftOut; }

    void nameLeftOut(int, WalkFolder& folder, const QByteArray& name) override
    {
        if (!m_leftOut)
            return;
        std::lock_guard lock(m_leftOutMutex);
        m_leftOut->push_back(folder.pathBelowTop(name));
    }

    TreeStats total() const
    {
        TreeStats sum;
        for (const Count& c : m_counts)
            sum += c.stats;
        return sum;
    }

private:
    // One worker's counts, on a cache line of its own.
    struct alignas(64) Count
    {
        TreeStats stats;
    };
    std::vector<Count> m_counts;
    const NameTest m_isLeftOut;
    std::vector<QByteArray>* m_leftOut;
    std::mutex m_leftOutMutex;
};

TreeStats measureOpen(UniqueFd fd, const QByteArray& displayPath, int threads,
                      TreeVisitor::NameTest isLeftOut, std::vector<QByteArray>* leftOut)
{
    MeasureVisitor visitor(threads, isLeftOut, leftOut);
    TreeWalk walk(visitor, threads);
    walk.run(TreeWalk::makeTop(std::move(fd), {}, displayPath), -1);
    return visitor.total();
}

} // namespace

TreeStats measureTreeAt(int folderFd, const QByteArray& displayPath, int threads,
                        bool (*isLeftOut)(const QByteArray& name), std::vector<QByteArray>* leftOut)
{
    // A listing of its own: a duplicate would share the read position of folderFd.
    const int fd = ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        throwAt(placeOf(displayPath));
    return measureOpen(UniqueFd(fd), displayPath, threads, isLeftOut, leftOut);
}

} // namespace posix
