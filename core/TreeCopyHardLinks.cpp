// Bookkeeping of hard-linked files during a tree copy.
#include "TreeCopyHardLinks.h"

#include "PosixDir.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <unistd.h>

// Lets a tree copy recreate hard links instead of duplicating data. The first copied name of a
// file is stored under its device and inode, each later name takes that path, and the link is then
// made from it. An entry is dropped when its count of expected names runs out.
std::optional<QByteArray> HardLinkRegistry::takeFirstCopy(dev_t device, ino_t inode)
{
    const auto it = m_copies.find(Key{device, inode});
    if (it == m_copies.end())
        return std::nullopt;
    // Copied out first, because the erase below destroys the entry that holds it.
    QByteArray path = it->second.path;
    if (--it->second.namesLeft == 0)
        m_copies.erase(it);
    return path;
}

void HardLinkRegistry::remember(dev_t device, ino_t inode, nlink_t names, QByteArray copyPath)
{
    // The name just copied needs no link, so a file with 3 names leaves 2 to take.
    m_copies.insert_or_assign(Key{device, inode}, FirstCopy{std::move(copyPath), names - 1});
}

int linkBelow(int topFd, const QByteArray& pathBelowTop, int dirFd, const QByteArray& name)
{
    // PATH_MAX counts the terminating null, so only shorter paths can fit in one call.
    if (pathBelowTop.size() < PATH_MAX) {
        if (::linkat(topFd, pathBelowTop.constData(), dirFd, name.constData(), 0) == 0)
            return 0;
        if (errno != ENAMETOOLONG)
            return errno;
    }
    // Too long for one call: open the folders on the way one at a time.
    UniqueFd folder;
    int at = topFd;
    qsizetype start = 0;
    for (;;) {
        // For "a/b/f" the loop opens a, then b below it, and leaves f for the final linkat.
        const qsizetype slash = pathBelowTop.indexOf('/', start);
        if (slash < 0)
            break;
        const QByteArray part = pathBelowTop.mid(start, slash - start);
        start = slash + 1;
        if (part.isEmpty())
            continue;
        const int next =
            ::openat(at, part.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0)
            return errno;
        folder.reset(next);
        at = next;
    }
    const QByteArray last = pathBelowTop.mid(start);
    if (::linkat(at, last.constData(), dirFd, name.constData(), 0) < 0)
        return errno;
    return 0;
}
