// A copy made under a temporary name and then renamed into place.
//
// The steps, for a move across filesystems (a plain copy skips the syncs):
//  1. mkdirat a hidden temporary name (".name.kumoneri-partial-XXXXXXYYYYYY") in the open
//     destination, whose last characters say that it is ours (PartialFolders), so that a later
//     run can tell a leftover from a live copy and from a folder of the user's; a name taken
//     there only leads to another temporary name. The folder is locked (flock) before anything
//     is written into it, for as long as the copy lives.
//  2. Copy the tree into it; the caller checks it (checkWhole: measured afresh, as copied).
//  3. makeDurable: syncfs on the destination's filesystem, which since Linux 5.8 also reports a
//     write-back error that the writes themselves never saw; on FUSE and network filesystems,
//     which do not pass syncfs on to their server, an fsync of every file and folder instead.
//  4. publish: renameat2(RENAME_NOREPLACE) to the real name; a filesystem that refuses the flag
//     (EINVAL) gets the name claimed with mkdirat and the copy renamed over that empty folder of
//     ours. Then, after step 3, fsync of the destination folder makes the rename durable.
// Until publish succeeded, the destructor removes the temporary folder, through its descriptor.
#include "service/PosixStagedCopy.h"

#include "PathBytes.h"
#include "copy/TreeCopy.h"
#include "copy/TreeSync.h"
#include "quirks/MountFacts.h"
#include "removal/CopiedRemoval.h"
#include "removal/SetAside.h"
#include "removal/SetAsideEntries.h"
#include "removal/TreeDelete.h"
#include "service/PartialFolders.h"
#include "service/PosixFolderAnchor.h"
#include "sys/BytePaths.h"
#include "sys/BytePlaces.h"
#include "sys/StopRequest.h"
#include "sys/SystemErrors.h"
#include "walk/TreeMeasure.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <stdexcept>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace posix {

const QByteArray& PosixStagedCopy::partialMark = PartialFolders::mark;

namespace {

// The longest part of the source's name kept in a temporary name, which must stay a valid name.
constexpr qsizetype keptNameBytes = 200;

} // namespace

PosixStagedCopy::PosixStagedCopy(const PosixFolderAnchor& source,
                                 const PosixFolderAnchor& destination, bool forMove, int threads,
                                 const ByteProgress& progress, LeftBehind leftBehind)
    : m_destination(::fcntl(destination.fd(), F_DUPFD_CLOEXEC, 0)),
      m_destinationDisplay(destination.bytePath()), m_threads(threads),
      m_leftBehind(std::move(leftBehind))
{
    if (!m_destination.valid())
        throwAt(placeOf(m_destinationDisplay));
    claimTemporaryName(source.name().isEmpty() ? QByteArrayLiteral("root") : source.name());
    try {
        if (forMove) {
            m_record = std::make_unique<CopiedEntries>(threads);
            m_source = &source;
        }
        m_copied =
            copyTreeInto(source.fd(), source.bytePath(), m_copy.get(), displayOf(m_temporaryName),
                         threads, m_record.get(), progress, &m_shortfall);
    } catch (...) {
        enter(Stage::Discarded);
        throw;
    }
    enter(Stage::Copied);
}

PosixStagedCopy::~PosixStagedCopy()
{
    enter(Stage::Discarded);
}

SourceLeftovers PosixStagedCopy::removeSource(const FolderAnchor& source)
{
    if (!m_record || &source != m_source)
        throw std::logic_error("removeSource: this copy was not made for a move of that folder");
    if (!published())
        throw std::logic_error("removeSource: the copy has no name of its own yet");
    const PosixFolderAnchor& from = *m_source;
    // What a removal cut short left set aside goes where the copy holds it identically.
    SetAsideEntries::removeThoseCopied(from.fd(), m_copy.get(), from.setAsideLeft());
    const RemovalLeftovers left = removeCopiedTree(from.parentFd(), from.name(), from.fd(),
                                                   from.bytePath(), *m_record, m_threads);
    return SourceLeftovers{left.entries, left.first ? left.first->path() : QString()};
}

