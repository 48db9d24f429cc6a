// The per-entry sync is a visitor on the tree walk: each regular file is opened for reading only
// (never a FIFO or device: O_NONBLOCK, and the type checked on the descriptor) and fsynced, and
// each folder is fsynced when it is left, so that its entries' names are durable too. Links and
// other special files have no data of their own; their folder's fsync covers their names.
#include "copy/TreeSync.h"

#include "quirks/FilesystemQuirks.h"
#include "sys/BytePlaces.h"
#include "sys/SystemErrors.h"
#include "sys/UniqueFd.h"
#include "walk/TreeWalk.h"
#include "walk/WalkPlace.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

namespace posix {

namespace TreeSync {

namespace {

class SyncVisitor : public TreeVisitor
{
public:
    bool enterFolder(int, WalkFolder&, WalkFolder&) override { return true; }

    bool visitEntry(int, WalkFolder& folder, const WalkEntry& entry) override
    {
        const QByteArray& name = entry.name;
        if (entry.statError != 0)
            throwAt(entry.statError, placeIn(folder, name));
        if (entry.type != S_IFREG)
            return false;
        const int fd = ::openat(folder.fd.get(), name.constData(),
                                O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) {
            if (errno == ELOOP)
                return false; // a symbolic link put in the file's place since the listing
            throwAt(placeIn(folder, name));
        }
        const UniqueFd file(fd);
        struct stat st;
        if (::fstat(fd, &st) < 0)
            throwAt(placeIn(folder, name));
        if (S_ISDIR(st.st_mode))
            return true;
        if (S_ISREG(st.st_mode) && fsyncAskingAgainWhenInterrupted(fd) < 0)
            throwAt(placeIn(folder, name));
        return false;
    }

    void leaveFolder(int, WalkFolder& folder, int) override
    {
        if (fsyncAskingAgainWhenInterrupted(folder.fd.get()) < 0 &&
            !FilesystemQuirks::folderFsyncUnsupported(errno))
            throwAt(placeIn(folder));
    }
};

} // namespace

int fsyncAskingAgainWhenInterrupted(int fd)
{
    constexpr int attempts = 16;
    int rc = -1;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        rc = ::fsync(fd);
        if (rc == 0 || errno != EINTR)
            break;
    }
    return rc;
}

bool syncfsReachesStorage(int fd)
{
    struct statfs filesystem;
    if (::fstatfs(fd, &filesystem) < 0)
        return true; // then syncfs is all there is to try
    return FilesystemQuirks::syncfsReachesStorage(static_cast<unsigned long>(filesystem.f_type));
}

void makeDurable(int fd, const QByteArray& displayPath, int threads)
{
    if (syncfsReachesStorage(fd)) {
        if (::syncfs(fd) < 0)
            throwAt(placeOf(displayPath));
        return;
    }
    // A listing of its own: a duplicate would share the read position of fd.
    UniqueFd top(::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!top.valid())
        throwAt(placeOf(displayPath));
    SyncVisitor visitor;
    TreeWalk walk(visitor, threads);
    walk.run(TreeWalk::makeTop(std::move(top), {}, displayPath), -1);
}

} // namespace TreeSync

} // namespace posix
