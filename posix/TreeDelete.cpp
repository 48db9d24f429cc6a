// Removing a folder tree: the removal's visitor on the tree walk. Files go as the walk lists them;
// a folder goes when it is left, from its parent. With a record of what a copy read, only the
// entries still as they were read go, and a folder only when it is empty by then.
#include "TreeDelete.h"

#include "BytePaths.h"
#include "CopiedEntries.h"
#include "FsError.h"
#include "PosixDir.h"
#include "TreeWalk.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

// Which mounted filesystem a folder lies on: the mount id where the kernel reports one (it tells
// bind mounts of one filesystem apart), and the device number always.
struct MountKey
{
    std::uint64_t mountId = 0;
    bool hasMountId = false;
    dev_t device = 0;

    bool sameMountAs(const MountKey& other) const
    {
        if (device != other.device)
            return false;
        return !(hasMountId && other.hasMountId) || mountId == other.mountId;
    }
};

template <typename Where> MountKey mountOf(int fd, Where where)
{
    MountKey key;
    struct statx stx
    {
    };
    unsigned mask = STATX_TYPE | STATX_INO;
#ifdef STATX_MNT_ID
    mask |= STATX_MNT_ID;
#endif
    if (::statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, mask, &stx) == 0) {
        key.device = makedev(stx.stx_dev_major, stx.stx_dev_minor);
#ifdef STATX_MNT_ID
        if (stx.stx_mask & STATX_MNT_ID) {
            key.mountId = stx.stx_mnt_id;
            key.hasMountId = true;
        }
#endif
        return key;
    }
    if (errno != ENOSYS)
        throwErrno(where());
    struct stat st;
    if (::fstat(fd, &st) < 0)
        throwErrno(where());
    key.device = st.st_dev;
    return key;
}

class RemoveVisitor : public TreeVisitor
{
public:
    RemoveVisitor(bool force, const CopiedEntries* onlyCopied)
        : m_force(force), m_onlyCopied(onlyCopied)
    {
    }

    // Opens a folder for listing. With force, a folder its owner may not read or search is
    // opened up first.
    int openFolder(int parentFd, const QByteArray& name) const
    {
        const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        int fd = ::openat(parentFd, name.constData(), flags);
        if (fd < 0 && errno == EACCES && m_force) {
            struct stat st;
            if (::fstatat(parentFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) < 0)
                return -1;
            if (!S_ISDIR(st.st_mode)) {
                errno = ENOTDIR;
                return -1;
            }
            if (::fchmodat(parentFd, name.constData(), (st.st_mode & 07777) | S_IRWXU,
                           AT_SYMLINK_NOFOLLOW) < 0)
                return -1;
            fd = ::openat(parentFd, name.constData(), flags);
        }
        return fd;
    }

    int openSubfolder(WalkFolder& parent, const QByteArray& name) override
    {
        return openFolder(parent.fd.get(), name);
    }

    // Checks that the open folder lies on the top's filesystem and, with force, gives its owner
    // full rights on it so that its entries can be unlinked. where() names it for a message.
    template <typename Where> void prepareFolder(int fd, mode_t mode, Where where) const
    {
        if (!mountOf(fd, where).sameMountAs(m_topMount))
            throwErrno(EXDEV, where());
        if (m_force && (mode & S_IRWXU) != S_IRWXU) {
            if (::fchmod(fd, (mode & 07777) | S_IRWXU) < 0)
                throwErrno(where());
        }
    }

    void setTopMount(const MountKey& key) { m_topMount = key; }

    bool enterFolder(int, WalkFolder&, WalkFolder& child) override
    {
        if (m_onlyCopied) {
            struct stat st
            {
            };
            st.st_dev = child.facts.device;
            st.st_ino = child.facts.inode;
            st.st_mode = child.facts.mode;
            if (!m_onlyCopied->stillCopied(st)) {
                keep([&] { return child.displayPath(); });
                return false;
            }
        }
        prepareFolder(child.fd.get(), child.facts.mode, [&] { return child.displayPath(); });
        return true;
    }

    bool visitEntry(int, WalkFolder& folder, const QByteArray& name, unsigned char type) override
    {
        const int dirFd = folder.fd.get();
        const char* n = name.constData();
        if (m_onlyCopied)
            return removeIfCopied(folder, name);
        if (type == DT_UNKNOWN) {
            struct stat st;
            if (::fstatat(dirFd, n, &st, AT_SYMLINK_NOFOLLOW) < 0) {
                if (errno == ENOENT)
                    return false;
                throwErrno(joinBytes(folder.displayPath(), name));
            }
            if (S_ISDIR(st.st_mode))
                return true;
        }
        if (::unlinkat(dirFd, n, 0) == 0 || errno == ENOENT)
            return false;
        // The listing's type can be out of date: the entry may have become a folder.
        if (errno == EISDIR)
            return true;
        throwErrno(joinBytes(folder.displayPath(), name));
    }

    void leaveFolder(int, WalkFolder& folder, int parentFd) override
    {
        // Only while the name is still this folder: one renamed into its place stays.
        if (m_onlyCopied &&
            !nameIsFolder(parentFd, folder.name, folder.facts.device, folder.facts.inode)) {
            keep([&] { return folder.displayPath(); });
            return;
        }
        if (::unlinkat(parentFd, folder.name.constData(), AT_REMOVEDIR) == 0 || errno == ENOENT)
            return;
        if (m_onlyCopied && (errno == ENOTEMPTY || errno == EEXIST)) {
            // What stayed inside was counted where it stayed, unless it came after the listing.
            if (m_keptBelowCount.load() == 0)
                keep([&] { return folder.displayPath(); });
            return;
        }
        throwErrno(folder.displayPath());
    }