void PosixStagedCopy::claimTemporaryName(const QByteArray& sourceName)
{
    // Cut where a character begins: a stick refuses a name that is not valid UTF-8 (EILSEQ),
    // and a cut inside a character would make one of a name that was.
    qsizetype kept = std::min(sourceName.size(), keptNameBytes);
    const qsizetype cut = kept;
    while (kept > cut - 3 && kept < sourceName.size() &&
           (uchar(sourceName.at(kept)) & 0xC0) == 0x80)
        --kept;
    const QByteArray stem = '.' + sourceName.left(kept) + partialMark;
    struct stat destination;
    if (::fstat(m_destination.get(), &destination) < 0)
        throwAt(placeOf(m_destinationDisplay), FsError::Side::Destination);
    for (int attempt = 0;; ++attempt) {
        QByteArray name = PartialFolders::newName(stem, destination.st_dev, destination.st_ino);
        if (::mkdirat(m_destination.get(), name.constData(), 0700) < 0) {
            if (errno == EEXIST && attempt < 100)
                continue;
            throwAt(placeOf(m_destinationDisplay, name), FsError::Side::Destination);
        }
        if (lockNewFolder(name, stem, destination)) {
            m_temporaryName = std::move(name);
            return;
        }
        if (attempt >= 100)
            throwAt(EEXIST, placeOf(m_destinationDisplay, name), FsError::Side::Destination);
    }
}

