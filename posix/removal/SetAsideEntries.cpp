// Entries set aside by a removal that a crash cut short, met again by a later run.
#include "removal/SetAsideEntries.h"

#include "removal/SetAside.h"
#include "sys/BytePaths.h"
#include "sys/UniqueFd.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace posix {

namespace SetAsideEntries {

namespace {

// The folder an entry is in (open for reading) and its hidden name; invalid when not reached.
struct Place
{
    UniqueFd folder;
    QByteArray hidden;
    QByteArray original;
};

// Resolves a path to its parent folder, opened below topFd, and its two names. A name that
// originalName() gives nothing for counts as not reached, so callers need to test only
// folder.valid().
Place placeOf(int topFd, const QByteArray& path)
{
    const ParentAndName split = splitPath(path);
    // An entry directly in the top folder has the parent ".", which is passed on as an empty
    // relative path.
    const QByteArray relative = split.parent == "." ? QByteArray() : split.parent;
    Place place{openFolderBelow(topFd, relative, O_RDONLY), split.name,
                SetAside::originalName(split.name)};
    if (place.original.isEmpty())
        place.folder.reset();
    return place;
}

// Reads with pread at explicit offsets, so neither descriptor's position matters or moves. A size
// of 150000 is compared as 65536, 65536 and 18928 bytes; a size of 0 is equal without any read.
bool sameBytes(int one, int other, off_t size)
{
    static constexpr std::size_t chunk = 64 * 1024;
    std::vector<char> a(chunk), b(chunk);
    for (off_t at = 0; at < size;) {
        const std::size_t want = std::size_t(std::min<off_t>(off_t(chunk), size - at));
        const ssize_t gotA = ::pread(one, a.data(), want, at);
        const ssize_t gotB = ::pread(other, b.data(), want, at);
        // A read error, an early end of file or unequal read lengths all count as different, so
        // the entry stays. Stopping at 0 also keeps the loop from spinning on a file that shrank.
        if (gotA <= 0 || gotA != gotB || std::memcmp(a.data(), b.data(), std::size_t(gotA)) != 0)
            return false;
        at += gotA;
    }
    return true;
}

QByteArray linkTarget(int dirFd, const QByteArray& name)
{
    QByteArray target(4096, Qt::Uninitialized);
    const ssize_t got = ::readlinkat(dirFd, name.constData(), target.data(), target.size());
    // readlinkat cuts a long target without saying so, so a result that fills the buffer is
    // refused: 4095 bytes is the longest accepted. Empty means the target is not known.
    if (got < 0 || got >= target.size())
        return {};
    target.truncate(got);
    return target;
}

// The same file, not changed since it was compared: what is unlinked is what was compared.
bool unchanged(const struct stat& compared, const struct stat& now)
{
    return compared.st_dev == now.st_dev && compared.st_ino == now.st_ino &&
           compared.st_size == now.st_size && compared.st_mtim.tv_sec == now.st_mtim.tv_sec &&
           compared.st_mtim.tv_nsec == now.st_mtim.tv_nsec;
}

// Works in the order stat, compare, stat again, unlink. Any failure or mismatch on the way returns
// silently and leaves the entry in place.
void removeIfCopied(const Place& source, int copyFolder)
{
    const int dirFd = source.folder.get();
    struct stat held, copied;
    if (::fstatat(dirFd, source.hidden.constData(), &held, AT_SYMLINK_NOFOLLOW) < 0 ||
        ::fstatat(copyFolder, source.original.constData(), &copied, AT_SYMLINK_NOFOLLOW) < 0 ||
        (held.st_mode & S_IFMT) != (copied.st_mode & S_IFMT))
        return;
    // The kernel refuses AT_REMOVEDIR for a folder with entries, so no listing is needed first.
    if (S_ISDIR(held.st_mode)) {
        // Only an empty folder goes; one that holds anything stays whole.
        ::unlinkat(dirFd, source.hidden.constData(), AT_REMOVEDIR);
        return;
    }
    if (S_ISLNK(held.st_mode)) {
        const QByteArray target = linkTarget(dirFd, source.hidden);
        struct stat now;
        // Two unreadable links would both give an empty target and compare equal, hence the test
        // for empty first.
        if (!target.isEmpty() && target == linkTarget(copyFolder, source.original) &&
            ::fstatat(dirFd, source.hidden.constData(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
            unchanged(held, now))
            ::unlinkat(dirFd, source.hidden.constData(), 0);
        return;
    }
    // Sockets, pipes and devices have no content to compare, so they stay.
    if (!S_ISREG(held.st_mode) || held.st_size != copied.st_size)
        return;
    // O_NOFOLLOW fails on a link put there since the stat, and O_NONBLOCK keeps the open from
    // waiting on a pipe.
    const int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    UniqueFd mine(::openat(dirFd, source.hidden.constData(), flags));
    UniqueFd copy(::openat(copyFolder, source.original.constData(), flags));
    struct stat opened, now;
    if (!mine.valid() || !copy.valid() || ::fstat(mine.get(), &opened) < 0 ||
        !unchanged(held, opened) || !sameBytes(mine.get(), copy.get(), held.st_size))
        return;
    // Comparing a large file takes time, so the name is looked up once more: another inode, size
    // or modification time keeps the entry.
    if (::fstatat(dirFd, source.hidden.constData(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
        unchanged(opened, now))
        ::unlinkat(dirFd, source.hidden.constData(), 0);
}

} // namespace

int giveBackWhereFree(int topFd, const std::vector<QByteArray>& paths,
                      std::vector<QByteArray>& stayed) noexcept
{
    // Declared outside the try, so the count survives an exception.
    int givenBack = 0;
    try {
        SetAside aside;
        for (const QByteArray& path : paths) {
            const Place place = placeOf(topFd, path);
            if (place.folder.valid()) {
                aside.adopt(place.hidden);
                if (aside.giveBack(place.folder.get(), place.original).kind ==
                    SetAside::GiveBackResult::GivenBack) {
                    ++givenBack;
                    continue;
                }
            }
            stayed.push_back(path);
        }
    } catch (...) {
        // Out of memory: what was not given back stays under its hidden name.
    }
    return givenBack;
}

void removeThoseCopied(int topFd, int copyTopFd, const std::vector<QByteArray>& paths) noexcept
{
    try {
        for (const QByteArray& path : paths) {
            const Place source = placeOf(topFd, path);
            if (!source.folder.valid())
                continue;
            // The copy has the same parent but the original name: for "a/H" with the original name
            // "n", "a/H" below topFd is compared with "a/n" below copyTopFd.
            const ParentAndName split = splitPath(path);
            const UniqueFd copyFolder = openFolderBelow(
                copyTopFd, split.parent == "." ? QByteArray() : split.parent, O_RDONLY);
            if (copyFolder.valid())
                removeIfCopied(source, copyFolder.get());
        }
    } catch (...) {
        // Out of memory: the entries stay.
    }
}

} // namespace SetAsideEntries

} // namespace posix
