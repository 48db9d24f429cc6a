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
//    checked by device and inode each time.
//  - With several threads, a worker that meets a subfolder while another worker is idle hands it
//    over instead of walking it itself. The first failure (an FsError or any other exception)
//    stops every worker and is what run() throws.
#pragma once

#include "PosixDir.h"

#include <QByteArray>

#include <atomic>
#include <ctime>
#include <memory>
#include <mutex>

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
};

// One folder of the walk. It lives while anything below it is still being walked, or while an
// error that happened in it or below it is kept (WalkPlace.h).
class WalkFolder : public std::enable_shared_from_this<WalkFolder>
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
    FolderFacts facts;
    // The folder itself; open whenever the walk works in it, possibly closed otherwise.
    UniqueFd fd;
    // A second folder that mirrors this one (the copy's destination side), when the visitor
    // makes one; parked and reopened with fd.
    UniqueFd mirror;
    dev_t mirrorDevice = 0;
    ino_t mirrorInode = 0;

    // The path for messages: the top's display path, then the names below it.
    QByteArray displayPath() const;
    QByteArray mirrorDisplayPath() const;
    // The names from the top down to this folder ("a/b/c"; empty for the top).
    QByteArray pathBelowTop() const;
    // This folder's path below the top joined with a name in it.
    QByteArray pathBelowTop(const QByteArray& entryName) const;

private:
    friend class TreeWalk;
    friend class WalkDescriptors;
    friend class WorkerDescriptors;
    std::shared_ptr<WalkFolder> m_parent;
    struct TopPaths
    {
        QByteArray display;
        QByteArray mirrorDisplay;
    };
    // The top's own paths, for messages (set on the top only, to keep every other node small).
    std::unique_ptr<TopPaths> m_topPaths;
    // This folder's own listing (1) plus each subfolder not yet left.
    std::atomic<int> m_pending{1};
    // Descriptors of the walk's pool that keep fd and mirror open (0: none taken).
    int m_keptDescriptors = 0;
    // Guards fd and mirror when another thread than the one working in the folder uses them.
    // One of a few shared locks rather than one per folder, which would double a node's size.
    std::mutex& descriptorLock() const;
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
    // An entry of the folder (folder.fd open) that is no folder by the listing; `type` is the
    // listing's d_type (DT_UNKNOWN included). Returns true when the entry turned out to be a
    // folder after all, which the walk then opens and walks.
    virtual bool visitEntry(int worker, WalkFolder& folder, const QByteArray& name,
                            unsigned char type) = 0;
    // Everything below the folder is done; its descriptors are open, and parentFd is its
    // parent's (for the top: the descriptor given to run(), or -1).
    virtual void leaveFolder(int worker, WalkFolder& folder, int parentFd) = 0;
    // Whether leaveFolder needs parentFd; when false it gets -1 and no parent is opened for it.
    virtual bool leaveNeedsParent() const { return false; }
    // Whether a listed subfolder that is gone by the time it is opened (ENOENT) is simply left
    // out, as a removal wants; otherwise that is a failure.
    virtual bool skipsVanishedFolders() const { return false; }
};

class TreeWalk
{
public:
    TreeWalk(TreeVisitor& visitor, int threads);

    // Makes the top node for the open folder `fd`, with its facts read from fd. displayPath and
    // mirrorDisplayPath name it in messages.
    static WalkFolderPtr makeTop(UniqueFd fd, const QByteArray& name, const QByteArray& displayPath,
                                 const QByteArray& mirrorDisplayPath = {});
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
