// The walk up from a folder through "..": each step opened with O_PATH relative to the last, so
// no path is formed and no length limits it. The root is the folder whose ".." is itself (in a
// chroot, the chroot's root).
#include "service/FolderAncestry.h"

#include "sys/BytePlaces.h"
#include "sys/SystemErrors.h"
#include "sys/UniqueFd.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <utility>

namespace posix {

bool folderIsAtOrBelow(int folderFd, const QByteArray& displayPath, dev_t device, ino_t inode)
{
    struct stat here;
    if (::fstat(folderFd, &here) < 0)
        throwAt(placeOf(displayPath));
    UniqueFd current;
    for (;;) {
        if (here.st_dev == device && here.st_ino == inode)
            return true;
        UniqueFd up(::openat(current.valid() ? current.get() : folderFd, "..",
                             O_PATH | O_DIRECTORY | O_CLOEXEC));
        struct stat above;
        if (!up.valid() || ::fstat(up.get(), &above) < 0)
            throwAt(placeOf(displayPath));
        if (above.st_dev == here.st_dev && above.st_ino == here.st_ino)
            return false;
        current = std::move(up);
        here = above;
    }
}

} // namespace posix
