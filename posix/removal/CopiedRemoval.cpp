// The removal of what a copy read: judged entry by entry, removed only as set aside.
#include "removal/CopiedRemoval.h"

#include "FsError.h"
#include "PathBytes.h"
#include "removal/CopiedEntries.h"
#include "removal/RemovalFolders.h"
#include "removal/SetAside.h"
#include "sys/BytePaths.h"
#include "sys/BytePlaces.h"
#include "sys/SystemErrors.h"
#include "sys/UniqueFd.h"
#include "walk/TreeWalk.h"
#include "walk/WalkPlace.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <unordered_set>
#include <utility>
#include <vector>

namespace posix {

namespace {

// How long a folder that another removal is emptying is waited for, at most, in all.
constexpr auto otherRemovalWait = std::chrono::milliseconds(1000);
constexpr auto otherRemovalStep = std::chrono::milliseconds(5);

// True when the folder `name` in parentFd holds nothing but entries set aside by a removal (of
// another run moving the same folder, say), which that removal is about to unlink.
bool holdsOnlySetAside(int parentFd, const QByteArray& name)
{
    const int fd =
        ::openat(parentFd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    DIR* listing = ::fdopendir(fd);
    if (!listing) {
        ::close(fd);
        return false;
    }
    bool onlySetAside = true;
    bool any = false;
    while (const dirent* entry = ::readdir(listing)) {
        const QByteArray entryName(entry->d_name);
        if (entryName == "." || entryName == "..")
            continue;
        any = true;
        if (!SetAside::isHiddenName(entryName)) {
            onlySetAside = false;
            break;
        }
    }
    ::closedir(listing);
    return any && onlySetAside;
}

// Whether the entry at `path` (a display path at or below `top`, the display path of topFd) is
// still there. Found through topFd, so a source renamed meanwhile is still looked at; a path too
// long to be looked up counts as there.
bool stillThere(int topFd, const QString& top, const QString& path)
{
    struct stat st;
    if (path == top || !path.startsWith(top + QLatin1Char('/')))
        return ::fstat(topFd, &st) < 0 || st.st_nlink > 0;
    const QByteArray below = PathBytes::encode(path.mid(top.size() + 1));
    return ::fstatat(topFd, below.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 ||
           (errno != ENOENT && errno != ENOTDIR);
}

// What must not have changed between the judgement by name and the entry set aside.
bool sameEntry(const struct stat& judged, const struct stat& held)
{
    return judged.st_dev == held.st_dev && judged.st_ino == held.st_ino &&
           (judged.st_mode & S_IFMT) == (held.st_mode & S_IFMT) && judged.st_size == held.st_size &&
           judged.st_nlink == held.st_nlink && judged.st_mtim.tv_sec == held.st_mtim.tv_sec &&
           judged.st_mtim.tv_nsec == held.st_mtim.tv_nsec;
}

class CopiedRemoval : public TreeVisitor
{
public:
    CopiedRemoval(const CopiedEntries& copied, int threads, const MountKey& topMount,
                  const RemovalProbe& probe)
        : m_copied(copied), m_topMount(topMount), m_probe(probe)
    {
        m_aside.resize(std::size_t(threads));
    }

    int openSubfolder(WalkFolder& parent, const QByteArray& name) override
    {
        return openFolderForRemoval(parent.fd.get(), name);
    }

    bool skipsVanishedFolders() const override { return true; }

    bool enterFolder(int, WalkFolder& parent, WalkFolder& child) override
    {
        if (!m_copied.stillCopied(child.facts.asStat())) {
            // By the parent: a child that is left out keeps its descriptor while it lives.
            keep(&parent, [&] { return placeIn(parent, child.name); });
            return false;
        }
        prepareFolderForRemoval(child.fd.get(), child.facts.mode, m_topMount,
                                [&] { return placeIn(child); });
        return true;
    }

    // Every entry is judged by its stat, which the walk takes.
    bool statsEntries(mode_t) const override { return true; }

    bool visitEntry(int worker, WalkFolder& folder, const WalkEntry& entry) override
    {
        const QByteArray& name = entry.name;
        if (entry.statError == ENOENT)
            return false;
        if (entry.statError != 0)
            throwAt(entry.statError, placeIn(folder, name));
        struct stat st = *entry.stat;
        // A file with several names is judged by what the removals of its other names left,
        // under one lock so that two of its names never go at once. A file whose change time
        // alone differs may have just lost its last other name: judged there too, afresh.
        const CopiedEntries::Match match = m_copied.match(st);
        const bool onlyChangeTimeDiffers =
            st.st_nlink == 1 && match == CopiedEntries::Match::ApartFromChangeTime;
        if (st.st_nlink == 1 && !onlyChangeTimeDiffers) {
            removeFile(worker, folder, name, st, match);
            return false;
        }
        std::lock_guard lock(m_linksMutex);
        if (onlyChangeTimeDiffers &&
            ::fstatat(folder.fd.get(), name.constData(), &st, AT_SYMLINK_NOFOLLOW) < 0) {
            if (errno == ENOENT)
                return false;
            throwAt(placeIn(folder, name));
        }
        removeFile(worker, folder, name, st, onlyChangeTimeDiffers ? m_copied.match(st) : match);
        return false;
    }

    void leaveFolder(int worker, WalkFolder& folder, int parentFd) override
    {
        const bool holdsKept = releaseHolding(&folder);
        WalkFolder* parent = folder.parent().get();
        // A name beside the folder: in its parent, or beside the top.
        const auto around = [&](const QByteArray& name) {
            return parent ? placeIn(*parent, name)
                          : placeOf(splitPath(folder.displayPath()).parent, name);
        };
        SetAside& aside = m_aside[std::size_t(worker)];
        const int taken = aside.take(parentFd, folder.name);
        if (taken == ENOENT)
            return; // removed or renamed away by someone else: nothing of it stays here
        if (taken != 0)
            throwAt(taken, placeIn(folder));
        const QByteArray& hidden = aside.hiddenName();
        if (!nameIsFolder(parentFd, hidden, folder.facts.device, folder.facts.inode)) {
            struct stat held;
            if (::fstatat(parentFd, hidden.constData(), &held, AT_SYMLINK_NOFOLLOW) < 0 &&
                errno == ENOENT)
                return; // taken away by another removal meanwhile: nothing of it stays here
            // Another folder took the name meanwhile; it was never copied.
            giveBackAndKeep(aside, parentFd, folder.name, around, parent);
            return;
        }
        probe(RemovalStep::SetAside, [&] { return folder.displayPath(); });
        // Something of its own counted inside keeps the folder anyway: no other removal to wait
        // for.
        if (removeFolderWaitingForOthers(parentFd, hidden, !holdsKept)) {
            probe(RemovalStep::Removed, [&] { return folder.displayPath(); });
            return;
        }
        const int e = errno;
        if (e == ENOENT)
            return; // removed by another removal meanwhile
        QByteArray keptAs;
        if (const int back = aside.giveBack(parentFd, folder.name, keptAs); back != 0)
            throwAt(back, around(hidden));
        const auto stays = [&] { return keptAs.isEmpty() ? placeIn(folder) : around(keptAs); };
        if (e != ENOTEMPTY && e != EEXIST)
            throwAt(e, stays());
        // What stays inside was counted where it stays, unless it came after the listing.
        if (!holdsKept || !keptAs.isEmpty())
            keep(parent, stays);
    }

    bool leaveNeedsParent() const override { return true; }

    // What was counted as staying and is still there now, found from the top folder topFd
    // (shown as topDisplay): what another removal took away meanwhile does not stay.
    RemovalLeftovers leftovers(int topFd, const QByteArray& topDisplay) const
    {
        std::lock_guard lock(m_keptMutex);
        RemovalLeftovers left;
        const QString top = PathBytes::decode(topDisplay);
        for (const FsErrorPlacePtr& place : m_kept) {
            if (!stillThere(topFd, top, place->path()))
                continue;
            if (left.entries++ == 0)
                left.first = place;
        }
        return left;
    }

private:
    // With m_linksMutex held unless the file has one name and its change time is as copied.
    // `match`: what the record says of st.
    bool judgedAsCopied(const struct stat& st, CopiedEntries::Match match) const
    {
        if (match == CopiedEntries::Match::Copied)
            return true;
        if (match == CopiedEntries::Match::NotCopied)
            return false;
        const auto left = m_linksLeft.find({st.st_dev, st.st_ino});
        return left != m_linksLeft.end() && st.st_nlink == left->second;
    }

    void removeFile(int worker, WalkFolder& folder, const QByteArray& name,
                    const struct stat& judged, CopiedEntries::Match match)
    {
        const int dirFd = folder.fd.get();
        const auto path = [&] { return joinBytes(folder.displayPath(), name); };
        const auto in = [&](const QByteArray& entry) { return placeIn(folder, entry); };
        if (match == CopiedEntries::Match::ApartFromChangeTime && SetAside::isHiddenName(name) &&
            !judgedAsCopied(judged, match)) {
            // An entry as copied that another removal holds aside (its rename moved the change
            // time): it has not changed, and that removal unlinks it. Left to it, uncounted.
            return;
        }
        if (!judgedAsCopied(judged, match)) {
            keep(&folder, [&] { return in(name); });
            return;
        }
        probe(RemovalStep::Judged, path);
        SetAside& aside = m_aside[std::size_t(worker)];
        const int taken = aside.take(dirFd, name);
        if (taken == ENOENT)
            return; // removed or renamed away meanwhile
        if (taken != 0)
            throwAt(taken, in(name));
        struct stat held;
        const bool heldThere =
            ::fstatat(dirFd, aside.hiddenName().constData(), &held, AT_SYMLINK_NOFOLLOW) == 0;
        if (!heldThere && errno == ENOENT)
            return; // taken away by another removal meanwhile: it does not stay here
        if (!heldThere || !sameEntry(judged, held)) {
            giveBackAndKeep(aside, dirFd, name, in, &folder);
            return;
        }
        probe(RemovalStep::SetAside, path);
        if (::unlinkat(dirFd, aside.hiddenName().constData(), 0) < 0 && errno != ENOENT) {
            const int e = errno;
            const QByteArray hidden = aside.hiddenName();
            QByteArray keptAs;
            if (const int back = aside.giveBack(dirFd, name, keptAs); back != 0)
                throwAt(back, in(hidden));
            throwAt(e, in(keptAs.isEmpty() ? name : keptAs));
        }
        if (judged.st_nlink > 1)
            m_linksLeft[{judged.st_dev, judged.st_ino}] = judged.st_nlink - 1;
        probe(RemovalStep::Removed, path);
    }

    // What was set aside is not what was judged: back to its name, and it stays.
    // placeIn(n) is the place of the name n in the folder dirFd.
    template <typename PlaceIn>
    void giveBackAndKeep(SetAside& aside, int dirFd, const QByteArray& name, const PlaceIn& placeIn,
                         WalkFolder* holder)
    {
        const QByteArray hidden = aside.hiddenName();
        QByteArray keptAs;
        if (const int back = aside.giveBack(dirFd, name, keptAs); back != 0)
            throwAt(back, placeIn(hidden));
        keep(holder, [&] { return placeIn(keptAs.isEmpty() ? name : keptAs); });
    }

    // Removes the folder `hidden` in parentFd; when only entries another removal holds aside
    // keep it from being empty, waits a little for that removal to unlink them (if `mayWait`).
    // False with errno set when it stays.
    bool removeFolderWaitingForOthers(int parentFd, const QByteArray& hidden, bool mayWait)
    {
        for (;;) {
            if (::unlinkat(parentFd, hidden.constData(), AT_REMOVEDIR) == 0)
                return true;
            const int e = errno;
            if (!mayWait || (e != ENOTEMPTY && e != EEXIST) ||
                !holdsOnlySetAside(parentFd, hidden) || !mayWaitForOthers()) {
                errno = e;
                return false;
            }
            std::this_thread::sleep_for(otherRemovalStep);
        }
    }

    // Takes one step of the time this removal may wait for others, if any is left.
    bool mayWaitForOthers()
    {
        const auto steps = otherRemovalWait / otherRemovalStep;
        return m_waitSteps.fetch_add(1, std::memory_order_relaxed) < steps;
    }

    template <typename Path> void probe(RemovalStep step, const Path& path) const
    {
        if (m_probe)
            m_probe(step, path());
    }

    // Counts an entry that stays in `holder` (null: beside the top), which with every folder
    // above it cannot go then; where() is its place, taken for the first only.
    template <typename Where> void keep(WalkFolder* holder, const Where& where)
    {
        std::lock_guard lock(m_keptMutex);
        m_kept.push_back(where());
        for (const WalkFolder* f = holder; f && m_holding.insert(f).second; f = f->parent().get()) {
        }
        m_anyKept.store(true, std::memory_order_relaxed);
    }

    // Whether something that stays was counted below the folder being left.
    bool releaseHolding(const WalkFolder* folder)
    {
        if (!m_anyKept.load(std::memory_order_relaxed))
            return false;
        std::lock_guard lock(m_keptMutex);
        return m_holding.erase(folder) > 0;
    }

    const CopiedEntries& m_copied;
    MountKey m_topMount;
    const RemovalProbe& m_probe;
    std::vector<SetAside> m_aside; // one per worker

    std::mutex m_linksMutex;
    // For files with several names of which some are gone: the link count that remains.
    std::map<std::pair<dev_t, ino_t>, nlink_t> m_linksLeft;

    mutable std::mutex m_keptMutex;
    std::vector<FsErrorPlacePtr> m_kept; // what was counted as staying, in order

    // Folders with something counted as staying below them (only while they are walked).
    std::unordered_set<const WalkFolder*> m_holding;
    std::atomic<bool> m_anyKept{false};
    std::atomic<long> m_waitSteps{0};
};

} // namespace

QByteArray RemovalLeftovers::firstPath() const
{
    return first ? PathBytes::encode(first->path()) : QByteArray();
}

RemovalLeftovers removeCopiedTree(int parentFd, const QByteArray& name, int folderFd,
                                  const QByteArray& displayPath, const CopiedEntries& copied,
                                  int threads, const RemovalProbe& probe)
{
    struct stat top;
    if (::fstat(folderFd, &top) < 0)
        throwAt(placeOf(displayPath));
    // Removed whole by someone else meanwhile: nothing of it stays.
    if (top.st_nlink == 0)
        return {};
    // The name no longer leads to the folder that was copied (it was renamed away, another put
    // in its place): nothing is removed.
    if (!nameIsFolder(parentFd, name, top.st_dev, top.st_ino) || !copied.stillCopied(top))
        return {1, placeOf(displayPath)};
    MountKey topMount;
    UniqueFd walked = openTopForRemoval(folderFd, parentFd, displayPath, topMount);
    CopiedRemoval visitor(copied, threads < 1 ? 1 : threads, topMount, probe);
    TreeWalk walk(visitor, threads);
    walk.run(TreeWalk::makeTop(std::move(walked), name, displayPath), parentFd);
    return visitor.leftovers(folderFd, displayPath);
}

} // namespace posix
