// Removing a folder tree by byte names, depth first, through descriptors.
//
// Every folder is opened relative to its parent without following links, so a symbolic link is
// only ever unlinked (its target is never touched) and no path length limits the walk. The walk
// never enters another mounted filesystem: a folder whose mount differs from the top's is a
// mount point, and deleting into it would destroy data that was never part of this tree.
// Past a fixed depth a folder's descriptor is closed while a subfolder is emptied and opened
// again through the subfolder's ".." or by its path from the top (checked by device and inode),
// so that the number of open descriptors does not grow with the depth of the tree.
#include "TreeDelete.h"

#include "FsError.h"
#include "PosixDir.h"
#include "TreeCopyPaths.h"

#include <cerrno>
#include <cstdint>
#include <dirent.h>
#include <fcntl.h>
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

struct FolderFacts
{
    MountKey mount;
    mode_t mode = 0;
    ino_t inode = 0;
};

// How many levels of folders keep their descriptors open while a subfolder is emptied.
constexpr int openLevels = 32;

FolderFacts folderFacts(int fd, const QByteArray& displayPath)
{
    FolderFacts facts;
    struct statx stx
    {
    };
    unsigned mask = STATX_TYPE | STATX_MODE | STATX_INO;
#ifdef STATX_MNT_ID
    mask |= STATX_MNT_ID;
#endif
    if (::statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, mask, &stx) == 0) {
        facts.mount.device = makedev(stx.stx_dev_major, stx.stx_dev_minor);
#ifdef STATX_MNT_ID
        if (stx.stx_mask & STATX_MNT_ID) {
            facts.mount.mountId = stx.stx_mnt_id;
            facts.mount.hasMountId = true;
        }
#endif
        facts.mode = stx.stx_mode;
        facts.inode = stx.stx_ino;
        return facts;
    }
    if (errno != ENOSYS)
        throwErrno(displayPath);
    struct stat st;
    if (::fstat(fd, &st) < 0)
        throwErrno(displayPath);
    facts.mount.device = st.st_dev;
    facts.mode = st.st_mode;
    facts.inode = st.st_ino;
    return facts;
}

class TreeRemover
{
public:
    explicit TreeRemover(bool force) : m_force(force) {}

    // Opens the folder `name` below parentFd for listing. With force, a folder its owner may not
    // read or search is opened up first.
    UniqueFd openFolder(int parentFd, const QByteArray& name, const QByteArray& displayPath) const
    {
        const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        int fd = ::openat(parentFd, name.constData(), flags);
        if (fd < 0 && errno == EACCES && m_force) {
            struct stat st;
            if (::fstatat(parentFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) < 0)
                throwErrno(displayPath);
            if (!S_ISDIR(st.st_mode))
                throwErrno(ENOTDIR, displayPath);
            if (::fchmodat(parentFd, name.constData(), (st.st_mode & 07777) | S_IRWXU,
                           AT_SYMLINK_NOFOLLOW) < 0)
                throwErrno(displayPath);
            fd = ::openat(parentFd, name.constData(), flags);
        }
        if (fd < 0)
            throwErrno(displayPath);
        return UniqueFd(fd);
    }

    // Checks that the open folder lies on the top's filesystem and, with force, gives its owner
    // full rights on it so that its entries can be unlinked.
    FolderFacts prepareFolder(int fd, const QByteArray& displayPath) const
    {
        const FolderFacts facts = folderFacts(fd, displayPath);
        if (!facts.mount.sameMountAs(m_topMount))
            throwErrno(EXDEV, displayPath);
        if (m_force && (facts.mode & S_IRWXU) != S_IRWXU) {
            if (::fchmod(fd, (facts.mode & 07777) | S_IRWXU) < 0)
                throwErrno(displayPath);
        }
        return facts;
    }

    void setTopMount(const MountKey& key) { m_topMount = key; }

    void setTop(int fd) { m_topFd = fd; }

