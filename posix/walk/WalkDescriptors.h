// The descriptors of a tree walk's folders, which only these classes open, close and hand on.
//
// WalkDescriptors belongs to one walk: its plan of descriptors (DescriptorBudget), and the top's
// own descriptors, kept for opening any folder of the tree again by its names. Each worker has a
// WorkerDescriptors, a small cache of its own: it decides whether a folder above the worker
// stays open (with descriptors from the plan's pool) or is closed, and it keeps the descriptors
// of the folder it closed last (the "trail") to climb back up from through "..". Every folder
// opened again, through ".." or by its names from the top, must be the folder the walk met, by
// device and inode. A climb never stores into a folder another worker may be leaving: only into
// the folder it climbs to, which is on the worker's own stack. The folders a visitor keeps beside
// each walked one (FolderState::besideFolders) go with the walked folder's own descriptor in all
// of this, each through the same folder beside the child, or below the same folder beside the top.
//
// A folder's descriptors, as one worker's cache moves them (FolderDescriptors):
//
//   Open ───────── keepOpen ──────────> Pooled
//   Open, Pooled ─ park ──────────────> Parked
//   Open, Pooled ─ keepAsTrail ───────> Trail ── the next keepAsTrail, or a climb ──> Parked
//   Parked, Trail ─ climbTo, openFromTrail ──> Open
#pragma once

#include "sys/UniqueFd.h"
#include "walk/DescriptorBudget.h"
#include "walk/WalkFolder.h"

#include <vector>

namespace posix {

// How many levels of folders one worker keeps open above it at most, however high the limit.
inline constexpr int openLevels = 32;

// Where a folder's descriptors (its own and those of its state's folders) are, as one worker's
// cache sees them.
enum class FolderDescriptors {
    Open,   // open, not counted in the pool: the folder the worker works in or is leaving
    Pooled, // open with descriptors taken from the pool: a folder above a worker
    Parked, // closed while the walk is below it (or held by another worker's trail)
    Trail,  // moved out of the node into this worker's trail, the way back up
};

// The moves a folder's descriptors make, each by one call of WorkerDescriptors.
struct FolderDescriptorsMove
{
    FolderDescriptors from;
    FolderDescriptors to;
};
inline constexpr FolderDescriptorsMove folderDescriptorsMoves[] = {
    {FolderDescriptors::Open, FolderDescriptors::Pooled},   // keepOpen
    {FolderDescriptors::Open, FolderDescriptors::Parked},   // park
    {FolderDescriptors::Pooled, FolderDescriptors::Parked}, // park
    {FolderDescriptors::Open, FolderDescriptors::Trail},    // keepAsTrail
    {FolderDescriptors::Pooled, FolderDescriptors::Trail},  // keepAsTrail
    {FolderDescriptors::Trail, FolderDescriptors::Parked},  // keepAsTrail of another, climbTo
    {FolderDescriptors::Parked, FolderDescriptors::Open},   // climbTo, openFromTrail
    {FolderDescriptors::Trail, FolderDescriptors::Open},    // climbTo, openFromTrail
};

// Whether the descriptors of a folder may go from `from` to `to`.
constexpr bool mayMove(FolderDescriptors from, FolderDescriptors to)
{
    for (const FolderDescriptorsMove& move : folderDescriptorsMoves) {
        if (move.from == from && move.to == to)
            return true;
    }
    return false;
}

class WalkDescriptors
{
public:
    // For a walk from `top` (its descriptors open) on up to `threads` workers. Throws FsError
    // at the top when its descriptors cannot be duplicated.
    WalkDescriptors(int threads, const WalkFolder& top, int extraOpenFlags);

    // The workers the plan has room for.
    int workers() const { return m_budget.workers(); }

    // Closes the folder's own descriptor and those of its state. Only where no other thread can
    // use them: under the folder's lock, or once every worker has stopped.
    static void closeAll(WalkFolder& folder);

    DescriptorBudget& budget() { return m_budget; }
    int topFd() const { return m_topFd.get(); }
    // The top's copies of the folders beside it (FolderState::besideFolders).
    const std::vector<UniqueFd>& topBeside() const { return m_topBeside; }
    int extraOpenFlags() const { return m_extraOpenFlags; }

private:
    DescriptorBudget m_budget;
    // The top's own descriptors are given up when it is done: these copies are kept for opening
    // folders again by their names.
    const UniqueFd m_topFd;
    std::vector<UniqueFd> m_topBeside;
    const int m_extraOpenFlags; // the visitor's, for the walked folders
};

class WorkerDescriptors
{
public:
    explicit WorkerDescriptors(WalkDescriptors& walk) : m_walk(walk) {}

    // Keeps the open descriptors of a folder on the worker's own stack open with descriptors
    // from the pool; false when the pool has too few.
    bool keepOpen(WalkFolder& folder);
    // Closes the descriptors of a folder on the worker's own stack while it works below it.
    void park(WalkFolder& folder);
    // Takes the folder's descriptors as the worker's trail: the way back up.
    void keepAsTrail(const WalkFolderPtr& folder);
    // Makes the closed descriptors of a folder that only this worker uses open again, from the
    // trail, which holds its child.
    void openFromTrail(WalkFolder& folder);
    // Opens the folder at the top of the worker's stack again when it was parked, climbing from
    // the trail (a folder below it) through "..".
    void climbTo(WalkFolder& target);
    // The parent of the open folder, opened again for a moment (through the folder's ".."),
    // when its own descriptors are parked. Called with the parent's lock held.
    UniqueFd reopenParentOf(const WalkFolder& folder) const;

private:
    // Where the folder's descriptors are for this worker.
    FolderDescriptors stateOf(const WalkFolder& folder) const;
    // Checks, in builds with assertions, that the folder's descriptors may move to `to` from
    // where they are (mayMove).
    void moving(const WalkFolder& folder, FolderDescriptors to) const;
    // With the folder's lock held: its descriptors are closed or taken away, so what kept them
    // goes back to the pool.
    void releaseKept(WalkFolder& folder);
    // Opens `folder` through the ".." of the open folder below it (belowFd, or -1), or when that
    // is not possible by its names below the top.
    UniqueFd reopenAbove(int belowFd, const WalkFolder& folder) const;
    // The same for the folder `index` beside `folder`, from the same folder beside the one below.
    UniqueFd reopenBeside(int belowFd, const WalkFolder& folder, std::size_t index) const;
    // Opens the folders beside `folder` into `into`, from those in `below` (the folders beside
    // the folder below it, possibly fewer or none).
    void reopenBesideAll(const std::vector<UniqueFd>& below, const WalkFolder& folder,
                         std::vector<UniqueFd>& into) const;
    // With the folder's lock: fd and the folders beside it in m_reopened become its own.
    void storeReopened(WalkFolder& folder, UniqueFd fd);

    WalkDescriptors& m_walk;
    WalkFolderPtr m_trailFolder;
    UniqueFd m_trailFd;
    std::vector<UniqueFd> m_trailBeside;
    // The folders beside a folder opened again, before they are stored into it (kept to reuse).
    std::vector<UniqueFd> m_reopened;
};

} // namespace posix
