// The file system service over POSIX calls. Paths arrive as QStrings and are turned into the
// bytes the system uses once, at the door, by PathBytes, so a name that is not UTF-8 is reached
// exactly as it was dropped. Folder work starts from an opened folder (PosixFolderAnchor): the
// measure, the rename, the staged copy and the removal of what was copied all go through its
// descriptors, and so do the two questions a run asks of two folders, "one filesystem?" and
// "one inside the other?".
#include "service/PosixFileSystem.h"

#include "PathBytes.h"
#include "PathText.h"
#include "quirks/FilesystemQuirks.h"
#include "removal/SetAside.h"
#include "removal/SetAsideEntries.h"
#include "removal/TreeDelete.h"
#include "service/FolderAncestry.h"
#include "service/PartialFolders.h"
#include "service/PosixFolderAnchor.h"
#include "service/PosixStagedCopy.h"
#include "sys/BytePaths.h"
#include "sys/StopRequest.h"
#include "sys/SystemErrors.h"
#include "textfiles/PosixTextStream.h"
#include "walk/TreeMeasure.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace posix {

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

const PosixFolderAnchor& posixAnchor(const FolderAnchor& anchor)
{
    return static_cast<const PosixFolderAnchor&>(anchor);
}

bool atOrBelow(const PosixFolderAnchor& inner, const PosixFolderAnchor& outer)
{
    return folderIsAtOrBelow(inner.fd(), inner.bytePath(), outer.device(), outer.inode());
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

void PosixFileSystem::setByteProgress(ByteProgress progress)
{
    m_progress = std::move(progress);
}

void PosixFileSystem::setStopToken(std::stop_token stop)
{
    m_stop = std::move(stop);
}

bool PosixFileSystem::IsSymbolicLink(const QString& path)
{
    struct stat st;
    const QByteArray bytes = encoded(PathText::withoutTrailingSeparator(path));
    return !bytes.isEmpty() && !bytes.contains('\0') && ::lstat(bytes.constData(), &st) == 0 &&
           S_ISLNK(st.st_mode);
}

bool PosixFileSystem::FolderExists(const QString& path)
{
    struct stat st;
    return PathText::isPlain(path) && statFollowing(path, st) && S_ISDIR(st.st_mode);
}

bool PosixFileSystem::FolderExistsIn(const FolderAnchor& folder, const QString& name)
{
    struct stat st;
    return !name.isEmpty() && !name.contains(PathText::separator) && PathText::isPlain(name) &&
           ::fstatat(posixAnchor(folder).fd(), encoded(name).constData(), &st, 0) == 0 &&
           S_ISDIR(st.st_mode);
}

bool PosixFileSystem::FileExists(const QString& path)
{
    return textFileExists(path);
}

std::unique_ptr<FolderAnchor> PosixFileSystem::OpenFolder(const QString& path, bool followLastLink)
{
    // A folder is taken by its own name only: the name it is moved under comes from the path.
    if (!PathText::isPlain(path))
        throwFor(EINVAL, path);
    return PosixFolderAnchor::open(path, encoded(path), followLastLink);
}

FolderHandle PosixFileSystem::GetFolder(const FolderAnchor& folder)
{
    const PosixFolderAnchor& anchor = posixAnchor(folder);
    const StopRequest::Scope obeyed(m_stop);
    std::vector<QByteArray> setAside;
    TreeStats stats = measureTreeAt(anchor.fd(), anchor.bytePath(), threadsAt(anchor),
                                    SetAside::isHiddenName, &setAside);
    if (!setAside.empty()) {
        // A removal cut short left these: what goes back to its name is content again.
        std::vector<QByteArray> stayed;
        if (SetAsideEntries::giveBackWhereFree(anchor.fd(), setAside, stayed) > 0)
            stats = measureTreeAt(anchor.fd(), anchor.bytePath(), threadsAt(anchor),
                                  SetAside::isHiddenName);
        anchor.setSetAsideLeft(std::move(stayed));
    }
    // The name the folder was opened by, trailing separators gone: "a//" is named "a".
    return FolderHandle{anchor.path(), PathBytes::decode(anchor.name()), stats};
}

bool PosixFileSystem::IsSameFilesystem(const FolderAnchor& one, const FolderAnchor& other)
{
    return posixAnchor(one).device() == posixAnchor(other).device();
}

bool PosixFileSystem::IsSameOrInside(const FolderAnchor& inner, const FolderAnchor& outer)
{
    return atOrBelow(posixAnchor(inner), posixAnchor(outer));
}

void PosixFileSystem::MoveFolder(const FolderAnchor& source, const FolderAnchor& destination,
                                 const QString& name)
{
    const PosixFolderAnchor& from = posixAnchor(source);
    const PosixFolderAnchor& into = posixAnchor(destination);
    if (!from.nameStillLeadsHere())
        throwFor(ENOENT, from.path());
    if (::renameat2(from.parentFd(), from.name().constData(), into.fd(), encoded(name).constData(),
                    RENAME_NOREPLACE) == 0)
        return;
    const int e = errno;
    if (e == EEXIST || e == ENOTEMPTY)
        throw FsError(FsError::AlreadyExists, e, systemMessage(e), textPlace(into.path(), name));
    // A filesystem that cannot rename without replacing gets the copy route; a plain rename
    // could replace an empty folder at the destination. EINVAL is also the answer for a folder
    // moved into itself, which must stay an error.
    if (FilesystemQuirks::renameNoReplaceMissing(e)) {
        bool intoItself = true; // when it cannot be told, no copy either
        try {
            intoItself = e == EINVAL && atOrBelow(into, from);
        } catch (const FsError&) {
        }
        if (intoItself)
            throwFor(e, from.path());
        throw FsError(FsError::CrossDevice, e, systemMessage(e), from.path());
    }
    throwFor(e, from.path());
}

std::unique_ptr<StagedCopy> PosixFileSystem::CopyFolderAside(const FolderAnchor& source,
                                                             const FolderAnchor& destination,
                                                             bool forMove)
{
    const StopRequest::Scope obeyed(m_stop);
    const PosixFolderAnchor& from = posixAnchor(source);
    const PosixFolderAnchor& into = posixAnchor(destination);
    // A copy into the source itself would copy itself without end.
    if (atOrBelow(into, from))
        throwFor(EINVAL, into.path());
    return std::make_unique<PosixStagedCopy>(
        from, into, forMove, threadsAt(from), m_progress,
        [left = m_copiesLeftBehind](const FsError& error) { left->push_back(error); });
}

std::vector<FsError> PosixFileSystem::takeCopiesLeftBehind()
{
    return std::exchange(*m_copiesLeftBehind, {});
}

void PosixFileSystem::RemoveLeftoverCopies(const FolderAnchor& destination, const QStringList& keep)
{
    try {
        std::vector<QByteArray> sources;
        sources.reserve(std::size_t(keep.size()));
        for (const QString& path : keep)
            sources.push_back(encoded(PathText::withoutTrailingSeparator(path)));
        const PosixFolderAnchor& into = posixAnchor(destination);
        PartialFolders::removeLeftovers(into.fd(), into.bytePath(), sources, threadsAt(into));
    } catch (const std::bad_alloc&) {
        // The leftovers stay, for a later run.
    }
}

void PosixFileSystem::CheckFileDeletable(const QString& path)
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
    if (::access(splitPath(bytes).parent.constData(), W_OK | X_OK) != 0)
        throwFor(errno, path);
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

} // namespace posix
