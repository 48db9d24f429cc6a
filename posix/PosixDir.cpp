// Folder listing and descriptor handling over POSIX calls.
#include "PosixDir.h"

#include "PathBytes.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

void UniqueFd::reset(int fd)
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = fd;
}

// The duplicate shares its read position with dirFd, hence the rewind before reading; two listings
// of one descriptor at once would disturb each other.
std::vector<DirEntry> listDirectory(int dirFd, const QByteArray& displayPath)
{
    // fdopendir takes over the descriptor it gets, so it gets a duplicate of ours.
    const int dup = ::fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
    if (dup < 0)
        throwErrno(displayPath);
    DIR* dir = ::fdopendir(dup);
    if (!dir) {
        // Saved first, as close may overwrite errno.
        const int e = errno;
        ::close(dup);
        throwErrno(e, displayPath);
    }
    ::rewinddir(dir);
    std::vector<DirEntry> entries;
    for (;;) {
        // readdir returns null both at the end and on failure; only an errno cleared beforehand
        // tells them apart.
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (!entry)
            break;
        const char* n = entry->d_name;
        if (n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0')))
            continue;
        // The name is copied because readdir may reuse its buffer; the type can be DT_UNKNOWN on
        // some filesystems.
        entries.push_back({QByteArray(n), entry->d_type});
    }
    const int e = errno;
    ::closedir(dir);
    if (e != 0)
        throwErrno(e, displayPath);
    return entries;
}

UniqueFd openDirectoryAt(int dirFd, const QByteArray& name, const QByteArray& displayPath)
{
    // O_NOFOLLOW makes a symbolic link at name fail instead of leading the walk elsewhere.
    const int fd =
        ::openat(dirFd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        throwErrno(displayPath);
    return UniqueFd(fd);
}

QString displayName(const QByteArray& bytePath)
{
    return PathBytes::decode(bytePath);
}

QByteArray joinBytes(const QByteArray& parent, const QByteArray& name)
{
    // "/" and "usr" give "/usr"; "/a" and an empty name give "/a/", a prefix that "/ab" does not
    // match.
    if (parent.endsWith('/'))
        return parent + name;
    return parent + '/' + name;
}

void throwErrno(const QByteArray& displayPath)
{
    throwErrno(errno, displayPath);
}

void throwErrno(int sysErrno, const QByteArray& displayPath)
{
    throw FsError::fromErrno(sysErrno, displayName(displayPath));
}

void throwFor(int sysErrno, const QString& path)
{
    throw FsError::fromErrno(sysErrno, path);
}
