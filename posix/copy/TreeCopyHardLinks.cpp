// Bookkeeping of hard-linked files during a tree copy.
#include "copy/TreeCopyHardLinks.h"

#include "sys/BytePaths.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <unistd.h>

namespace posix {

std::optional<QByteArray> HardLinkRegistry::takeFirstCopy(dev_t device, ino_t inode)
{
    const auto it = m_copies.find(Key{device, inode});
    if (it == m_copies.end())
        return std::nullopt;
    // Copied out before the erase below, which destroys the stored path.
    QByteArray path = it->second.path;
    // The name being linked now is counted off. With 3 names, remember stores 2; the second name
    // lowers it to 1, the third to 0, and the entry goes.
    if (--it->second.namesLeft == 0)
        m_copies.erase(it);
    return path;
}

void HardLinkRegistry::remember(dev_t device, ino_t inode, nlink_t names, QByteArray copyPath)
{
    // One name is taken by the first copy itself. `names` must be at least 2: with 1, the stored 0
    // would wrap at the next countdown.
    m_copies.insert_or_assign(Key{device, inode}, FirstCopy{std::move(copyPath), names - 1});
}

int linkBelow(int topFd, const QByteArray& pathBelowTop, int dirFd, const QByteArray& name)
{
    // PATH_MAX includes the ending NUL, so 4095 bytes is the longest path tried whole.
    if (pathBelowTop.size() < PATH_MAX) {
        if (::linkat(topFd, pathBelowTop.constData(), dirFd, name.constData(), 0) == 0)
            return 0;
        if (errno != ENAMETOOLONG)
            return errno;
    }
    // Too long for one call: open the folders on the way one at a time.
    const ParentAndName split = splitPath(pathBelowTop);
    const UniqueFd folder = openFolderBelow(topFd, split.parent, O_PATH);
    if (!folder.valid())
        return errno;
    // With flags 0, a symbolic link is itself linked, not its target.
    if (::linkat(folder.get(), split.name.constData(), dirFd, name.constData(), 0) < 0)
        return errno;
    return 0;
}

} // namespace posix
