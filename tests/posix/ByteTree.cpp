// Test trees built with plain POSIX calls on byte names.
#include "ByteTree.h"

#include "removal/TreeDelete.h"
#include "sys/BytePaths.h"
#include "sys/BytePlaces.h"
#include "sys/SystemErrors.h"
#include "sys/UniqueFd.h"

#include <QFile>
#include <QList>
#include <QProcess>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using posix::displayName;
using posix::placeOf;
using posix::removeOwnOpenTree;
using posix::throwAt;
using posix::UniqueFd;

// Builds test trees on disk with direct system calls and takes them down again. Most making calls
// create missing parent folders, make the entry and pass the outcome to check(), which stores the
// first failure in m_error and ignores later ones. A failed step does not stop the next call, so a
// caller reads ok() after the last one. Removal and readBelow() open names relative to a folder
// descriptor instead of by full path.
void ByteTree::check(bool succeeded, const char* what, const QByteArray& relative)
{
    if (succeeded || !m_error.isEmpty())
        return;
    m_error = QString::fromLatin1(what) + QStringLiteral(" ") + displayName(path(relative)) +
              QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
}

void ByteTree::makeParents(const QByteArray& relative)
{
    // For "a/b/c" this makes "a" and then "a/b"; the last name is left to the caller. A name
    // without a slash needs no parents and skips the loop.
    qsizetype slash = relative.indexOf('/');
    while (slash > 0) {
        const QByteArray full = path(relative.left(slash));
        struct stat st;
        if (::lstat(full.constData(), &st) < 0)
            check(::mkdir(full.constData(), 0755) == 0, "mkdir", relative.left(slash));
        slash = relative.indexOf('/', slash + 1);
    }
}

void ByteTree::folder(const QByteArray& relative, mode_t mode)
{
    makeParents(relative);
    check(::mkdir(path(relative).constData(), 0700) == 0, "mkdir", relative);
    // chmod() is not subject to the umask, so the folder gets exactly the mode asked for, which
    // mkdir() alone does not promise.
    setMode(relative, mode);
}

