// A node's fd and the descriptors of its state's folders change under its lock
// (WalkFolder::descriptorLock), as another worker that leaves a child may use them meanwhile;
// the pool's count for a kept folder lives in the node and goes back whenever its descriptors
// are closed or taken into a trail.
#include "walk/WalkDescriptors.h"

#include "sys/BytePaths.h"
#include "sys/SystemErrors.h"
#include "walk/WalkPlace.h"

#include <cassert>
#include <cerrno>
#include <mutex>
#include <utility>

#include <fcntl.h>

namespace posix {

namespace {

UniqueFd duplicate(const UniqueFd& fd)
{
    return UniqueFd(fd.valid() ? ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0) : -1);
}

std::span<BesideFolder> besideOf(const WalkFolder& folder)
{
    return folder.state ? folder.state->besideFolders() : std::span<BesideFolder>();
}

std::vector<UniqueFd> duplicatesBeside(const WalkFolder& top)
{
    std::vector<UniqueFd> copies;
    for (const BesideFolder& beside : besideOf(top)) {
        copies.push_back(duplicate(beside.fd));
        if (beside.fd.valid() && !copies.back().valid())
            throwAt(top.state->besidePlace(top, copies.size() - 1));
    }
    return copies;
}

// Opens the folder known by device and inode through the ".." of belowFd (when >= 0), or when
// that does not lead to it, by folder's names below topFd; throws FsError at where().
template <typename Where>
UniqueFd openChecked(int belowFd, int topFd, const WalkFolder& folder, dev_t device, ino_t inode,
                     int flags, const Where& where)
{
    if (belowFd >= 0) {
        UniqueFd up(::openat(belowFd, "..", flags));
        if (up.valid() && isFolder(up.get(), device, inode))
            return up;
    }
    UniqueFd again = openFolderBelow(topFd, folder.pathBelowTop(), flags & ~O_DIRECTORY);
    if (!again.valid())
        throwAt(where());
    if (!isFolder(again.get(), device, inode))
        throwAt(ENOENT, where());
    return again;
}

} // namespace

WalkDescriptors::WalkDescriptors(int threads, const WalkFolder& top, int extraOpenFlags)
    : m_budget(threads, 2 * openLevels), m_topFd(duplicate(top.fd)),
      m_topBeside(duplicatesBeside(top)), m_extraOpenFlags(extraOpenFlags)
{
    if (!m_topFd.valid())
        throwAt(placeIn(top));
}

FolderDescriptors WorkerDescriptors::stateOf(const WalkFolder& folder) const
{
    if (folder.fd.valid())
        return folder.keptDescriptors() > 0 ? FolderDescriptors::Pooled : FolderDescriptors::Open;
    return m_trailFolder.get() == &folder ? FolderDescriptors::Trail : FolderDescriptors::Parked;
}

void WorkerDescriptors::moving([[maybe_unused]] const WalkFolder& folder,
                               [[maybe_unused]] FolderDescriptors to) const
{
    assert(mayMove(stateOf(folder), to));
}

bool WorkerDescriptors::keepOpen(WalkFolder& folder)
{
    std::lock_guard lock(folder.descriptorLock());
    if (folder.keptDescriptors() > 0 || !folder.fd.valid())
        return true;
    int held = 1;
    for (const BesideFolder& beside : besideOf(folder))
        held += beside.fd.valid() ? 1 : 0;
    if (!m_walk.budget().tryTake(held))
        return false;
    moving(folder, FolderDescriptors::Pooled);
    folder.setKeptDescriptors(held);
    return true;
}

void WorkerDescriptors::releaseKept(WalkFolder& folder)
{
    if (folder.keptDescriptors() > 0) {
        m_walk.budget().giveBack(folder.keptDescriptors());
        folder.setKeptDescriptors(0);
    }
}

void WalkDescriptors::closeAll(WalkFolder& folder)
{
    folder.fd.reset();
    for (BesideFolder& beside : besideOf(folder))
        beside.fd.reset();
}

void WorkerDescriptors::park(WalkFolder& folder)
{
    std::lock_guard lock(folder.descriptorLock());
    moving(folder, FolderDescriptors::Parked);
    releaseKept(folder);
    WalkDescriptors::closeAll(folder);
}

