// The removal of what a copy read: judged entry by entry, removed only as set aside.
#include "CopiedRemoval.h"

#include "BytePaths.h"
#include "BytePlaces.h"
#include "CopiedEntries.h"
#include "FsError.h"
#include "PathBytes.h"
#include "PosixDir.h"
#include "RemovalFolders.h"
#include "SetAside.h"
#include "SystemErrors.h"
#include "TreeWalk.h"
#include "WalkPlace.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>
#include <utility>
#include <vector>

namespace posix {

namespace {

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
            // Another folder took the name meanwhile; it was never copied.
            giveBackAndKeep(aside, parentFd, folder.name, around, parent);
            return;
        }
        probe(RemovalStep::SetAside, [&] { return folder.displayPath(); });
        if (::unlinkat(parentFd, hidden.constData(), AT_REMOVEDIR) == 0) {
            probe(RemovalStep::Removed, [&] { return folder.displayPath(); });
            return;
        }
        const int e = errno;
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

    RemovalLeftovers leftovers() const
    {
        std::lock_guard lock(m_keptMutex);
        return {m_keptCount, m_firstKept};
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
        if (::fstatat(dirFd, aside.hiddenName().constData(), &held, AT_SYMLINK_NOFOLLOW) < 0 ||
            !sameEntry(judged, held)) {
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
        if (m_keptCount++ == 0)
            m_firstKept = where();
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
    std::uint64_t m_keptCount = 0;
    FsErrorPlacePtr m_firstKept;
    // Folders with something counted as staying below them (only while they are walked).
    std::unordered_set<const WalkFolder*> m_holding;
    std::atomic<bool> m_anyKept{false};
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
    return visitor.leftovers();
}

} // namespace posix
