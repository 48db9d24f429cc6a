// Splitting byte paths, and walking back to a folder of a tree by its path below the top.
#include "BytePaths.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace posix {

// Works on folders through open descriptors and single names, so that a path changed meanwhile
// cannot lead elsewhere unnoticed. Paths are split or walked component by component, a folder is
// recognised by device and inode, and a rename refuses a taken name. Failures come back as errno
// values, an invalid descriptor or false; nothing here throws by itself.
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
    // For "/a" the slash is at 0 and left(0) would be empty, so the root is spelled out.
    return {slash == 0 ? QByteArrayLiteral("/") : trimmed.left(slash), trimmed.mid(slash + 1)};
}

UniqueFd openFolderBelow(int topFd, const QByteArray& relative, int flags)
{
    const int all = flags | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    // Walking starts on a duplicate, so topFd stays open for the caller and an empty path still
    // returns a descriptor of its own.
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
        // The old folder is closed only after openat has used it as its base; a failure ends the
        // loop.
        folder = UniqueFd(::openat(folder.get(), part.constData(), all));
    }
    return folder;
}

bool isFolder(int fd, dev_t device, ino_t inode)
{
    struct stat st;
    return ::fstat(fd, &st) == 0 && st.st_dev == device && st.st_ino == inode;
}

int renameFolderNoReplace(int dirFd, const QByteArray& from, const QByteArray& to)
{
    if (::renameat2(dirFd, from.constData(), dirFd, to.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    // Only these two mean that the flag is unsupported; other errors, EEXIST among them, are
    // final.
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    return renameOverClaim(dirFd, from, to);
}

int renameOverClaim(int dirFd, const QByteArray& from, const QByteArray& to)
{
    // mkdirat fails on anything that already has the name, which makes the claim exclusive.
    if (::mkdirat(dirFd, to.constData(), 0700) < 0)
        return errno;
    // A rename replaces a folder only while it is empty, so a claim someone has filled survives.
    if (::renameat(dirFd, from.constData(), dirFd, to.constData()) == 0)
        return 0;
    // Saved because the cleanup may overwrite errno.
    const int e = errno;
    ::unlinkat(dirFd, to.constData(), AT_REMOVEDIR);
    return e;
}

bool nameIsFolder(int parentFd, const QByteArray& name, dev_t device, ino_t inode)
{
    struct stat st;
    return ::fstatat(parentFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISDIR(st.st_mode) && st.st_dev == device && st.st_ino == inode;
}

} // namespace posix
