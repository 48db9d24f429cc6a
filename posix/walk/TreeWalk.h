// The one walk of a folder tree under measuring, copying and removing, as `du`, `rm` and `chmod`
// sit on one `fts` walk. The walk owns the hard parts once: the threads and the hand-off of
// subfolders to idle ones, stopping everyone at the first failure, the descriptors of deep trees,
// and telling a folder that was moved meanwhile from the one the walk met. A visitor supplies
// only what is done on entering a folder, at each entry, and on leaving a folder.
//
// Contract:
//  - Everything below the top is reached with *at() calls relative to the folder above, and no
//    symbolic link is ever followed (folders are opened with O_NOFOLLOW).
//  - Nothing recurses on the machine stack per level, and memory grows with the depth by one
//    small node per open level: a node keeps its own name and a link to its parent, never a path.
//    Paths are built only for messages.
//  - Open descriptors do not grow with the depth or the width: the walk plans its descriptors
//    from the process's limit when it starts (DescriptorBudget), runs on as many threads as the
//    plan has room for, and keeps a folder above a worker open only while the plan's shared pool
//    allows; otherwise the folder's descriptors are closed while the walk is below it and opened
//    again through the ".." of the folder below (or, failing that, by the names from the top),
//    checked by device and inode each time. The same holds for the folders a visitor keeps beside
//    each walked one in its FolderState (the copy's destination folders).
//  - Each entry's type is decided once, by the walk (WalkEntry).
//  - With several threads, a worker that meets a subfolder while another worker is idle hands it
//    over instead of walking it itself. The first failure (an FsError or any other exception)
//    stops every worker and is what run() throws.
#pragma once

#include "sys/PosixDir.h"

#include <QByteArray>

#include <atomic>
#include <ctime>
#include <memory>
#include <mutex>
#include <span>

#include <sys/stat.h>
#include <sys/types.h>

namespace posix {

// How many levels of folders one worker keeps open above it at most, however high the limit.
inline constexpr int openLevels = 32;

// What the walk read of a folder when it opened it.
struct FolderFacts
{
    dev_t device = 0;
    ino_t inode = 0;
    mode_t mode = 0;
    uid_t owner = 0;
    gid_t group = 0;
    struct timespec accessed
    {
    };
    struct timespec modified
    {
    };

    // The facts as a stat, its other fields zero.
    struct stat asStat() const
    {
        struct stat st
        {
        };
        st.st_dev = device;
        st.st_ino = inode;
        st.st_mode = mode;
        st.st_uid = owner;
        st.st_gid = group;
        st.st_atim = accessed;
        st.st_mtim = modified;
        return st;
    }
};

class WalkFolder;

// A folder that a visitor keeps beside a walked folder, at the same names below a top of its own
// (the copy's destination folder). Its descriptor is open while the walk works in the walked
// folder, and is parked and opened again with it.
struct BesideFolder
{
    UniqueFd fd;
    dev_t device = 0; // who it is, checked whenever it is opened again
    ino_t inode = 0;
};

// A visitor's own state of one folder, which it makes in enterFolder (the caller of run() makes
// the top's); visitors that keep nothing per folder leave it null, and their walks pay one null
// pointer per node. The walk's descriptor cache (WorkerDescriptors) alone closes, parks and
// opens again the state's folders, together with the walked folder's own descriptor: through the
// ".." of the same folder beside a child whose descriptors are open, or by the names below the
// same folder beside the top, checked by device and inode; the parking, the trail, the climb and
// the pool's count treat them as they treat the walked folder.
//
// Why an abstract state held by a unique_ptr and not a template on the visitor's state: the walk,
// its threads and its descriptor cache stay compiled once, out of the headers, and the one
// visitor with a state (the copy) pays one allocation per folder, beside the mkdirat, openat and
// fstat it makes for that folder anyway. The folders are handed over as data (besideFolders), so
// that the code that touches descriptors is not spread over the visitors again.
class FolderState
{
public:
    virtual ~FolderState() = default;
    // The folders it keeps beside the walked one; how many never changes.
    virtual std::span<BesideFolder> besideFolders() = 0;
    // The place of its folder `index` beside `folder`, for errors (WalkPlace.h).
    virtual FsErrorPlacePtr besidePlace(const WalkFolder& folder, std::size_t index) const = 0;
};

// One folder of the walk. It lives while anything below it is still being walked, or while an
// error that happened below it is kept (WalkPlace.h).
class WalkFolder
{
public:
    WalkFolder(std::shared_ptr<WalkFolder> parentFolder, QByteArray ownName);
    // Unlinks a long chain of parents one by one, so that freeing it never recurses.
    ~WalkFolder();
    WalkFolder(const WalkFolder&) = delete;
    WalkFolder& operator=(const WalkFolder&) = delete;

    // The folder above; null for the top.
    const std::shared_ptr<WalkFolder>& parent() const { return m_parent; }
    const QByteArray name; // its own name; for the top, its name in its parent
    const int depth;       // the top is 0
    // The folder itself; open whenever the walk works in it, possibly closed otherwise.
    UniqueFd fd;
    FolderFacts facts;
    // The visitor's own state of the folder (FolderState), or null.
    std::unique_ptr<FolderState> state;

