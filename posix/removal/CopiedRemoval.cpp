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

#include <algorithm>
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

// How long, in all, this removal waits on folders that other removals hold while nothing in them
// changes.
constexpr auto otherRemovalWait = std::chrono::milliseconds(1000);
constexpr auto otherRemovalStep = std::chrono::milliseconds(5);
// However much the other removals keep changing a folder, no wait for them on it lasts longer.
constexpr auto otherRemovalLongest = std::chrono::seconds(30);

// The names in the folder `name` of parentFd when it holds nothing but entries set aside by a
// removal (of another run moving the same folder, say), which that removal is about to unlink;
// empty when it holds anything else, or nothing, or cannot be listed.
std::vector<QByteArray> onlySetAsideIn(int parentFd, const QByteArray& name)
{
    const int fd =
        ::openat(parentFd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return {};
    DIR* listing = ::fdopendir(fd);
    if (!listing) {
        ::close(fd);
        return {};
    }
    std::vector<QByteArray> names;
    while (const dirent* entry = ::readdir(listing)) {
        const QByteArray entryName(entry->d_name);
        if (entryName == "." || entryName == "..")
            continue;
        if (!SetAside::isHiddenName(entryName)) {
            names.clear();
            break;
        }
        names.push_back(entryName);
    }
    ::closedir(listing);
    std::sort(names.begin(), names.end());
    return names;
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

// The folder walked, under its hidden name: a folder of the same device and inode.
bool sameFolder(const struct stat& judged, const struct stat& held)
{
    return S_ISDIR(held.st_mode) && held.st_dev == judged.st_dev && held.st_ino == judged.st_ino;
}

// A file with one name whose times are as copied is judged and removed on its own. Any other
// is judged by what the removals of its other names left (m_linksLeft), under one lock.
bool judgedAlone(const struct stat& st, CopiedEntries::Match match)
{
    return st.st_nlink == 1 && match != CopiedEntries::Match::ApartFromChangeTime;
}

// A file of one name whose change time alone differs may have just lost its last other name to
// another worker, which moved its change time: judged afresh, once that removal is recorded.
bool mayHaveLostItsOtherNames(const struct stat& st, CopiedEntries::Match match)
{
    return st.st_nlink == 1 && match == CopiedEntries::Match::ApartFromChangeTime;
}

// One entry on its way through the states of its removal.
struct Removing
{
    WalkFolder& folder;     // the folder it is in; for a folder being left, that folder itself
    const QByteArray& name; // its own name
    int dirFd;              // the open folder it is in
    bool isFolder;
    WalkFolder* holder; // the folder that cannot go while it stays (null: beside the top)
    SetAside& aside;
    struct stat judged = {}; // what it was judged by (a folder: its device and inode)
    QByteArray where;        // the name it is under now
    int error = 0;           // the system's latest refusal
    bool holdsKept = false;  // a folder: something counted as staying is inside

    Removing(WalkFolder& folder, const QByteArray& name, int dirFd, bool isFolder,
             WalkFolder* holder, SetAside& aside)
        : folder(folder), name(name), dirFd(dirFd), isFolder(isFolder), holder(holder),
          aside(aside), where(name)
    {
    }

    // The place of the entry where it is now.
    FsErrorPlacePtr place() const
    {
        if (!isFolder)
            return placeIn(folder, where);
        if (where == name)
            return placeIn(folder);
        // A name beside the folder: in its parent, or beside the top.
        const WalkFolder* parent = folder.parent().get();
        return parent ? placeIn(*parent, where)
                      : placeOf(splitPath(folder.displayPath()).parent, where);
    }

    QByteArray displayPath() const
    {
        return isFolder ? folder.displayPath() : joinBytes(folder.displayPath(), name);
    }
};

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

    // A folder is judged here and set aside once the walk has emptied it (leaveFolder).
    bool enterFolder(int, WalkFolder& parent, WalkFolder& child) override
    {
        const RemovalFinding found = m_copied.stillCopied(child.facts.asStat())
                                         ? RemovalFinding::AsCopied
                                         : RemovalFinding::NotAsCopied;
        const RemovalTransition judged = nextRemovalState(RemovalState::Listed, found);
        probe(RemovalState::Listed, [&] { return child.displayPath(); });
        probe(judged.next, [&] { return child.displayPath(); });
        if (judged.next != RemovalState::Judged) {
            // Counted by the parent: a child that is left out keeps its descriptor while it
            // lives.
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
        Removing file(folder, entry.name, folder.fd.get(), false, &folder,
                      m_aside[std::size_t(worker)]);
        if (entry.statError != 0) {
            file.error = entry.statError;
            run(file, RemovalState::Listed,
                entry.statError == ENOENT ? RemovalFinding::Gone : RemovalFinding::Refused);
            return false;
        }
        file.judged = *entry.stat;
        const CopiedEntries::Match match = m_copied.match(file.judged);
        if (judgedAlone(file.judged, match)) {
            run(file, RemovalState::Listed, judge(file, match));
            return false;
        }
        // Two names of one file never go at once.
        std::lock_guard lock(m_linksMutex);
        run(file, RemovalState::Listed,
            mayHaveLostItsOtherNames(file.judged, match) ? judgeAfresh(file) : judge(file, match));
        return false;
    }

    void leaveFolder(int worker, WalkFolder& folder, int parentFd) override
    {
        Removing left(folder, folder.name, parentFd, true, folder.parent().get(),
                      m_aside[std::size_t(worker)]);
        left.judged.st_dev = folder.facts.device;
        left.judged.st_ino = folder.facts.inode;
        left.holdsKept = releaseHolding(&folder);
        // Judged as the walk entered it (enterFolder), set aside now that the walk emptied it.
        advance(left, RemovalState::Judged, setAside(left));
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
    // The judgement of a file by its stat. With m_linksMutex held unless judgedAlone().
    RemovalFinding judge(const Removing& file, CopiedEntries::Match match) const
    {
        if (judgedAsCopied(file.judged, match))
            return RemovalFinding::AsCopied;
        // An entry as copied that another removal holds aside: its rename moved the change time.
        if (match == CopiedEntries::Match::ApartFromChangeTime && SetAside::isHiddenName(file.name))
            return RemovalFinding::HeldByOther;
        return RemovalFinding::NotAsCopied;
    }

    // The judgement of a file by a stat of its own, taken now (m_linksMutex held).
    RemovalFinding judgeAfresh(Removing& file) const
    {
        if (::fstatat(file.dirFd, file.name.constData(), &file.judged, AT_SYMLINK_NOFOLLOW) < 0) {
            file.error = errno;
            return file.error == ENOENT ? RemovalFinding::Gone : RemovalFinding::Refused;
        }
        return judge(file, m_copied.match(file.judged));
    }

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

    // Runs the entry from `state`, in which `found` was found, to the end of its removal.
    void run(Removing& entry, RemovalState state, RemovalFinding found)
    {
        probe(state, [&] { return entry.displayPath(); });
        advance(entry, state, found);
    }

    // The same, for an entry whose entering `state` was told already.
    void advance(Removing& entry, RemovalState state, RemovalFinding found)
    {
        for (;;) {
            const RemovalTransition step = nextRemovalState(state, found);
            state = step.next;
            probe(state, [&] { return entry.displayPath(); });
            switch (step.action) {
            case RemovalAction::None:
                return;
            case RemovalAction::Count:
                keep(entry.holder, [&] { return entry.place(); });
                return;
            case RemovalAction::Fail:
                throwAt(entry.error, entry.place());
            case RemovalAction::SetAside:
                found = setAside(entry);
                break;
            case RemovalAction::Remove:
                found = remove(entry);
                break;
            case RemovalAction::GiveBack:
                found = giveBack(entry);
                break;
            }
        }
    }

    // Renames the entry to a hidden name and looks at what that name holds.
    RemovalFinding setAside(Removing& entry)
    {
        const SetAside::TakeResult taken = entry.aside.take(entry.dirFd, entry.name);
        if (taken.kind == SetAside::TakeResult::Gone)
            return RemovalFinding::Gone; // removed or renamed away meanwhile
        if (taken.kind == SetAside::TakeResult::Refused) {
            entry.error = taken.error;
            return RemovalFinding::Refused;
        }
        entry.where = entry.aside.hiddenName();
        struct stat held;
        if (::fstatat(entry.dirFd, entry.where.constData(), &held, AT_SYMLINK_NOFOLLOW) < 0)
            // Taken away by another removal meanwhile, or not to be looked at: not removed.
            return errno == ENOENT ? RemovalFinding::Gone : RemovalFinding::NotTheSame;
        const bool same =
            entry.isFolder ? sameFolder(entry.judged, held) : sameEntry(entry.judged, held);
        return same ? RemovalFinding::Done : RemovalFinding::NotTheSame;
    }

    // Unlinks the hidden name (a folder: removes it if empty).
    RemovalFinding remove(Removing& entry)
    {
        if (!entry.isFolder) {
            const int e = ::unlinkat(entry.dirFd, entry.where.constData(), 0) == 0 ? 0 : errno;
            if (e == 0 || e == ENOENT) {
                noteRemoved(entry);
                return RemovalFinding::Done;
            }
            entry.error = e;
            return RemovalFinding::Refused;
        }
        // Something of its own counted inside keeps the folder anyway: no other removal to wait
        // for.
        const int e = removeFolderWaitingForOthers(entry.dirFd, entry.where, !entry.holdsKept);
        if (e == 0)
            return RemovalFinding::Done;
        if (e == ENOENT)
            return RemovalFinding::Gone; // removed by another removal meanwhile
        if (e == ENOTEMPTY || e == EEXIST)
            return entry.holdsKept ? RemovalFinding::HoldsWhatStays : RemovalFinding::NotEmpty;
        entry.error = e;
        return RemovalFinding::Refused;
    }

    // Gives the entry its name back, never replacing anything.
    RemovalFinding giveBack(Removing& entry)
    {
        const SetAside::GiveBackResult back = entry.aside.giveBack(entry.dirFd, entry.name);
        entry.where = back.where;
        switch (back.kind) {
        case SetAside::GiveBackResult::GivenBack:
            return RemovalFinding::Done;
        case SetAside::GiveBackResult::KeptHidden:
            return RemovalFinding::NameTaken;
        case SetAside::GiveBackResult::Refused:
            break;
        }
        entry.error = back.error;
        return RemovalFinding::Refused;
    }

    // A file removed: its other names are judged by the link count it leaves (m_linksMutex is
    // held for a file of several names).
    void noteRemoved(const Removing& entry)
    {
        if (!entry.isFolder && entry.judged.st_nlink > 1)
            m_linksLeft[{entry.judged.st_dev, entry.judged.st_ino}] = entry.judged.st_nlink - 1;
    }

    // Removes the folder `hidden` in parentFd; when only entries another removal holds aside
    // keep it from being empty, waits a little for that removal to unlink them (if `mayWait`).
    // Returns 0, or the errno of the last try.
    int removeFolderWaitingForOthers(int parentFd, const QByteArray& hidden, bool mayWait)
    {
        // A removal at work unlinks what it set aside within moments, however busy the disk:
        // while what the folder holds keeps changing, the wait goes on; only a wait in which
        // nothing changed takes from this removal's time for others (a removal that was killed
        // leaves its entries set aside for good).
        std::vector<QByteArray> seen;
        const auto until = std::chrono::steady_clock::now() + otherRemovalLongest;
        for (;;) {
            if (::unlinkat(parentFd, hidden.constData(), AT_REMOVEDIR) == 0)
                return 0;
            const int e = errno;
            if (!mayWait || (e != ENOTEMPTY && e != EEXIST))
                return e;
            std::vector<QByteArray> held = onlySetAsideIn(parentFd, hidden);
            if (held.empty() || std::chrono::steady_clock::now() > until)
                return e;
            if (held == seen && !mayWaitForOthers())
                return e;
            seen = std::move(held);
            std::this_thread::sleep_for(otherRemovalStep);
        }
    }

    // Takes one step of the time this removal may wait for others, if any is left.
    bool mayWaitForOthers()
    {
        const auto steps = otherRemovalWait / otherRemovalStep;
        return m_waitSteps.fetch_add(1, std::memory_order_relaxed) < steps;
    }

    template <typename Path> void probe(RemovalState state, const Path& path) const
    {
        if (m_probe)
            m_probe(state, path());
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
