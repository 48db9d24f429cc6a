// The POSIX side of a StagedCopy: a temporary folder made with mkdirat in the open destination
// folder and locked while it is filled, made durable (syncfs, or an fsync of every entry where
// the filesystem does not pass syncfs on), and given its name with renameat2(RENAME_NOREPLACE).
#pragma once

#include "StagedCopy.h"
#include "removal/CopiedEntries.h"
#include "sys/UniqueFd.h"

#include <QByteArray>

#include <functional>
#include <memory>

#include <sys/stat.h>
#include <sys/types.h>

namespace posix {

class PosixFolderAnchor;

class PosixStagedCopy : public StagedCopy
{
public:
    // Where the copy stands. Copying and Copied, Durable until published: the folder is ours
    // under its temporary name, and is removed when the copy ends there. Published: it has its
    // real name and belongs to the user. Discarded: it is gone (or could not go; see discard).
    enum class Stage { Copying, Copied, Durable, Published, Discarded };

    // Told why a temporary folder that had to go could not be removed.
    using LeftBehind = std::function<void(const FsError&)>;

    // Claims a temporary name in the destination and copies the source into it; on failure
    // removes what it made and throws. forMove: records what was read, for removeSource().
    PosixStagedCopy(const PosixFolderAnchor& source, const PosixFolderAnchor& destination,
                    bool forMove, int threads, const ByteProgress& progress,
                    LeftBehind leftBehind = {});
    ~PosixStagedCopy() override;

    const TreeStats& copied() const override { return m_copied; }
    const CopyShortfall& shortfall() const override { return m_shortfall; }
    TreeStats measure() override;
    void checkWhole() override;
    void makeDurable() override;
    // After makeDurable(), a failed fsync of the destination folder is thrown, but the copy,
    // complete under its real name, stays: only whether that name survives a crash is in doubt,
    // and the caller keeps the source. An interrupted fsync is asked again.
    void publish(const QString& name) override;
    bool published() const override { return m_stage == Stage::Published; }
    SourceLeftovers removeSource(const FolderAnchor& source) override;

    // The real name as bytes, for publish(); see PosixFileSystem.
    void publishBytes(const QByteArray& name);

    // The part of a temporary name that says what it is.
    static const QByteArray& partialMark;

private:
    void claimTemporaryName(const QByteArray& sourceName);
    // Opens and locks the folder just made as `name`. False when another run's clean-up took
    // it meanwhile. Where the filesystem refuses the lock, the folder is renamed to a name no
    // clean-up takes, and `name` is that one.
    bool lockNewFolder(QByteArray& name, const QByteArray& stem, const struct stat& destination);
    // After a plain rename to the free name (a filesystem with no rename that cannot replace):
    // checks that the folder under `name` still holds the copy whole, through its descriptor.
    // fusefat loses the contents of a folder it renames; such a copy is not published but
    // thrown, and removed as any unpublished copy.
    void checkWholeAfterRename(const QByteArray& name);
    // Throws the destination's error that says the copy under `name` holds `found` where the
    // copier counted otherwise; `lead` says when it was found.
    [[noreturn]] void throwNotWhole(const QString& lead, const TreeStats& found,
                                    const QString& foundAs, const QByteArray& name) const;
    // Every change of stage, with what it takes: leaving the copy before it was published
    // removes the folder, by its descriptor and only while it is still the one made here.
    void enter(Stage next) noexcept;
    // The display path of a name in the destination, for the top of a walk.
    QByteArray displayOf(const QByteArray& name) const;

    UniqueFd m_destination;
    QByteArray m_destinationDisplay;
    int m_threads;
    LeftBehind m_leftBehind;
    QByteArray m_temporaryName;
    UniqueFd m_copy; // also holds the lock that tells other runs the copy is being made
    dev_t m_device = 0;
    ino_t m_inode = 0;
    TreeStats m_copied;
    CopyShortfall m_shortfall;
    std::unique_ptr<CopiedEntries> m_record;
    // The anchor copied from, when made forMove: removeSource() takes no other, and reaches it
    // through this pointer only once it was handed that very anchor.
    const PosixFolderAnchor* m_source = nullptr;
    Stage m_stage = Stage::Copying;
};

} // namespace posix