    bool leaveNeedsParent() const override { return true; }

    RemovalLeftovers leftovers() const
    {
        std::lock_guard lock(m_keptMutex);
        return {m_keptBelowCount.load(), m_firstKept};
    }

private:
    bool removeIfCopied(WalkFolder& folder, const QByteArray& name)
    {
        const int dirFd = folder.fd.get();
        struct stat st;
        if (::fstatat(dirFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) < 0) {
            if (errno == ENOENT)
                return false;
            throwErrno(joinBytes(folder.displayPath(), name));
        }
        if (S_ISDIR(st.st_mode))
            return true;
        if (!m_onlyCopied->stillCopied(st)) {
            keep([&] { return joinBytes(folder.displayPath(), name); });
            return false;
        }
        // Removing one of several names changes the file's change time for the others.
        UniqueFd stays;
        if (st.st_nlink > 1)
            stays.reset(::openat(dirFd, name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (::unlinkat(dirFd, name.constData(), 0) < 0 && errno != ENOENT)
            throwErrno(joinBytes(folder.displayPath(), name));
        struct stat after;
        if (stays.valid() && ::fstat(stays.get(), &after) == 0)
            const_cast<CopiedEntries*>(m_onlyCopied)->nameRemoved(st, after);
        return false;
    }

    template <typename Where> void keep(Where where)
    {
        if (m_keptBelowCount.fetch_add(1) == 0) {
            std::lock_guard lock(m_keptMutex);
            m_firstKept = where();
        }
    }

    bool m_force;
    const CopiedEntries* m_onlyCopied;
    MountKey m_topMount;
    std::atomic<std::uint64_t> m_keptBelowCount{0};
    mutable std::mutex m_keptMutex;
    QByteArray m_firstKept;
};

// Removes the folder `name` below the open parentFd with the visitor; the top must be the
// folder (device, inode) when those are given.
void removeOpened(RemoveVisitor& visitor, int parentFd, const QByteArray& name, UniqueFd top,
                  const QByteArray& displayPath, int threads)
{
    const auto where = [&] { return displayPath; };
    const MountKey topMount = mountOf(top.get(), where);
    // A mount point cannot be removed, and emptying it first would delete a whole filesystem
    // only to fail at the end: refuse before anything is touched.
    if (!topMount.sameMountAs(mountOf(parentFd, where)))
        throwErrno(EBUSY, displayPath);
    visitor.setTopMount(topMount);
    WalkFolderPtr node = TreeWalk::makeTop(std::move(top), name, displayPath);
    visitor.prepareFolder(node->fd.get(), node->facts.mode, where);
    TreeWalk walk(visitor, threads);
    walk.run(std::move(node), parentFd);
}

void removeBelow(RemoveVisitor& visitor, int parentFd, const QByteArray& name,
                 const QByteArray& displayPath, int threads)
{
    UniqueFd top(visitor.openFolder(parentFd, name));
    if (!top.valid())
        throwErrno(displayPath);
    removeOpened(visitor, parentFd, name, std::move(top), displayPath, threads);
}

} // namespace

void removeTree(const QByteArray& path, bool force, int threads)
{
    const ParentAndName split = splitPath(path);
    if (split.name.isEmpty() && path.startsWith('/'))
        throwErrno(EBUSY, path); // the root itself
    if (split.name.isEmpty())
        throwErrno(ENOENT, path);
    if (split.name == "." || split.name == "..")
        throwErrno(EINVAL, path);

    const UniqueFd parent(::open(split.parent.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!parent.valid())
        throwErrno(path);

    struct stat st;
    if (::fstatat(parent.get(), split.name.constData(), &st, AT_SYMLINK_NOFOLLOW) < 0)
        throwErrno(path);
    if (S_ISLNK(st.st_mode)) {
        // A link that stands for a folder goes as a link; what it points to stays.
        if (::unlinkat(parent.get(), split.name.constData(), 0) < 0)
            throwErrno(path);
        return;
    }
    if (!S_ISDIR(st.st_mode))
        throwErrno(ENOTDIR, path);

    RemoveVisitor visitor(force, nullptr);
    removeBelow(visitor, parent.get(), split.name, path, threads);
}

void removeOwnTree(int parentFd, const QByteArray& name, dev_t device, ino_t inode,
                   const QByteArray& displayPath, int threads)
{
    if (!nameIsFolder(parentFd, name, device, inode))
        throwErrno(ENOENT, displayPath);
    RemoveVisitor visitor(true, nullptr);
    removeBelow(visitor, parentFd, name, displayPath, threads);
}

void removeOwnOpenTree(int parentFd, const QByteArray& name, int folderFd,
                       const QByteArray& displayPath, int threads)
{
    // A listing of its own: a duplicate would share the read position of folderFd.
    UniqueFd top(::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!top.valid())
        throwErrno(displayPath);
    RemoveVisitor visitor(true, nullptr);
    removeOpened(visitor, parentFd, name, std::move(top), displayPath, threads);
}

RemovalLeftovers removeCopiedTree(int parentFd, const QByteArray& name, int folderFd,
                                  const QByteArray& displayPath, const CopiedEntries& copied,
                                  int threads)
{
    struct stat top;
    if (::fstat(folderFd, &top) < 0)
        throwErrno(displayPath);
    // The name no longer leads to the folder that was copied (it was renamed away, another put
    // in its place): nothing is removed.
    if (!nameIsFolder(parentFd, name, top.st_dev, top.st_ino) || !copied.stillCopied(top))
        return {1, displayPath};
    RemoveVisitor visitor(true, &copied);
    removeBelow(visitor, parentFd, name, displayPath, threads);
    return visitor.leftovers();
}
