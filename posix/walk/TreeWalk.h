// posix/walk: the one tree walk, its folders, descriptors and threads, and measuring on it.
//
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

#include "sys/UniqueFd.h"
#include "walk/WalkFolder.h"

#include <QByteArray>

#include <sys/stat.h>
#include <sys/types.h>

namespace posix {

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
    // A test of names that are no content of the tree, which the walk then leaves out: neither
    // visited nor walked (the entries a removal set aside and a crash left behind, for a walk
    // that measures or copies). Asked once, when the walk starts; null leaves nothing out.
    using NameTest = bool (*)(const QByteArray& name);
    virtual NameTest leftOutNames() const { return nullptr; }
    // An entry that leftOutNames() left out, told from the worker listing its folder.
    virtual void nameLeftOut(int worker, WalkFolder& folder, const QByteArray& name)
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
