// A node's fd and mirror change under its lock (WalkFolder::descriptorLock), as another worker
// that leaves a child may use them meanwhile; the pool's count for a kept folder lives in the
// node and goes back whenever its descriptors are closed or taken into a trail.
#include "WalkDescriptors.h"

#include "BytePaths.h"

#include <cerrno>
#include <mutex>
#include <utility>

#include <fcntl.h>

namespace posix {

namespace {

// An invalid source gives an invalid copy, so a walk without a mirror side needs no case of its
// own.
UniqueFd duplicate(const UniqueFd& fd)
{
    return UniqueFd(fd.valid() ? ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0) : -1);
}

} // namespace

// The walk holds its own copies of the top's descriptors, so the way back by names still has a
// starting point after the top node itself is parked.
WalkDescriptors::WalkDescriptors(int threads, const WalkFolder& top, int extraOpenFlags)
    : m_budget(threads, 2 * openLevels), m_topFd(duplicate(top.fd)),
      m_topMirror(duplicate(top.mirror)), m_extraOpenFlags(extraOpenFlags)
{
    if (!m_topFd.valid())
        throwErrno(top.displayPath());
}

bool WorkerDescriptors::keepOpen(WalkFolder& folder)
{
    std::lock_guard lock(folder.descriptorLock());
    // A folder already counted must not take from the pool twice, and a closed one has nothing to
    // keep; both count as success.
    if (folder.m_keptDescriptors > 0 || !folder.fd.valid())
        return true;
    const int held = 1 + (folder.mirror.valid() ? 1 : 0);
    if (!m_walk.m_budget.tryTake(held))
        return false;
    // Recorded in the node so that exactly this amount goes back later: 2 for a folder with a
    // mirror, 1 without.
    folder.m_keptDescriptors = held;
    return true;
}

// The caller holds the folder's descriptor lock. The count is zeroed as it is given back, so a
// second call returns nothing to the pool.
void WorkerDescriptors::releaseKept(WalkFolder& folder)
{
    if (folder.m_keptDescriptors > 0)
        m_walk.m_budget.giveBack(std::exchange(folder.m_keptDescriptors, 0));
}

void WorkerDescriptors::park(WalkFolder& folder)
{
    std::lock_guard lock(folder.descriptorLock());
    releaseKept(folder);
    folder.fd.reset();
    folder.mirror.reset();
}

void WorkerDescriptors::keepAsTrail(const WalkFolderPtr& folder)
{
    std::lock_guard lock(folder->descriptorLock());
    releaseKept(*folder);
    // A folder already closed leaves the earlier trail in place.
    if (!folder->fd.valid())
        return;
    m_trailFolder = folder;
    m_trailFd = std::move(folder->fd);
    m_trailMirror = std::move(folder->mirror);
}

void WorkerDescriptors::openFromTrail(WalkFolder& folder)
{
    if (folder.fd.valid())
        return;
    // Only the trail folder's ".." is tried, which helps when the trail is a direct child;
    // otherwise the names from the top are used.
    const bool fromTrail = m_trailFolder != nullptr;
    UniqueFd fd = reopenAbove(fromTrail ? m_trailFd.get() : -1, folder, false);
    UniqueFd mirror;
    if (folder.mirrorInode != 0)
        mirror = reopenAbove(fromTrail ? m_trailMirror.get() : -1, folder, true);
    // Both sides are opened before the lock is taken, so a failure on either leaves the node
    // unchanged.
    std::lock_guard lock(folder.descriptorLock());
    folder.fd = std::move(fd);
    folder.mirror = std::move(mirror);
}

void WorkerDescriptors::climbTo(WalkFolder& target)
{
    if (target.fd.valid())
        return;
    // The trail is used up here. With the trail at a/b/c/d and target a, the loop opens c and then
    // b, stops on seeing a above b, and a is opened below through the ".." of b. Without a trail,
    // the target is reached by names.
    const WalkFolderPtr from = std::move(m_trailFolder);
    const WalkFolder* at = from.get();
    UniqueFd fd = std::move(m_trailFd);
    UniqueFd mirror = std::move(m_trailMirror);
    // Climbing past intermediate folders that other workers may be leaving: descriptors of our
    // own only, each checked; none is stored into those folders.
    while (at && at != &target && at->parent()) {
        const WalkFolder& up = *at->parent();
        if (&up == &target)
            break;
        fd = reopenAbove(fd.get(), up, false);
        if (up.mirrorInode != 0)
            mirror = reopenAbove(mirror.get(), up, true);
        at = &up;
    }
    UniqueFd targetFd = reopenAbove(at ? fd.get() : -1, target, false);
    UniqueFd targetMirror;
    if (target.mirrorInode != 0)
        targetMirror = reopenAbove(at ? mirror.get() : -1, target, true);
    std::lock_guard lock(target.descriptorLock());
    target.fd = std::move(targetFd);
    target.mirror = std::move(targetMirror);
}

// The folder must not be the top, which has no parent. The descriptor belongs to the caller and is
// not stored in the parent's node.
UniqueFd WorkerDescriptors::reopenParentOf(const WalkFolder& folder) const
{
    return reopenAbove(folder.fd.get(), *folder.parent(), false);
}

UniqueFd WorkerDescriptors::reopenAbove(int belowFd, const WalkFolder& folder,
                                        bool mirrorSide) const
{
    const dev_t device = mirrorSide ? folder.mirrorDevice : folder.facts.device;
    const ino_t inode = mirrorSide ? folder.mirrorInode : folder.facts.inode;
    const int flags =
        O_RDONLY | O_DIRECTORY | O_CLOEXEC | (mirrorSide ? 0 : m_walk.m_extraOpenFlags);
    if (belowFd >= 0) {
        UniqueFd up(::openat(belowFd, "..", flags));
        // A folder moved elsewhere has another parent behind its "..", so a mismatch falls through
        // to the names instead of failing.
        if (up.valid() && isFolder(up.get(), device, inode))
            return up;
    }
    const int topFd = mirrorSide ? m_walk.m_topMirror.get() : m_walk.m_topFd.get();
    UniqueFd again = openFolderBelow(topFd, folder.pathBelowTop(), flags & ~O_DIRECTORY);
    const auto where = [&] {
        return mirrorSide ? folder.mirrorDisplayPath() : folder.displayPath();
    };
    if (!again.valid())
        throwErrno(where());
    // The names now lead to a different folder, so the one the walk met counts as gone.
    if (!isFolder(again.get(), device, inode))
        throwErrno(ENOENT, where());
    return again;
}

} // namespace posix