    // The path for messages: the top's display path, then the names below it, then childName
    // when one is given.
    QByteArray displayPath(const QByteArray& childName = {}) const;
    // The names below the top down to this folder (and childName), joined onto another top's
    // path (the folder at the same place below it).
    QByteArray pathUnder(const QByteArray& otherTop, const QByteArray& childName = {}) const;
    // The names from the top down to this folder ("a/b/c"; empty for the top).
    QByteArray pathBelowTop() const;
    // This folder's path below the top joined with a name in it.
    QByteArray pathBelowTop(const QByteArray& entryName) const;

private:
    friend class TreeWalk;
    friend class WalkDescriptors;
    friend class WorkerDescriptors;
    std::shared_ptr<WalkFolder> m_parent;
    // The top's own display path (set on the top only, to keep every other node small).
    std::unique_ptr<const QByteArray> m_topDisplay;
    // This folder's own listing (1) plus each subfolder not yet left.
    std::atomic<int> m_pending{1};
    // Descriptors of the walk's pool that keep fd and the state's folders open (0: none taken).
    int m_keptDescriptors = 0;
    // Guards fd and the state's descriptors when another thread than the one working in the
    // folder uses them. One of a few shared locks rather than one per folder, which would double
    // a node's size.
    std::mutex& descriptorLock() const;
};

// An entry of a folder's listing that is no folder, with its type decided once by the walk, as
// fts_info is: from the listing's d_type where it gives one, else from an lstat. The walk also
// takes that lstat where the visitor asks for the stat of every entry of the type
// (TreeVisitor::statsEntries), and hands it on. A visitor stats an entry again only where it
// finds it changed since (an open that meets a link put in a file's place).
struct WalkEntry
{
    const QByteArray& name;
    // As in st_mode & S_IFMT (S_IFREG, S_IFLNK, ...): the lstat's when one was taken, else the
    // listing's; 0 when the listing left it open and the lstat failed.
    mode_t type = 0;
    // The entry's lstat, when the walk took one.
    const struct stat* stat = nullptr;
    // The errno of that lstat when it failed (ENOENT: the entry went since the listing).
    int statError = 0;
};

using WalkFolderPtr = std::shared_ptr<WalkFolder>;

// What a tree walk does at each folder and entry. Called from the walk's threads, any number at
// once, each call for one folder from one thread at a time; `worker` (0 .. threads-1) tells the
// calling thread so that a visitor can keep counts without sharing them.
class TreeVisitor
{
public:
    virtual ~TreeVisitor() = default;

    // Flags added when a folder is opened for listing (O_NOATIME, say).
    virtual int extraOpenFlags() const { return 0; }
    // Opens the subfolder `name` of parent (parent.fd is open); returns the descriptor or -1
    // with errno set. The default opens it for reading without following a link.
    virtual int openSubfolder(WalkFolder& parent, const QByteArray& name);
    // The subfolder `child` was opened (child.fd and child.facts are set; parent's descriptors
    // are open). Returns false to leave it out: it is then neither walked nor left.
    virtual bool enterFolder(int worker, WalkFolder& parent, WalkFolder& child) = 0;
    // Whether the visitor needs the lstat of every entry of this type (as in st_mode & S_IFMT)
    // by the listing; the walk then takes it and hands it on in the WalkEntry.
    virtual bool statsEntries(mode_t) const { return false; }
    // An entry of the folder (folder.fd open) that is no folder by the listing or the walk's
    // lstat. The entry can change before the visitor acts on it: returns true when it turned out
    // to be a folder by then (an unlink gave EISDIR, an open gave a folder), which the walk then
    // opens and walks.
    virtual bool visitEntry(int worker, WalkFolder& folder, const WalkEntry& entry) = 0;
    // Everything below the folder is done; its descriptors are open, and parentFd is its
    // parent's (for the top: the descriptor given to run(), or -1).
    virtual void leaveFolder(int worker, WalkFolder& folder, int parentFd) = 0;
    // Whether leaveFolder needs parentFd; when false it gets -1 and no parent is opened for it.
    virtual bool leaveNeedsParent() const { return false; }
    // Whether a listed subfolder that is gone by the time it is opened (ENOENT), or removed while
    // it is listed, is simply left out, as a removal wants; otherwise that is a failure.
    virtual bool skipsVanishedFolders() const { return false; }
    // Whether the entries that a removal set aside and a crash left under a hidden name
    // (SetAside) are left out, as no content of the tree: neither measured nor copied. Each one
    // left out is told to setAsideLeftOut, from the worker listing its folder.
    virtual bool leavesOutSetAside() const { return false; }
    virtual void setAsideLeftOut(int worker, WalkFolder& folder, const QByteArray& name)
    {
        (void)worker;
        (void)folder;
        (void)name;
    }
};

class TreeWalk
{
public:
    TreeWalk(TreeVisitor& visitor, int threads);

    // Makes the top node for the open folder `fd`, with its facts read from fd. displayPath names
    // it in messages.
    static WalkFolderPtr makeTop(UniqueFd fd, const QByteArray& name,
                                 const QByteArray& displayPath);
    // Reads the facts of an open folder; throws FsError naming displayPath.
    static FolderFacts factsOf(int fd, const QByteArray& displayPath);

    // Walks everything below top (its descriptors open), then leaves top itself with
    // topParentFd. Throws the first failure after every worker has stopped.
    void run(WalkFolderPtr top, int topParentFd);

private:
    class Run;
    TreeVisitor& m_visitor;
    int m_threads;
};

} // namespace posix