void ByteTree::file(const QByteArray& relative, const QByteArray& content, mode_t mode)
{
    makeParents(relative);
    const int fd = ::open(path(relative).constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    check(fd >= 0, "create", relative);
    if (fd < 0)
        return;
    check(::write(fd, content.constData(), size_t(content.size())) == content.size(), "write",
          relative);
    ::close(fd);
    // The mode comes after the write because writing as an ordinary user can clear the set-user-ID
    // and set-group-ID bits.
    setMode(relative, mode);
}

void ByteTree::sparseFile(const QByteArray& relative, off_t size,
                          const std::vector<std::pair<off_t, QByteArray>>& pieces)
{
    makeParents(relative);
    const int fd = ::open(path(relative).constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    check(fd >= 0, "create", relative);
    if (fd < 0)
        return;
    for (const auto& [offset, data] : pieces)
        check(::pwrite(fd, data.constData(), size_t(data.size()), offset) == data.size(), "pwrite",
              relative);
    // Extends the file to its full size, which leaves a hole after the last piece. A size below
    // the end of a piece would cut data off.
    check(::ftruncate(fd, size) == 0, "ftruncate", relative);
    ::close(fd);
}

void ByteTree::symlink(const QByteArray& relative, const QByteArray& target)
{
    makeParents(relative);
    check(::symlink(target.constData(), path(relative).constData()) == 0, "symlink", relative);
}

void ByteTree::hardLink(const QByteArray& relative, const QByteArray& existingRelative)
{
    makeParents(relative);
    check(::link(path(existingRelative).constData(), path(relative).constData()) == 0, "link",
          relative);
}

void ByteTree::fifo(const QByteArray& relative, mode_t mode)
{
    makeParents(relative);
    check(::mkfifo(path(relative).constData(), 0600) == 0, "mkfifo", relative);
    setMode(relative, mode);
}

void ByteTree::socket(const QByteArray& relative)
{
    makeParents(relative);
    check(::mknod(path(relative).constData(), S_IFSOCK | 0755, 0) == 0, "mknod", relative);
}

bool ByteTree::device(const QByteArray& relative, mode_t type, dev_t number)
{
    // A parent that cannot be made is still recorded as a failure; only the result of mknod() is
    // left to the caller.
    makeParents(relative);
    return ::mknod(path(relative).constData(), type | 0640, number) == 0;
}

void ByteTree::setMode(const QByteArray& relative, mode_t mode)
{
    check(::chmod(path(relative).constData(), mode) == 0, "chmod", relative);
}

// Changes a link itself, not its target. A change of owner can clear the set-user-ID and
// set-group-ID bits, so set the mode afterwards.
void ByteTree::setOwner(const QByteArray& relative, uid_t uid, gid_t gid)
{
    check(::lchown(path(relative).constData(), uid, gid) == 0, "lchown", relative);
}

void ByteTree::setTime(const QByteArray& relative, time_t seconds, long nanoseconds)
{
    const struct timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    check(::utimensat(AT_FDCWD, path(relative).constData(), times, AT_SYMLINK_NOFOLLOW) == 0,
          "utimensat", relative);
}

QByteArray ByteTree::randomBytes(qsizetype size, quint32 seed)
{
    QRandomGenerator generator(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    for (char& c : bytes)
        c = char(generator.bounded(256));
    return bytes;
}

QString makeDeepUnsearchableTreeOfNobody(ByteTree& tree, const QByteArray& top)
{
    tree.setMode({}, 0777);
    tree.folder(top);
    if (makeDeepChain(tree.path(top), "level", 40, "x").isEmpty())
        return QStringLiteral("cannot make the deep chain");
    QByteArray bottom = top;
    for (int i = 0; i < 40; ++i)
        bottom += "/level";
    tree.folder(bottom + "/no-search", 0400);
    if (!tree.ok())
        return tree.error();
    // The owner changes last because -R reaches just what exists by then. Giving files away needs
    // privileges, so for an ordinary user this ends in the failure text.
    QProcess chown;
    chown.start(QStringLiteral("chown"), {QStringLiteral("-R"), QStringLiteral("65534:65534"),
                                          QFile::decodeName(tree.path(top))});
    if (!chown.waitForFinished() || chown.exitCode() != 0)
        return QStringLiteral("chown -R nobody failed");
    return {};
}

void removeTreeAt(const QByteArray& path)
{
    const qsizetype cut = path.lastIndexOf('/');
    // "/a/b" splits into "/a" and "b", "/b" into "/" and "b", and "b" into "." and "b". A path
    // ending in a slash leaves an empty name, which openat() refuses.
    const QByteArray parentPath = cut > 0 ? path.left(cut) : QByteArray(cut == 0 ? "/" : ".");
    const UniqueFd parent(::open(parentPath.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!parent.valid())
        throwAt(placeOf(path));
    const QByteArray name = path.mid(cut + 1);
    // O_NOFOLLOW makes a link in this place an error, so the tree it points to is not removed.
    const UniqueFd folder(
        ::openat(parent.get(), name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.valid())
        throwAt(placeOf(path));
    removeOwnOpenTree(parent.get(), name, folder.get(), path, 2);
}

RemoveTreesOnExit::~RemoveTreesOnExit()
{
    for (const QByteArray& path : m_paths) {
        // The try is inside the loop so that one failed tree does not keep the rest from being
        // removed. An exception leaving the destructor would end the program.
        try {
            removeTreeAt(path);
        } catch (const FsError&) {
            // A tree that was never made, or is already gone.
        }
    }
}

QByteArray readBelow(const QByteArray& root, const QByteArray& relative)
{
    UniqueFd at(::open(root.constData(), O_RDONLY | O_DIRECTORY));
    const QList<QByteArray> parts = relative.split('/');
    // Each openat() gets a single name, so the length of relative as a whole never meets PATH_MAX.
    // A name without slashes skips the loop and is opened straight below root.
    for (qsizetype i = 0; i + 1 < parts.size() && at.valid(); ++i)
        at = UniqueFd(::openat(at.get(), parts[i].constData(), O_RDONLY | O_DIRECTORY));
    if (!at.valid())
        return {};
    UniqueFd file(::openat(at.get(), parts.last().constData(), O_RDONLY));
    if (!file.valid())
        return {};
    QByteArray content;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(file.get(), buffer, sizeof buffer)) > 0)
        content.append(buffer, n);
    return n < 0 ? QByteArray() : content;
}
