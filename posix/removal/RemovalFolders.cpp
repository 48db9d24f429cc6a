// Opening and preparing the folders of a removal.
#include "removal/RemovalFolders.h"

#include "sys/BytePlaces.h"
#include "sys/SystemErrors.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace posix {

bool MountKey::sameMountAs(const MountKey& other) const
{
    if (device != other.device)
        return false;
    return !(hasMountId && other.hasMountId) || mountId == other.mountId;
}

namespace {

// The mount of the open folder fd; false with errno set when it cannot be read.
bool readMount(int fd, MountKey& key)
{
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
        return true;
    }
    if (errno != ENOSYS)
        return false;
    struct stat st;
    if (::fstat(fd, &st) < 0)
        return false;
    key.device = st.st_dev;
    return true;
}

} // namespace

MountKey mountOf(int fd, const QByteArray& displayPath)
{
    MountKey key;
    if (!readMount(fd, key))
        throwAt(placeOf(displayPath));
    return key;
}

int openFolderForRemoval(int parentFd, const QByteArray& name)
{
    const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    const int fd = ::openat(parentFd, name.constData(), flags);
    if (fd >= 0 || errno != EACCES)
        return fd;
    // The name is looked up twice here, but only to list what is there: whatever is removed
    // afterwards is judged through the descriptor opened last.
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
    return ::openat(parentFd, name.constData(), flags);
}

void prepareFolderForRemoval(int fd, mode_t mode, const MountKey& top,
                             const std::function<FsErrorPlacePtr()>& where)
{
    MountKey key;
    if (!readMount(fd, key))
        throwAt(where());
    if (!key.sameMountAs(top))
        throwAt(EXDEV, where());
    if ((mode & S_IRWXU) != S_IRWXU) {
        if (::fchmod(fd, (mode & 07777) | S_IRWXU) < 0)
            throwAt(where());
    }
}

UniqueFd openTopForRemoval(int folderFd, int parentFd, const QByteArray& displayPath,
                           MountKey& topMount)
{
    const auto where = [&displayPath] { return placeOf(displayPath); };
    struct stat st;
    if (::fstat(folderFd, &st) < 0)
        throwAt(where());
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    // "." of the open folder is that folder whatever its name leads to by now, and a description
    // of its own keeps the walk's listing apart from any other reader of folderFd.
    UniqueFd top(::openat(folderFd, ".", flags));
    if (!top.valid() && errno == EACCES) {
        if (::fchmod(folderFd, (st.st_mode & 07777) | S_IRWXU) < 0)
            throwAt(where());
        st.st_mode |= S_IRWXU;
        top.reset(::openat(folderFd, ".", flags));
    }
    if (!top.valid())
        throwAt(where());
    topMount = mountOf(top.get(), displayPath);
    if (!topMount.sameMountAs(mountOf(parentFd, displayPath)))
        throwAt(EBUSY, where());
    prepareFolderForRemoval(top.get(), st.st_mode, topMount, where);
    return top;
}

} // namespace posix