void WorkerDescriptors::keepAsTrail(const WalkFolderPtr& folder)
{
    std::lock_guard lock(folder->descriptorLock());
    releaseKept(*folder);
    if (!folder->fd.valid())
        return;
    moving(*folder, FolderDescriptors::Trail);
    // The trail held before goes: its folder is parked.
    m_trailFolder = folder;
    m_trailFd = std::move(folder->fd);
    m_trailBeside.clear();
    for (BesideFolder& beside : besideOf(*folder))
        m_trailBeside.push_back(std::move(beside.fd));
}

void WorkerDescriptors::openFromTrail(WalkFolder& folder)
{
    if (folder.fd.valid())
        return;
    moving(folder, FolderDescriptors::Open);
    const bool fromTrail = m_trailFolder != nullptr;
    if (!fromTrail)
        m_trailBeside.clear();
    UniqueFd fd = reopenAbove(fromTrail ? m_trailFd.get() : -1, folder);
    reopenBesideAll(m_trailBeside, folder, m_reopened);
    storeReopened(folder, std::move(fd));
}

void WorkerDescriptors::climbTo(WalkFolder& target)
{
    if (target.fd.valid())
        return;
    moving(target, FolderDescriptors::Open);
    // The trail is used up by the climb: its folder is parked.
    const WalkFolderPtr from = std::move(m_trailFolder);
    const WalkFolder* at = from.get();
    UniqueFd fd = std::move(m_trailFd);
    std::vector<UniqueFd> beside = std::move(m_trailBeside);
    if (!at)
        beside.clear();
    // Climbing past intermediate folders that other workers may be leaving: descriptors of our
    // own only, each checked; none is stored into those folders.
    while (at && at != &target && at->parent()) {
        const WalkFolder& up = *at->parent();
        if (&up == &target)
            break;
        fd = reopenAbove(fd.get(), up);
        reopenBesideAll(beside, up, beside);
        at = &up;
    }
    UniqueFd targetFd = reopenAbove(at ? fd.get() : -1, target);
    reopenBesideAll(beside, target, m_reopened);
    storeReopened(target, std::move(targetFd));
    // The vector's room is used again by the next trail.
    beside.clear();
    m_trailBeside = std::move(beside);
}

void WorkerDescriptors::storeReopened(WalkFolder& folder, UniqueFd fd)
{
    std::lock_guard lock(folder.descriptorLock());
    folder.fd = std::move(fd);
    const auto beside = besideOf(folder);
    for (std::size_t i = 0; i < beside.size(); ++i)
        beside[i].fd = std::move(m_reopened[i]);
}

UniqueFd WorkerDescriptors::reopenParentOf(const WalkFolder& folder) const
{
    return reopenAbove(folder.fd.get(), *folder.parent());
}

UniqueFd WorkerDescriptors::reopenAbove(int belowFd, const WalkFolder& folder) const
{
    return openChecked(belowFd, m_walk.topFd(), folder, folder.facts.device, folder.facts.inode,
                       O_RDONLY | O_DIRECTORY | O_CLOEXEC | m_walk.extraOpenFlags(),
                       [&] { return placeIn(folder); });
}

UniqueFd WorkerDescriptors::reopenBeside(int belowFd, const WalkFolder& folder,
                                         std::size_t index) const
{
    const BesideFolder& beside = besideOf(folder)[index];
    const std::vector<UniqueFd>& tops = m_walk.topBeside();
    return openChecked(belowFd, index < tops.size() ? tops[index].get() : -1, folder, beside.device,
                       beside.inode, O_RDONLY | O_DIRECTORY | O_CLOEXEC,
                       [&] { return folder.state->besidePlace(folder, index); });
}

void WorkerDescriptors::reopenBesideAll(const std::vector<UniqueFd>& below,
                                        const WalkFolder& folder, std::vector<UniqueFd>& into) const
{
    const std::size_t count = besideOf(folder).size();
    // `below` and `into` may be one vector: each is read before it is replaced.
    for (std::size_t i = 0; i < count; ++i) {
        UniqueFd again = reopenBeside(i < below.size() ? below[i].get() : -1, folder, i);
        if (i < into.size())
            into[i] = std::move(again);
        else
            into.push_back(std::move(again));
    }
    into.resize(count);
}

} // namespace posix
