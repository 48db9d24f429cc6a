// Joining and splitting byte paths, showing them in messages, and walking back to a folder of a
// tree by its path below the top.
#include "sys/BytePaths.h"

#include "PathBytes.h"
#include "quirks/FilesystemQuirks.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace posix {

void appendName(QByteArray& path, const QByteArray& name)
{
    if (!path.isEmpty() && !path.endsWith('/'))
        path.append('/');
    path.append(name);
}

QByteArray joinBytes(const QByteArray& parent, const QByteArray& name)
{
    QByteArray path;
    path.reserve(parent.size() + 1 + name.size());
    path.append(parent);
    appendName(path, name);
    return path;
}

QString displayName(const QByteArray& bytePath)
{
    return PathBytes::decode(bytePath);
}

ParentAndName splitPath(const QByteArray& path)
{
    QByteArray trimmed = path;
    while (trimmed.size() > 1 && trimmed.endsWith('/'))
        trimmed.chop(1);
    if (trimmed == "/")
        return {trimmed, QByteArray()};
    const qsizetype slash = trimmed.lastIndexOf('/');
    if (slash < 0)
        return {QByteArrayLiteral("."), trimmed};
    return {slash == 0 ? QByteArrayLiteral("/") : trimmed.left(slash), trimmed.mid(slash + 1)};
}

UniqueFd openFolderBelow(int topFd, const QByteArray& relative, int flags)
{
    const int all = flags | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    UniqueFd folder(::fcntl(topFd, F_DUPFD_CLOEXEC, 0));
    qsizetype start = 0;
    while (folder.valid() && start < relative.size()) {
        qsizetype slash = relative.indexOf('/', start);
        if (slash < 0)
            slash = relative.size();
        const QByteArray part = relative.mid(start, slash - start);
        start = slash + 1;
        if (part.isEmpty())
            continue;
        folder = UniqueFd(::openat(folder.get(), part.constData(), all));
    }
    return folder;
}

bool isFolder(int fd, dev_t device, ino_t inode)
{
    struct stat st;
    return ::fstat(fd, &st) == 0 && st.st_dev == device && st.st_ino == inode;
}

int renameFolderNoReplace(int dirFd, const QByteArray& from, const QByteArray& to,
                          FolderRename* way)
{
    if (way)
        *way = FolderRename::NoReplace;
    if (::renameat2(dirFd, from.constData(), dirFd, to.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    if (!FilesystemQuirks::renameNoReplaceMissing(errno))
        return errno;
    return renameOverClaim(dirFd, from, to, way);
}

namespace {

// The last way, for a filesystem that has neither RENAME_NOREPLACE nor a rename over an empty
// folder: a plain rename once the name was seen free, then a look at what stands there. What is
// at risk there and nowhere else: an empty folder that someone makes under that very name between
// the look and the rename is replaced by the copy (a folder that is not empty, or anything but a
// folder, makes the rename fail). Nothing of the user's data can be in such a folder.
int renameToFreeName(int dirFd, const QByteArray& from, const QByteArray& to, dev_t device,
                     ino_t inode)
{
    struct stat st;
    if (::fstatat(dirFd, to.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        return EEXIST;
    if (errno != ENOENT)
        return errno;
    if (::renameat(dirFd, from.constData(), dirFd, to.constData()) < 0)
        return errno;
    // The rename moved our folder, unless someone put another in its place meanwhile: then the
    // name is not ours to call done.
    return nameIsFolder(dirFd, to, device, inode) ? 0 : ENOENT;
}

} // namespace

int renameOverClaim(int dirFd, const QByteArray& from, const QByteArray& to, FolderRename* way)
{
    if (way)
        *way = FolderRename::OverClaim;
    struct stat moved;
    if (::fstatat(dirFd, from.constData(), &moved, AT_SYMLINK_NOFOLLOW) < 0)
        return errno;
    if (!S_ISDIR(moved.st_mode))
        return ENOTDIR;
    if (::mkdirat(dirFd, to.constData(), 0700) < 0)
        return errno;
    if (::renameat(dirFd, from.constData(), dirFd, to.constData()) == 0)
        return 0;
    const int e = errno;
    ::unlinkat(dirFd, to.constData(), AT_REMOVEDIR);
    if (!FilesystemQuirks::renameOverFolderRefused(e))
        return e;
    if (way)
        *way = FolderRename::ToFreeName;
    return renameToFreeName(dirFd, from, to, moved.st_dev, moved.st_ino);
}

bool nameIsFolder(int parentFd, const QByteArray& name, dev_t device, ino_t inode)
{
    struct stat st;
    return ::fstatat(parentFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISDIR(st.st_mode) && st.st_dev == device && st.st_ino == inode;
}

} // namespace posix
