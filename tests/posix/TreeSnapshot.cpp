// Reading a whole tree into a comparable list of entries.
#include "TreeSnapshot.h"

#include "sys/BytePaths.h"
#include "sys/UniqueFd.h"

#include <QCryptographicHash>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

using posix::displayName;
using posix::UniqueFd;

namespace {

// Reads a folder tree into a flat list of entries and compares two such lists. take() opens the
// top and hands it to a Walker, which adds a folder's entry before going into it and writes
// straight into the snapshot's list and error text. Names are visited in sorted order, and
// differenceFrom() relies on that because it compares the lists index by index. The walk goes on
// after an error and keeps the first one, and differenceFrom() then reports the snapshot as
// failed.
char typeLetter(mode_t mode)
{
    switch (mode & S_IFMT) {
    case S_IFREG:
        return 'f';
    case S_IFDIR:
        return 'd';
    case S_IFLNK:
        return 'l';
    case S_IFIFO:
        return 'p';
    case S_IFSOCK:
        return 's';
    case S_IFCHR:
        return 'c';
    case S_IFBLK:
        return 'b';
    default:
        return '?';
    }
}

// Holds references into the snapshot being filled, so it must not outlive it.
struct Walker
{
    std::vector<SnapshotEntry>& entries;
    QString& error;
    // Keyed by device and inode together, since inode numbers repeat across filesystems.
    std::map<std::pair<dev_t, ino_t>, QByteArray> firstNames;

    void fail(const QByteArray& path)
    {
        if (error.isEmpty())
            error = displayName(path) + QStringLiteral(": ") +
                    QString::fromLocal8Bit(std::strerror(errno));
    }

    void add(int dirFd, const QByteArray& name, const QByteArray& path, const struct stat& st)
    {
        SnapshotEntry e;
        e.path = path;
        e.type = typeLetter(st.st_mode);
        e.mode = S_ISLNK(st.st_mode) ? 0 : st.st_mode & 07777;
        e.uid = st.st_uid;
        e.gid = st.st_gid;
        // A folder's own size depends on the filesystem and the folder's history, so it could
        // differ between faithful copies.
        e.size = S_ISDIR(st.st_mode) ? 0 : st.st_size;
        e.mtimeSeconds = st.st_mtim.tv_sec;
        e.mtimeNanoseconds = st.st_mtim.tv_nsec;
        e.allocatedBytes = qint64(st.st_blocks) * 512;
        if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))
            e.deviceNumber = st.st_rdev;
        if (S_ISLNK(st.st_mode)) {
            char buffer[8192];
            const ssize_t n = ::readlinkat(dirFd, name.constData(), buffer, sizeof buffer);
            if (n < 0)
                fail(path);
            else
                e.linkTarget = QByteArray(buffer, n);
        }
        // With "a" and "b" as two names of one file, both get "a"; a file with one name gets its
        // own path. Trees can thus be compared although their inode numbers differ.
        if (!S_ISDIR(st.st_mode)) {
            const auto key = std::make_pair(st.st_dev, st.st_ino);
            const auto it = firstNames.find(key);
            if (it == firstNames.end()) {
                firstNames.emplace(key, path);
                e.hardLinkWith = path;
            } else {
                e.hardLinkWith = it->second;
            }
        }
        // Only regular files are opened: opening a FIFO for reading would wait for a writer.
        if (S_ISREG(st.st_mode))
            e.digest = digestOf(dirFd, name, path);
        entries.push_back(std::move(e));
    }

    QByteArray digestOf(int dirFd, const QByteArray& name, const QByteArray& path)
    {
        const UniqueFd fd(::openat(dirFd, name.constData(), O_RDONLY | O_NOFOLLOW));
        if (!fd.valid()) {
            fail(path);
            return {};
        }
        QCryptographicHash hash(QCryptographicHash::Sha256);
        char buffer[65536];
        ssize_t n;
        while ((n = ::read(fd.get(), buffer, sizeof buffer)) > 0)
            hash.addData(QByteArrayView(buffer, n));
        // The digest then covers just the bytes read, but the recorded error keeps the snapshot
        // from passing as equal.
        if (n < 0)
            fail(path);
        return hash.result().toHex();
    }

    void walk(int dirFd, const QByteArray& path)
    {
        const UniqueFd dup(::fcntl(dirFd, F_DUPFD_CLOEXEC, 0));
        DIR* dir = ::fdopendir(dup.get());
        if (!dir) {
            fail(path);
            return;
        }
        std::vector<QByteArray> names;
        while (const dirent* d = ::readdir(dir)) {
            if (std::strcmp(d->d_name, ".") != 0 && std::strcmp(d->d_name, "..") != 0)
                names.emplace_back(d->d_name);
        }
        ::closedir(dir);
        // readdir() gives names in no fixed order. Sorting makes equal trees give equal lists and
        // decides which name of a hard-linked file counts as the first.
        std::sort(names.begin(), names.end());
        for (const QByteArray& name : names) {
            const QByteArray childPath = path == "." ? name : path + '/' + name;
            struct stat st;
            if (::fstatat(dirFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) < 0) {
                fail(childPath);
                continue;
            }
            add(dirFd, name, childPath, st);
            if (S_ISDIR(st.st_mode)) {
                // Stays open while everything below it is walked, so a deep tree needs a
                // descriptor for each level.
                const UniqueFd child(
                    ::openat(dirFd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
                if (!child.valid())
                    fail(childPath);
                else
                    walk(child.get(), childPath);
            }
        }
    }
};

} // namespace

