// The file system service over POSIX calls. Paths arrive as QStrings and are turned into the
// bytes the system uses once, at the door, by PathBytes, so a name that is not UTF-8 is reached
// exactly as it was dropped; tree work is done by measureTree, copyTree and removeTree on those
// bytes.
#include "PosixFileSystem.h"

#include "BytePaths.h"
#include "CopiedRemoval.h"
#include "PathBytes.h"
#include "PathText.h"
#include "PosixDir.h"
#include "PosixFolderAnchor.h"
#include "PosixStagedCopy.h"
#include "PosixTextStream.h"
#include "TreeCopy.h"
#include "TreeDelete.h"
#include "TreeMeasure.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

QByteArray encoded(const QString& path)
{
    return PathBytes::encode(path);
}

bool statFollowing(const QString& path, struct stat& st)
{
    if (path.isEmpty())
        return false;
    return ::stat(encoded(path).constData(), &st) == 0;
}

// The canonical path: links resolved, no "." or "..", no trailing separator.
QByteArray canonical(const QString& path)
{
    char* resolved = ::realpath(encoded(path).constData(), nullptr);
    if (!resolved)
        throwFor(errno, path);
    QByteArray result(resolved);
    std::free(resolved);
    return result;
}

QByteArray parentOf(const QByteArray& path)
{
    return splitPath(path).parent;
}

const PosixFolderAnchor& posixAnchor(const FolderAnchor& anchor)
{
    return static_cast<const PosixFolderAnchor&>(anchor);
}

// The checks DeleteFile makes before it unlinks: the file is there, the user may change it
// (mode bits, or the immutable attribute, which stops root too) and may remove names from its
// folder.
void checkDeletable(const QString& path, bool checkFolder)
{
    const QByteArray bytes = encoded(path);
    struct stat st;
    if (path.isEmpty() || ::lstat(bytes.constData(), &st) != 0)
        throwFor(path.isEmpty() ? ENOENT : errno, path);
    if (S_ISDIR(st.st_mode))
        throwFor(EISDIR, path);
    // A link is removed, not what it points at; only its folder decides.
    if (!S_ISLNK(st.st_mode) && ::access(bytes.constData(), W_OK) != 0)
        throwFor(errno, path);
    if (checkFolder && ::access(parentOf(bytes).constData(), W_OK | X_OK) != 0)
        throwFor(errno, path);
}

} // namespace

PosixFileSystem::PosixFileSystem(int walkThreads) : m_walkThreads(std::max(0, walkThreads)) {}

int PosixFileSystem::walkThreadsFor(const QString& path)
{
    return m_walkThreads > 0 ? m_walkThreads : m_parallelism.threadsFor(encoded(path));
}

int PosixFileSystem::threadsAt(const PosixFolderAnchor& folder)
{
    return m_walkThreads > 0 ? m_walkThreads
                             : m_parallelism.threadsFor(folder.bytePath(), folder.device());
}

int PosixFileSystem::threadsToWalk(const QString& path, const struct stat& folder)
{
    return m_walkThreads > 0 ? m_walkThreads
                             : m_parallelism.threadsFor(encoded(path), folder.st_dev);
}

void PosixFileSystem::setByteProgress(ByteProgress progress)
{
    m_progress = std::move(progress);
}

