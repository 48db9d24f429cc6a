// Entries set aside under a hidden name while they are judged.
#include "SetAside.h"

#include "BytePaths.h"

#include <cerrno>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace posix {

// Renames a directory entry to a hidden name in the same folder through take, and back through
// giveBack. Both act on the current m_name, so a giveBack belongs to the latest successful take. A
// name that turns out to be occupied is swapped for a fresh one by chooseName. Where renameat2
// cannot refuse to replace, slower checks stand in for it.
SetAside::SetAside(int worker) : m_stem(".kumoneri-removing-" + QByteArray::number(worker) + '-')
{
    chooseName();
}

void SetAside::chooseName()
{
    thread_local std::mt19937 generator{std::random_device{}()};
    m_name = m_stem + QByteArray::number(quint32(generator()), 36);
}

int SetAside::renameToFreeName(int dirFd, const QByteArray& from, const QByteArray& to) const
{
    struct stat st;
    if (::fstatat(dirFd, to.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
        return -1;
    }
    // Only ENOENT shows that the name is free; any other errno is left for the caller.
    if (errno != ENOENT)
        return -1;
    return ::renameat(dirFd, from.constData(), dirFd, to.constData());
}

int SetAside::take(int dirFd, const QByteArray& name)
{
    for (int attempt = 0;; ++attempt) {
        int done = -1;
        if (m_noReplace) {
            done =
                ::renameat2(dirFd, name.constData(), dirFd, m_name.constData(), RENAME_NOREPLACE);
            // The flag or the call is unsupported here, so later takes go straight to the
            // fallback.
            if (done < 0 && (errno == EINVAL || errno == ENOSYS)) {
                m_noReplace = false;
                continue;
            }
        } else {
            done = renameToFreeName(dirFd, name, m_name);
        }
        if (done == 0)
            return 0;
        const int e = errno;
        // The hidden name is held by an entry that could not be given its name back (or, by
        // chance, by one of the user's): another one.
        if ((e == EEXIST || e == ENOTEMPTY) && attempt < 100) {
            chooseName();
            continue;
        }
        return e;
    }
}

int SetAside::renameBackWithoutReplacing(int dirFd, const QByteArray& name) const
{
    struct stat st;
    if (::fstatat(dirFd, m_name.constData(), &st, AT_SYMLINK_NOFOLLOW) < 0)
        return -1;
    // A folder cannot be hard-linked, so it takes another route, whose returned errno is turned
    // into -1 with errno set.
    if (S_ISDIR(st.st_mode)) {
        const int e = renameOverClaim(dirFd, m_name, name);
        errno = e;
        return e == 0 ? 0 : -1;
    }
    // linkat fails with EEXIST instead of replacing, so the hidden name goes only once the old one
    // exists again.
    if (::linkat(dirFd, m_name.constData(), dirFd, name.constData(), 0) == 0)
        return ::unlinkat(dirFd, m_name.constData(), 0);
    if (errno == EEXIST)
        return -1;
    return renameToFreeName(dirFd, m_name, name);
}

int SetAside::giveBack(int dirFd, const QByteArray& name, QByteArray& keptAs)
{
    keptAs.clear();
    int done = -1;
    if (m_noReplace) {
        done = ::renameat2(dirFd, m_name.constData(), dirFd, name.constData(), RENAME_NOREPLACE);
        if (done < 0 && (errno == EINVAL || errno == ENOSYS))
            done = renameBackWithoutReplacing(dirFd, name);
    } else {
        done = renameBackWithoutReplacing(dirFd, name);
    }
    if (done == 0)
        return 0;
    const int e = errno;
    if (e != EEXIST && e != ENOTEMPTY)
        return e;
    // The old name is occupied: 0 with keptAs filled means the entry stays hidden, and the next
    // take needs another name.
    keptAs = m_name;
    chooseName();
    return 0;
}

} // namespace posix
