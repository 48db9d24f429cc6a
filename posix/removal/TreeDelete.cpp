// Removing our own folder tree: the removal's visitor on the tree walk. Files go as the walk lists
// them; a folder goes when it is left, from its parent; the top goes only as the folder walked.
#include "removal/TreeDelete.h"

#include "FsError.h"
#include "removal/RemovalFolders.h"
#include "removal/SetAside.h"
#include "sys/BytePaths.h"
#include "sys/BytePlaces.h"
#include "sys/SystemErrors.h"
#include "sys/UniqueFd.h"
#include "walk/TreeWalk.h"
#include "walk/WalkPlace.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace posix {

namespace {

class RemoveVisitor : public TreeVisitor
{
public:
    explicit RemoveVisitor(const MountKey& topMount) : m_topMount(topMount) {}

    int openSubfolder(WalkFolder& parent, const QByteArray& name) override
    {
        return openFolderForRemoval(parent.fd.get(), name);
    }

    bool enterFolder(int, WalkFolder&, WalkFolder& child) override
    {
        prepareFolderForRemoval(child.fd.get(), child.facts.mode, m_topMount,
                                [&] { return placeIn(child); });
        return true;
    }

    bool visitEntry(int, WalkFolder& folder, const WalkEntry& entry) override
    {
        if (entry.statError == ENOENT)
            return false;
        if (entry.statError != 0)
            throwAt(entry.statError, placeIn(folder, entry.name));
        if (::unlinkat(folder.fd.get(), entry.name.constData(), 0) == 0 || errno == ENOENT)
            return false;
        // The listing's type can be out of date: the entry may have become a folder.
        if (errno == EISDIR)
            return true;
        throwAt(placeIn(folder, entry.name));
    }

    void leaveFolder(int, WalkFolder& folder, int parentFd) override
    {
        if (!folder.parent()) {
            removeTopAsWalked(folder, parentFd);
            return;
        }
        if (::unlinkat(parentFd, folder.name.constData(), AT_REMOVEDIR) == 0 || errno == ENOENT)
            return;
        throwAt(placeIn(folder));
    }

    bool leaveNeedsParent() const override { return true; }

private:
    // The top's name may have been given to another folder while the walk emptied ours: set
    // what the name holds aside, and remove it only when it is the folder walked.
    void removeTopAsWalked(WalkFolder& top, int parentFd)
    {
        SetAside aside;
        if (const SetAside::TakeResult taken = aside.take(parentFd, top.name);
            taken.kind != SetAside::TakeResult::Taken)
            throwAt(taken.error, placeIn(top));
        const QByteArray hidden = aside.hiddenName();
        const bool ours = nameIsFolder(parentFd, hidden, top.facts.device, top.facts.inode);
        if (ours && ::unlinkat(parentFd, hidden.constData(), AT_REMOVEDIR) == 0)
            return;
        const int e = ours ? errno : ENOENT;
        const QByteArray around = splitPath(top.displayPath()).parent;
        const SetAside::GiveBackResult back = aside.giveBack(parentFd, top.name);
        if (back.kind == SetAside::GiveBackResult::Refused)
            throwAt(back.error, placeOf(around, hidden));
        throwAt(e, back.kind == SetAside::GiveBackResult::GivenBack ? placeIn(top)
                                                                    : placeOf(around, back.where));
    }

    MountKey m_topMount;
};

} // namespace

void removeOwnOpenTree(int parentFd, const QByteArray& name, int folderFd,
                       const QByteArray& displayPath, int threads)
{
    MountKey topMount;
    UniqueFd top = openTopForRemoval(folderFd, parentFd, displayPath, topMount);
    RemoveVisitor visitor(topMount);
    TreeWalk walk(visitor, threads);
    walk.run(TreeWalk::makeTop(std::move(top), name, displayPath), parentFd);
}

} // namespace posix
