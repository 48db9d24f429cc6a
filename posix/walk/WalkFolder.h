// One folder of a tree walk, as the walk, its descriptor cache and the places of its errors all
// hold it: its own name and a link to its parent (never a path), what the walk read of it, its
// descriptor and the visitor's state of it, and the count of pieces of work still open in it.
// Nodes are small, as a deep tree holds one per open level.
#pragma once

#include "FsErrorPlace.h"
#include "sys/UniqueFd.h"

#include <QByteArray>

#include <atomic>
#include <cstddef>
#include <ctime>
#include <memory>
#include <mutex>
#include <span>

#include <sys/stat.h>
#include <sys/types.h>

namespace posix {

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
    // A folder below `parentFolder`.
    WalkFolder(std::shared_ptr<WalkFolder> parentFolder, QByteArray ownName);
    // The top, named `topDisplayPath` in messages.
    WalkFolder(QByteArray ownName, const QByteArray& topDisplayPath);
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

    // The pieces of work open in the folder: its own listing, and each subfolder entered and not
    // yet left. Whoever finishes the last piece leaves the folder.
    void addSubfolder() { m_pending.fetch_add(1, std::memory_order_relaxed); }
    // Whether a piece other than the caller's own is still open (a subfolder another worker is
    // walking).
    bool othersPending() const { return m_pending.load(std::memory_order_acquire) > 1; }
    // Counts off one piece; true when it was the last.
    bool finishPiece() { return m_pending.fetch_sub(1, std::memory_order_acq_rel) == 1; }

    // Guards fd and the state's descriptors when another thread than the one working in the
    // folder uses them. One of a few shared locks rather than one per folder, which would double
    // a node's size.
    std::mutex& descriptorLock() const;
    // Descriptors of the walk's pool that keep fd and the state's folders open (0: none taken).
    // Changed under descriptorLock, by the descriptor cache only.
    int keptDescriptors() const { return m_keptDescriptors; }
    void setKeptDescriptors(int count) { m_keptDescriptors = count; }

private:
    std::shared_ptr<WalkFolder> m_parent;
    // The top's own display path (set on the top only, to keep every other node small).
    std::unique_ptr<const QByteArray> m_topDisplay;
    std::atomic<int> m_pending{1};
    int m_keptDescriptors = 0;
};

using WalkFolderPtr = std::shared_ptr<WalkFolder>;

} // namespace posix
