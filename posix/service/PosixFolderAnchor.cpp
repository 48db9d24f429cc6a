// Opening a folder anchor.
#include "service/PosixFolderAnchor.h"

#include "sys/BytePaths.h"
#include "sys/BytePlaces.h"
#include "sys/SystemErrors.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace posix {

// Opens the parent first and then the last name relative to it: "/a/b/" gives parent "/a" and name
// "b", a bare "b" gives parent ".".
std::unique_ptr<PosixFolderAnchor>
PosixFolderAnchor::open(const QString& path, const QByteArray& bytePath, bool followLastLink)
{
    // splitPath would turn an empty path into "." with no name, and the current folder would be
    // opened instead.
    if (bytePath.isEmpty())
        throwAt(ENOENT, placeOf(bytePath));
    std::unique_ptr<PosixFolderAnchor> anchor(new PosixFolderAnchor);
    anchor->m_path = path;
    anchor->m_bytePath = bytePath;
    // Split without the trailing separators, which would make the last link followed.
    const ParentAndName split = splitPath(bytePath);
    anchor->m_name = split.name;
    const QByteArray& parent = split.parent;
    // O_PATH needs no read permission on the parent and is enough for the *at calls made through
    // it.
    anchor->m_parent.reset(::open(parent.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!anchor->m_parent.valid())
        throwAt(placeOf(bytePath));
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (followLastLink ? 0 : O_NOFOLLOW);
    // The root has no name, and openat with an empty one fails with ENOENT.
    anchor->m_fd.reset(split.name.isEmpty()
                           ? ::open(parent.constData(), flags)
                           : ::openat(anchor->m_parent.get(), split.name.constData(), flags));
    if (!anchor->m_fd.valid())
        throwAt(placeOf(bytePath));
    struct stat st;
    if (::fstat(anchor->m_fd.get(), &st) < 0)
        throwAt(placeOf(bytePath));
    // Taken from the descriptor, so they identify the opened folder even if its name is replaced
    // meanwhile.
    anchor->m_device = st.st_dev;
    anchor->m_inode = st.st_ino;
    return anchor;
}

bool PosixFolderAnchor::nameStillLeadsHere() const
{
    // False for the root, and for a folder opened through a final symbolic link, since
    // nameIsFolder looks at the link itself.
    return !m_name.isEmpty() && nameIsFolder(m_parent.get(), m_name, m_device, m_inode);
}

} // namespace posix