bool PosixStagedCopy::lockNewFolder(QByteArray& name, const QByteArray& stem,
                                    const struct stat& destination)
{
    // From its mkdirat on, the folder carries the name of a leftover: a run killed before the
    // lock leaves an empty one that the next run removes. Another run's clean-up may take it in
    // that moment too: it then holds the lock, or has removed the folder, and another name is
    // tried.
    m_copy.reset(::openat(m_destination.get(), name.constData(),
                          O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    if (!m_copy.valid() || ::fstat(m_copy.get(), &st) < 0) {
        const int e = errno;
        if (e == ENOENT)
            return false;
        ::unlinkat(m_destination.get(), name.constData(), AT_REMOVEDIR);
        throwAt(e, placeOf(m_destinationDisplay, name), FsError::Side::Destination);
    }
    if (::flock(m_copy.get(), LOCK_EX | LOCK_NB) < 0) {
        if (errno == EWOULDBLOCK)
            return false;
        // A filesystem that refuses flock on a folder: the folder takes a name that no
        // clean-up takes for a leftover, as none could tell a live copy there.
        const QByteArray unmarked =
            PartialFolders::unmarkedName(stem, destination.st_dev, destination.st_ino);
        if (renameFolderNoReplace(m_destination.get(), name, unmarked) == 0)
            name = unmarked;
    } else if (!nameIsFolder(m_destination.get(), name, st.st_dev, st.st_ino)) {
        return false;
    }
    m_device = st.st_dev;
    m_inode = st.st_ino;
    return true;
}

TreeStats PosixStagedCopy::measure()
{
    return measureTreeAt(m_copy.get(), displayOf(m_temporaryName), m_threads,
                         SetAside::isHiddenName);
}

void PosixStagedCopy::checkWhole()
{
    TreeStats found;
    try {
        found = measure();
    } catch (FsError& error) {
        throw error.onSide(FsError::Side::Destination);
    }
    if (found != m_copied)
        throwNotWhole(QStringLiteral("読み直したコピーの中身がコピーしたものと違う"), found,
                      QStringLiteral("読み直し"), m_temporaryName);
}

void PosixStagedCopy::makeDurable()
{
    TreeSync::makeDurable(m_copy.get(), displayOf(m_temporaryName), m_threads);
    // Synced as far as the share lets it; the line says that this is not far enough.
    if (!MountFacts::flushReachesStorage(m_copy.get()))
        m_shortfall.metadataNotKept |= CopyShortfall::Flush;
    enter(Stage::Durable);
}

void PosixStagedCopy::publish(const QString& name)
{
    publishBytes(PathBytes::encode(name));
}

void PosixStagedCopy::publishBytes(const QByteArray& name)
{
    const int dirFd = m_destination.get();
    if (!nameIsFolder(dirFd, m_temporaryName, m_device, m_inode))
        throwAt(ENOENT, placeOf(m_destinationDisplay, m_temporaryName));
    FolderRename way = FolderRename::NoReplace;
    if (const int e = renameFolderNoReplace(dirFd, m_temporaryName, name, &way); e != 0) {
        if (e == EEXIST || e == ENOTEMPTY)
            throw FsError(FsError::AlreadyExists, e, systemMessage(e),
                          placeOf(m_destinationDisplay, name));
        throwAt(e, placeOf(m_destinationDisplay, name));
    }
    if (way == FolderRename::ToFreeName)
        checkWholeAfterRename(name);
    const bool durable = m_stage == Stage::Durable;
    enter(Stage::Published);
    if (durable && TreeSync::fsyncAskingAgainWhenInterrupted(dirFd) < 0 && errno != EINVAL) {
        // The copy is whole under its name, but the name may not survive a crash: the caller
        // keeps the source and says why; the copy itself is the user's now.
        throwAt(placeOf(m_destinationDisplay), FsError::Side::Destination);
    }
}

void PosixStagedCopy::checkWholeAfterRename(const QByteArray& name)
{
    // Still ours (not published) while this looks: a copy that lost entries is removed.
    m_temporaryName = name;
    TreeStats found;
    try {
        found = measureTreeAt(m_copy.get(), displayOf(name), m_threads, SetAside::isHiddenName);
    } catch (const FsError&) {
        // Read below: a folder that cannot be read whole is no whole copy either.
    }
    if (found != m_copied)
        throwNotWhole(QStringLiteral("名前を付け替えた後のフォルダの中身がコピーと違う"), found,
                      QStringLiteral("付け替え後"), name);
}

void PosixStagedCopy::throwNotWhole(const QString& lead, const TreeStats& found,
                                    const QString& foundAs, const QByteArray& name) const
{
    const QString message = lead + QStringLiteral("(コピー: %1項目 %2byte、%3: %4項目 %5byte)")
                                       .arg(m_copied.files + m_copied.folders)
                                       .arg(m_copied.bytes)
                                       .arg(foundAs)
                                       .arg(found.files + found.folders)
                                       .arg(found.bytes);
    FsError error(1000 + EIO, EIO, message, placeOf(m_destinationDisplay, name));
    throw error.onSide(FsError::Side::Destination);
}

void PosixStagedCopy::enter(Stage next) noexcept
{
    const Stage from = m_stage;
    if (from == Stage::Published || from == Stage::Discarded)
        return; // final: a published copy is never removed by us, nor a removed one again
    if (next == Stage::Discarded) {
        // Also after a stop: a partial copy never stays behind.
        const StopRequest::Scope unstoppable{std::stop_token()};
        try {
            removeOwnOpenTree(m_destination.get(), m_temporaryName, m_copy.get(),
                              displayOf(m_temporaryName), m_threads);
        } catch (const FsError& error) {
            // The copy's own failure is the one to report; the folder that could not go is
            // named beside it, and keeps its name, which says it is a partial copy (a later run
            // removes it).
            if (m_leftBehind)
                m_leftBehind(error);
        } catch (...) {
            // Out of memory, say: the folder keeps its name, which says it is a partial copy.
        }
    }
    m_stage = next;
}

QByteArray PosixStagedCopy::displayOf(const QByteArray& name) const
{
    return joinBytes(m_destinationDisplay, name);
}

} // namespace posix