// A field added to the entry must be added here as well, or a difference in it goes unseen.
bool SnapshotEntry::sameAs(const SnapshotEntry& o) const
{
    return path == o.path && type == o.type && mode == o.mode && uid == o.uid && gid == o.gid &&
           size == o.size && mtimeSeconds == o.mtimeSeconds &&
           mtimeNanoseconds == o.mtimeNanoseconds && deviceNumber == o.deviceNumber &&
           linkTarget == o.linkTarget && digest == o.digest && hardLinkWith == o.hardLinkWith;
}

QString SnapshotEntry::describe() const
{
    // The nanoseconds are padded to nine digits, so 5 ns after second 10 reads 10.000000005. The
    // digest is shortened for reading; sameAs() compares all of it.
    return QStringLiteral("%1 [%2 mode %3 owner %4:%5 size %6 mtime %7.%8 dev %9 link '%10' "
                          "sha %11 same file as %12]")
        .arg(displayName(path), QString(QLatin1Char(type)), QString::number(mode, 8))
        .arg(uid)
        .arg(gid)
        .arg(size)
        .arg(mtimeSeconds)
        .arg(mtimeNanoseconds, 9, 10, QLatin1Char('0'))
        .arg(qulonglong(deviceNumber))
        .arg(displayName(linkTarget), QString::fromLatin1(digest.left(12)),
             displayName(hardLinkWith));
}

TreeSnapshot TreeSnapshot::take(const QByteArray& top)
{
    TreeSnapshot snapshot;
    Walker walker{snapshot.m_entries, snapshot.m_error, {}};
    const UniqueFd fd(::open(top.constData(), O_RDONLY | O_DIRECTORY));
    struct stat st;
    if (!fd.valid() || ::fstat(fd.get(), &st) < 0) {
        walker.fail(top);
        return snapshot;
    }
    // The top is listed too, so its own mode, owner and time are compared.
    walker.add(AT_FDCWD, top, QByteArrayLiteral("."), st);
    walker.walk(fd.get(), QByteArrayLiteral("."));
    return snapshot;
}

// The pointer leads into this snapshot's list, so it is valid only while the snapshot lives and is
// not assigned to.
const SnapshotEntry* TreeSnapshot::find(const QByteArray& path) const
{
    for (const SnapshotEntry& e : m_entries) {
        if (e.path == path)
            return &e;
    }
    return nullptr;
}

QString TreeSnapshot::differenceFrom(const TreeSnapshot& other,
                                     const QByteArray& timeIgnoredAt) const
{
    if (!ok() || !other.ok())
        return QStringLiteral("snapshot failed: ") + m_error + other.m_error;
    const size_t common = std::min(m_entries.size(), other.m_entries.size());
    for (size_t i = 0; i < common; ++i) {
        SnapshotEntry found = other.m_entries[i];
        if (!timeIgnoredAt.isEmpty() && found.path == timeIgnoredAt) {
            found.mtimeSeconds = m_entries[i].mtimeSeconds;
            found.mtimeNanoseconds = m_entries[i].mtimeNanoseconds;
        }
        // An entry lacking in the middle shows up here: for ".", "a", "b" against ".", "b" the
        // text expects "a" and has found "b". The word "missing" is left for entries lacking at
        // the end.
        if (!m_entries[i].sameAs(found))
            return QStringLiteral("expected %1, found %2")
                .arg(m_entries[i].describe(), other.m_entries[i].describe());
    }
    if (m_entries.size() > common)
        return QStringLiteral("missing %1").arg(m_entries[common].describe());
    if (other.m_entries.size() > common)
        return QStringLiteral("unexpected %1").arg(other.m_entries[common].describe());
    return {};
}

// Both sides of a comparison need this, since even a file with a single name carries its own path
// in hardLinkWith.
TreeSnapshot TreeSnapshot::withoutHardLinks() const
{
    TreeSnapshot copy = *this;
    for (SnapshotEntry& e : copy.m_entries)
        e.hardLinkWith.clear();
    return copy;
}

TreeStats TreeSnapshot::stats() const
{
    TreeStats stats;
    for (const SnapshotEntry& e : m_entries) {
        // Leaves the top out, as findStats() does with -mindepth 1, so that the two counts can be
        // compared.
        if (e.path == ".")
            continue;
        if (e.type == 'd') {
            ++stats.folders;
        } else {
            ++stats.files;
            if (e.type == 'f')
                stats.bytes += std::uint64_t(e.size);
        }
    }
    return stats;
}
