// The POSIX side of a StagedCopy: a temporary folder made with mkdirat in the open destination
// folder, filled by the tree copy, synced with syncfs, and given its name with
// renameat2(RENAME_NOREPLACE).
#pragma once

#include "CopiedEntries.h"
#include "PosixDir.h"
#include "StagedCopy.h"

#include <QByteArray>

#include <functional>
#include <memory>

#include <sys/types.h>

class PosixFolderAnchor;

class PosixStagedCopy : public StagedCopy
{
public:
    // Told why a temporary folder that had to go could not be removed.
    using LeftBehind = std::function<void(const FsError&)>;

    // Claims a temporary name in the destination and copies the source into it; on failure
    // removes what it made and throws. forMove: records what was read (see record()).
    PosixStagedCopy(const PosixFolderAnchor& source, const PosixFolderAnchor& destination,
                    bool forMove, int threads, const ByteProgress& progress,
                    LeftBehind leftBehind = {});
    ~PosixStagedCopy() override;

    const TreeStats& copied() const override { return m_copied; }
    TreeStats measure() override;
    void makeDurable() override;
    void publish(const QString& name) override;

    // The real name as bytes, for publish(); see PosixFileSystem.
    void publishBytes(const QByteArray& name);
    // What the copy read, when made forMove; null otherwise.
    const CopiedEntries* record() const { return m_record.get(); }

    // The part of a temporary name that says what it is.
    static const QByteArray partialMark;

private:
    void claimTemporaryName(const QByteArray& sourceName);
    // Removes the folder at `name` in the destination when it is still the one made here.
    void discard(const QByteArray& name) noexcept;
    QByteArray displayOf(const QByteArray& name) const;

    UniqueFd m_destination;
    QByteArray m_destinationDisplay;
    int m_threads;
    LeftBehind m_leftBehind;
    QByteArray m_temporaryName;
    UniqueFd m_copy;
    dev_t m_device = 0;
    ino_t m_inode = 0;
    TreeStats m_copied;
    std::unique_ptr<CopiedEntries> m_record;
    bool m_durable = false;
    bool m_published = false;
};