bool PosixFileSystem::IsSymbolicLink(const QString& path)
{
    struct stat st;
    const QByteArray bytes = encoded(PathText::withoutTrailingSeparator(path));
    return !bytes.isEmpty() && ::lstat(bytes.constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool PosixFileSystem::FolderExists(const QString& path)
{
    struct stat st;
    return statFollowing(path, st) && S_ISDIR(st.st_mode);
}

bool PosixFileSystem::FileExists(const QString& path)
{
    struct stat st;
    return statFollowing(path, st) && S_ISREG(st.st_mode);
}

FolderHandle PosixFileSystem::GetFolder(const QString& path)
{
    struct stat st;
    if (path.isEmpty())
        throwFor(ENOENT, path);
    if (::stat(encoded(path).constData(), &st) != 0)
        throwFor(errno, path);
    if (!S_ISDIR(st.st_mode))
        throwFor(ENOTDIR, path);
    return FolderHandle{path, PathText::lastComponent(path),
                        measureTree(encoded(path), threadsToWalk(path, st))};
}

QString PosixFileSystem::GetDriveName(const QString& path)
{
    return m_mounts.mountPointOf(path);
}

bool PosixFileSystem::IsSameOrInside(const QString& inner, const QString& outer)
{
    const QByteArray innerPath = canonical(inner);
    const QByteArray outerPath = canonical(outer);
    if (innerPath == outerPath || innerPath.startsWith(joinBytes(outerPath, QByteArray())))
        return true;

    // The texts differ, yet outer may still be on the way up from inner: reached through a bind
    // mount, for one. The same device and inode on the way up decide.
    struct stat outerStat;
    if (::stat(outerPath.constData(), &outerStat) != 0)
        throwFor(errno, outer);
    // Two texts without links lead to one folder only through a second mount of its filesystem.
    if (m_mounts.mountedOnce(outerStat.st_dev))
        return false;
    for (QByteArray step = innerPath;; step = parentOf(step)) {
        struct stat st;
        if (::stat(step.constData(), &st) != 0)
            throwFor(errno, displayName(step));
        if (st.st_dev == outerStat.st_dev && st.st_ino == outerStat.st_ino)
            return true;
        if (step == "/")
            return false;
    }
}

void PosixFileSystem::MoveFolder(const QString& source, const QString& destination)
{
    const QByteArray from = encoded(source);
    const QByteArray to = encoded(destination);
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return;
    throwForRename(errno, source, destination, PathBytes::decode(parentOf(to)));
}

void PosixFileSystem::throwForRename(int e, const QString& source, const QString& destination,
                                     const QString& parent)
{
    if (e == EEXIST || e == ENOTEMPTY)
        throw FsError(FsError::AlreadyExists, e, FsError::systemMessage(e), destination);
    // A filesystem that cannot rename without replacing gets the copy route; a plain rename
    // could replace an empty folder at the destination. EINVAL is also the answer for a folder
    // moved into itself, which must stay an error.
    if (e == EINVAL || e == ENOSYS) {
        if (e == EINVAL && FolderExists(source) && FolderExists(parent) &&
            IsSameOrInside(parent, source))
            throwFor(e, source);
        throw FsError(FsError::CrossDevice, e, FsError::systemMessage(e), source);
    }
    throwFor(e, source);
}

TreeStats PosixFileSystem::CopyFolder(const QString& source, const QString& destination)
{
    struct stat st;
    const bool known = !source.isEmpty() && ::stat(encoded(source).constData(), &st) == 0;
    const int threads = known ? threadsToWalk(source, st) : walkThreadsFor(source);
    return copyTree(encoded(source), encoded(destination), threads);
}

void PosixFileSystem::DeleteFolder(const QString& path, bool force)
{
    removeTree(encoded(path), force, walkThreadsFor(path));
}

std::unique_ptr<FolderAnchor> PosixFileSystem::OpenFolder(const QString& path, bool followLastLink)
{
    return PosixFolderAnchor::open(path, encoded(path), followLastLink);
}

FolderHandle PosixFileSystem::GetFolder(const FolderAnchor& folder)
{
    const PosixFolderAnchor& anchor = posixAnchor(folder);
    return FolderHandle{anchor.path(), PathText::lastComponent(anchor.path()),
                        measureTreeAt(anchor.fd(), anchor.bytePath(), threadsAt(anchor))};
}

void PosixFileSystem::MoveFolder(const FolderAnchor& source, const FolderAnchor& destination,
                                 const QString& name)
{
    const PosixFolderAnchor& from = posixAnchor(source);
    const PosixFolderAnchor& into = posixAnchor(destination);
    const QString target = PathText::join(into.path(), name);
    if (!from.nameStillLeadsHere())
        throwFor(ENOENT, from.path());
    if (::renameat2(from.parentFd(), from.name().constData(), into.fd(), encoded(name).constData(),
                    RENAME_NOREPLACE) == 0)
        return;
    throwForRename(errno, from.path(), target, into.path());
}

std::unique_ptr<StagedCopy> PosixFileSystem::CopyFolderAside(const FolderAnchor& source,
                                                             const FolderAnchor& destination,
                                                             bool forMove)
{
    return std::make_unique<PosixStagedCopy>(
        posixAnchor(source), posixAnchor(destination), forMove, threadsAt(posixAnchor(source)),
        m_progress, [left = m_copiesLeftBehind](const FsError& error) { left->push_back(error); });
}

SourceLeftovers PosixFileSystem::RemoveCopiedSource(const FolderAnchor& source, StagedCopy& copy)
{
    const PosixFolderAnchor& anchor = posixAnchor(source);
    const CopiedEntries* record = static_cast<PosixStagedCopy&>(copy).record();
    if (!record)
        throwFor(EINVAL, anchor.path());
    const RemovalLeftovers left = removeCopiedTree(anchor.parentFd(), anchor.name(), anchor.fd(),
                                                   anchor.bytePath(), *record, threadsAt(anchor));
    return SourceLeftovers{left.entries, displayName(left.firstPath)};
}

std::vector<FsError> PosixFileSystem::takeCopiesLeftBehind()
{
    return std::exchange(*m_copiesLeftBehind, {});
}

void PosixFileSystem::DeleteFile(const QString& path)
{
    checkDeletable(path, false);
    if (::unlink(encoded(path).constData()) != 0)
        throwFor(errno, path);
}

void PosixFileSystem::CheckFileDeletable(const QString& path)
{
    checkDeletable(path, true);
}

std::unique_ptr<TextStream> PosixFileSystem::CreateTextFile(const QString& path)
{
    return createTextWriter(path);
}

std::unique_ptr<TextStream> PosixFileSystem::CreateReplacementTextFile(const QString& path)
{
    return createReplacementTextWriter(path);
}

std::unique_ptr<TextStream> PosixFileSystem::OpenTextFile(const QString& path)
{
    return openTextReader(path);
}

FileSystemFactory posixFileSystemFactory()
{
    return [] { return std::make_unique<PosixFileSystem>(); };
}
