// Measuring a folder tree: a visitor on the tree walk that counts each entry where the listing
// shows it, with a stat only where the size or the type is needed. The walk stops at the first
// error, so a sum that missed part of the tree is never returned.
#include "TreeMeasure.h"

#include "TreeWalk.h"

#include <cerrno>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace posix {

namespace {

class MeasureVisitor : public TreeVisitor
{
public:
    explicit MeasureVisitor(int threads) : m_counts(std::size_t(threads < 1 ? 1 : threads)) {}

    bool enterFolder(int worker, WalkFolder&, WalkFolder&) override
    {
        ++m_counts[std::size_t(worker)].stats.folders;
        return true;
    }

    bool visitEntry(int worker, WalkFolder& folder, const QByteArray& name,
                    unsigned char type) override
    {
        TreeStats& stats = m_counts[std::size_t(worker)].stats;
        if (type == DT_REG || type == DT_UNKNOWN) {
            struct stat st;
            if (::fstatat(folder.fd.get(), name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
                throwErrno(joinBytes(folder.displayPath(), name));
            if (S_ISDIR(st.st_mode))
                return true;
            if (S_ISREG(st.st_mode))
                stats.bytes += std::uint64_t(st.st_size);
        }
        ++stats.files;
        return false;
    }

    void leaveFolder(int, WalkFolder&, int) override {}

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
};

TreeStats measureOpen(UniqueFd fd, const QByteArray& displayPath, int threads)
{
    MeasureVisitor visitor(threads);
    TreeWalk walk(visitor, threads);
    walk.run(TreeWalk::makeTop(std::move(fd), {}, displayPath), -1);
    return visitor.total();
}

} // namespace

TreeStats measureTreeAt(int folderFd, const QByteArray& displayPath, int threads)
{
    // A listing of its own: a duplicate would share the read position of folderFd.
    const int fd = ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        throwErrno(displayPath);
    return measureOpen(UniqueFd(fd), displayPath, threads);
}

} // namespace posix