    // Removes everything inside the open folder `dir`, which is `relative` below the top and
    // is itself the folder described by `facts`.
    void removeContents(UniqueFd& dir, const QByteArray& displayPath, const QByteArray& relative,
                        int depth, const FolderFacts& facts) const
    {
        const std::vector<DirEntry> entries = listDirectory(dir.get(), displayPath);
        for (const DirEntry& entry : entries) {
            const int dirFd = dir.get();
            const char* name = entry.name.constData();
            bool isFolder = entry.type == DT_DIR;
            if (entry.type == DT_UNKNOWN) {
                struct stat st;
                if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) < 0) {
                    if (errno == ENOENT)
                        continue;
                    throwErrno(joinBytes(displayPath, entry.name));
                }
                isFolder = S_ISDIR(st.st_mode);
            }
            if (!isFolder) {
                if (::unlinkat(dirFd, name, 0) == 0 || errno == ENOENT)
                    continue;
                // The listing's type can be out of date: the entry may have become a folder.
                if (errno != EISDIR)
                    throwErrno(joinBytes(displayPath, entry.name));
            }
            const QByteArray childPath = joinBytes(displayPath, entry.name);
            {
                UniqueFd child = openFolder(dirFd, entry.name, childPath);
                const FolderFacts childFacts = prepareFolder(child.get(), childPath);
                const bool parkThis = depth >= openLevels;
                if (parkThis)
                    dir.reset();
                removeContents(child, childPath,
                               relative.isEmpty() ? entry.name : relative + '/' + entry.name,
                               depth + 1, childFacts);
                if (parkThis)
                    dir = reopenFolder(child.get(), m_topFd, relative, facts.mount.device,
                                       facts.inode, O_RDONLY, displayPath);
            }
            if (::unlinkat(dir.get(), name, AT_REMOVEDIR) < 0 && errno != ENOENT)
                throwErrno(childPath);
        }
    }

private:
    bool m_force;
    MountKey m_topMount;
    int m_topFd = -1; // never given up: the top is not deep
};

// Splits a path into its parent folder and last component, trailing separators dropped.
void splitPath(const QByteArray& path, QByteArray& parent, QByteArray& name)
{
    QByteArray trimmed = path;
    while (trimmed.size() > 1 && trimmed.endsWith('/'))
        trimmed.chop(1);
    const qsizetype slash = trimmed.lastIndexOf('/');
    if (slash < 0) {
        parent = QByteArrayLiteral(".");
        name = trimmed;
    } else {
        parent = slash == 0 ? QByteArrayLiteral("/") : trimmed.left(slash);
        name = trimmed.mid(slash + 1);
    }
}

} // namespace

void removeTree(const QByteArray& path, bool force)
{
    QByteArray parentPath;
    QByteArray name;
    splitPath(path, parentPath, name);
    if (name.isEmpty() && path.startsWith('/'))
        throwErrno(EBUSY, path); // the root itself
    if (name.isEmpty())
        throwErrno(ENOENT, path);
    if (name == "." || name == "..")
        throwErrno(EINVAL, path);

    const int parentFd = ::open(parentPath.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (parentFd < 0)
        throwErrno(path);
    const UniqueFd parent(parentFd);

    struct stat st;
    if (::fstatat(parent.get(), name.constData(), &st, AT_SYMLINK_NOFOLLOW) < 0)
        throwErrno(path);
    if (S_ISLNK(st.st_mode)) {
        // A link that stands for a folder goes as a link; what it points to stays.
        if (::unlinkat(parent.get(), name.constData(), 0) < 0)
            throwErrno(path);
        return;
    }
    if (!S_ISDIR(st.st_mode))
        throwErrno(ENOTDIR, path);

    TreeRemover remover(force);
    {
        UniqueFd top = remover.openFolder(parent.get(), name, path);
        const MountKey topMount = folderFacts(top.get(), path).mount;
        // A mount point cannot be removed, and emptying it first would delete a whole filesystem
        // only to fail at the end: refuse before anything is touched.
        if (!topMount.sameMountAs(folderFacts(parent.get(), parentPath).mount))
            throwErrno(EBUSY, path);
        remover.setTopMount(topMount);
        remover.setTop(top.get());
        const FolderFacts topFacts = remover.prepareFolder(top.get(), path);
        remover.removeContents(top, path, {}, 0, topFacts);
    }
    if (::unlinkat(parent.get(), name.constData(), AT_REMOVEDIR) < 0)
        throwErrno(path);
}
