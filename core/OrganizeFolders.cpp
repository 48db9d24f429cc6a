// The organizing run.
//
// For each pending entry P, in drop order, the first step that ends the entry decides its line:
//   1. P is not a folder, or is a symbolic link itself   -> "not a folder" (nothing touched)
//   2. open P once (its last component not followed) and measure it through that; a tree that
//      cannot be read whole is never moved or copied
//   3. the destination is P or lies inside it  -> "destination inside the source"
//   4. P is larger than the limit              -> "too large"
//   5. pick the first free name: name, name_000, name_001, ... (name_1000 follows name_999)
//   6. transfer P to destination/name, through the destination folder opened once per run:
//      - same filesystem, move: one rename that never replaces anything; a rename the kernel
//        refuses as cross-device falls back to the copy route below
//      - copy: into a hidden temporary folder in the destination; then
//        - other filesystem: check that the copy holds exactly what the copier read (its count
//          against a fresh measurement); for a move, sync the destination's filesystem
//        - rename the copy to the free name without replacing anything (a name taken by then
//          moves on to the next free name); for a move, make that rename durable
//        - other filesystem, move: remove of the source only what is still as it was copied
//      A copy to another filesystem that fails (a write, a check, a sync) ends the whole run
//      with the failed-write line, after the temporary copy (and only that) was removed; the
//      source stays whole. Only a taken name at the rename means "taken": any failure inside
//      the copy is a failed copy.
#include "OrganizeFolders.h"

#include "CheckTexts.h"
#include "FreeNames.h"
#include "PathText.h"
#include "RunMode.h"
#include "RunReport.h"
#include "SizeLimit.h"
#include "StagedCopy.h"

#include <QScopeGuard>

#include <optional>

namespace {

const QString titleStartMark = QStringLiteral("...始");
const QString titleStopMark = QStringLiteral("停");
constexpr qsizetype baseTitleLength = 13;

// The literal test: D + separator begins with P + separator. Kept alongside the test by what is
// on disk, which also sees links, bind mounts and trailing separators.
bool destinationTextInside(const QString& destination, const QString& source)
{
    const QString sourceDir = PathText::withTrailingSeparator(source);
    return PathText::withTrailingSeparator(destination).left(source.size() + 1) == sourceDir;
}

bool destinationInside(FileSystemService& fs, const QString& destination, const QString& source)
{
    if (destinationTextInside(destination, source))
        return true;
    try {
        return fs.IsSameOrInside(destination, source);
    } catch (const FsError&) {
        // When it cannot be told, the folder stays where it is.
        return true;
    }
}

bool onSameDrive(FileSystemService& fs, const QString& source, const QString& destination)
{
    try {
        return fs.GetDriveName(source) == fs.GetDriveName(destination);
    } catch (const FsError&) {
        // Unknown: take the copy route, which checks the copy before removing anything.
        return false;
    }
}

class Run
{
public:
    Run(RunWindow& window, const Module1& pending, FileSystemService& fs,
        const TimeOfDaySource& now)
        : m_window(window), m_pending(pending), m_fs(fs), m_now(now),
          m_freeNames([this](const QString& name) {
              return m_fs.FolderExists(PathText::join(m_window.destinationText(), name));
          })
    {
    }

    void execute();

private:
    enum class Outcome { NextEntry, EndRun, CopyInstead };

    // What one entry is, once opened and measured.
    struct Entry
    {
        std::unique_ptr<FolderAnchor> anchor;
        FolderHandle folder;
        QString mode;
        QString name;
        int counter = 0;

        std::uint64_t size() const { return folder.Size(); }
    };

    Outcome workOn(const QString& source);
    Outcome moveOnOneFilesystem(Entry& entry);
    Outcome copy(Entry& entry, bool acrossFilesystems);
    // Gives the checked copy the first free name; false when the rename failed otherwise.
    bool publish(Entry& entry, StagedCopy& copy, std::optional<FsError>& failure);
    // The copy holds what the copier read, measured afresh.
    bool complete(StagedCopy& copy);
    // The first free name from the entry's counter on; the name just tried is taken.
    void skipTakenNames(Entry& entry);
    void takeNextName(Entry& entry);
    // The entry now holds its name in the destination; a move may have freed its old one.
    void nameClaimed(const Entry& entry, bool moved);
    QString target(const Entry& entry) const
    {
        return PathText::join(m_window.destinationText(), entry.name);
    }
    QString baseTitle() const { return m_window.title().left(baseTitleLength); }
    void endWithFailedWrite(const QString& name);
    void appendDone(const Entry& entry);

    RunWindow& m_window;
    const Module1& m_pending;
    FileSystemService& m_fs;
    const TimeOfDaySource& m_now;
    QString m_report;
    std::optional<SizeLimit> m_limit;
    // The destination, opened once; or why it could not be.
    std::unique_ptr<FolderAnchor> m_destination;
    std::optional<FsError> m_destinationError;
    FreeNames m_freeNames;
};

void Run::execute()
{
    m_window.setSourceText(QString());
    const QString startText = timeOfDayText(m_now());
    m_window.setTitle(baseTitle() + titleStartMark + startText);

    if (!m_fs.FolderExists(m_window.destinationText())) {
        m_window.setSourceText(CheckTexts::destinationMissing);
        return;
    }
    m_limit = ParseSizeLimit(m_window.sizeText());
    if (!m_limit->valid()) {
        m_window.setSourceText(CheckTexts::sizeInvalid);
        return;
    }
    try {
        // The destination may be reached through a link, as the desktop shows it as a folder.
        m_destination = m_fs.OpenFolder(m_window.destinationText(), true);
    } catch (const FsError& error) {
        m_destinationError = error;
    }

    const QStringList sources = m_pending.paths();
    m_window.setProgressVisible(true);
    m_window.setProgressMax(int(sources.size()));
    for (qsizetype i = 0; i < sources.size(); ++i) {
        m_window.setProgressValue(int(i + 1));
        if (workOn(sources.at(i)) == Outcome::EndRun)
            return;
    }
    m_window.setProgressVisible(false);
    m_window.setSourceText(m_report);
    m_window.setTitle(baseTitle() + titleStartMark + startText + titleStopMark +
                      timeOfDayText(m_now()));
}

Run::Outcome Run::workOn(const QString& source)
{
    Entry entry;
    entry.mode = m_window.modeText();
    // A dropped symbolic link is no folder of its own: neither it nor what it points at is
    // moved, copied or removed.
    if (!m_fs.FolderExists(source) || m_fs.IsSymbolicLink(source)) {
        m_report += RunReport::notAFolder(source);
        return Outcome::NextEntry;
    }
    try {
        entry.anchor = m_fs.OpenFolder(source, false);
        entry.folder = m_fs.GetFolder(*entry.anchor);
    } catch (const FsError& error) {
        m_report += RunReport::cannotMeasure(source, entry.mode, error);
        return Outcome::NextEntry;
    }
    const std::uint64_t size = entry.size();
    const QString destination = m_window.destinationText();
    if (destinationInside(m_fs, destination, source)) {
        m_report += RunReport::destinationInsideSource(entry.folder.toString(), size, entry.mode);
        return Outcome::NextEntry;
    }
    if (!m_limit->admits(size)) {
        m_report += RunReport::tooLarge(entry.folder.toString(), size, entry.mode);
        return Outcome::NextEntry;
    }
    if (!m_destination) {
        m_report += RunReport::transferRefused(entry.folder.toString(), size, entry.mode,
                                               *m_destinationError);
        return Outcome::NextEntry;
    }

    entry.name = entry.folder.Name;
    const bool sameDrive = onSameDrive(m_fs, source, destination);
    if (sameDrive && RunMode::isMove(entry.mode)) {
        const Outcome moved = moveOnOneFilesystem(entry);
        // Refused as cross-device (a bind mount, say): the copy route across filesystems.
        return moved == Outcome::CopyInstead ? copy(entry, true) : moved;
    }
    return copy(entry, !sameDrive);
}

Run::Outcome Run::moveOnOneFilesystem(Entry& entry)
{
    for (;;) {
        skipTakenNames(entry);
        try {
            m_fs.MoveFolder(*entry.anchor, *m_destination, entry.name);
        } catch (const FsError& error) {
            if (error.code() == FsError::AlreadyExists) {
                takeNextName(entry);
                continue;
            }
            if (error.code() == FsError::CrossDevice)
                return Outcome::CopyInstead;
            m_report += RunReport::transferRefused(entry.folder.toString(), entry.size(),
                                                   entry.mode, error);
            return Outcome::NextEntry;
        }
        m_window.setEntryProgress(entry.size(), entry.size());
        nameClaimed(entry, true);
        appendDone(entry);
        return Outcome::NextEntry;
    }
}

Run::Outcome Run::copy(Entry& entry, bool acrossFilesystems)
{
    const bool move = RunMode::isMove(entry.mode);
    const std::uint64_t size = entry.size();
    const auto failed = [&](const FsError& error) {
        if (acrossFilesystems) {
            endWithFailedWrite(entry.folder.Name);
            return Outcome::EndRun;
        }
        m_report += RunReport::withCopiesLeftBehind(
            RunReport::transferRefused(entry.folder.toString(), size, entry.mode, error),
            m_fs.takeCopiesLeftBehind());
        return Outcome::NextEntry;
    };

    std::unique_ptr<StagedCopy> staged;
    {
        m_fs.setByteProgress(
            [this, size](std::uint64_t done) { m_window.setEntryProgress(done, size); });
        const auto stopProgress = qScopeGuard([this] { m_fs.setByteProgress({}); });
        try {
            staged = m_fs.CopyFolderAside(*entry.anchor, *m_destination, acrossFilesystems && move);
        } catch (const FsError& error) {
            return failed(error);
        }
    }
    if (acrossFilesystems) {
        if (!complete(*staged)) {
            staged.reset(); // removes the temporary copy
            endWithFailedWrite(entry.folder.Name);
            return Outcome::EndRun;
        }
        if (move) {
            try {
                staged->makeDurable();
            } catch (const FsError& error) {
                staged.reset();
                return failed(error);
            }
        }
    }
    std::optional<FsError> failure;
    if (!publish(entry, *staged, failure)) {
        staged.reset();
        return failed(*failure);
    }
    if (acrossFilesystems && move) {
        const QString source = entry.anchor->path();
        try {
            const SourceLeftovers left = m_fs.RemoveCopiedSource(*entry.anchor, *staged);
            if (left.entries > 0) {
                m_report += RunReport::sourceChangedMeanwhile(target(entry), size, entry.mode,
                                                              left.entries, left.firstPath, source);
                return Outcome::NextEntry;
            }
        } catch (const FsError& error) {
            m_report += RunReport::sourceNotRemoved(target(entry), size, entry.mode, error, source);
            return Outcome::NextEntry;
        }
        m_freeNames.mayHaveLeft(PathText::lastComponent(source));
    }
    appendDone(entry);
    return Outcome::NextEntry;
}

bool Run::publish(Entry& entry, StagedCopy& copy, std::optional<FsError>& failure)
{
    for (;;) {
        skipTakenNames(entry);
        try {
            copy.publish(entry.name);
            nameClaimed(entry, false);
            return true;
        } catch (const FsError& error) {
            if (error.code() == FsError::AlreadyExists) {
                takeNextName(entry);
                continue;
            }
            failure = error;
            return false;
        }
    }
}

bool Run::complete(StagedCopy& copy)
{
    // Against what the copier read rather than the earlier measurement: a source that changed
    // in between is still copied whole, and its removal keeps whatever changed after the copy.
    try {
        return copy.measure() == copy.copied();
    } catch (const FsError&) {
        return false;
    }
}

void Run::skipTakenNames(Entry& entry)
{
    entry.name = m_freeNames.firstFree(entry.folder.Name, entry.counter);
}

void Run::takeNextName(Entry& entry)
{
    m_freeNames.markTaken(entry.folder.Name, entry.counter++);
}

void Run::nameClaimed(const Entry& entry, bool moved)
{
    m_freeNames.markTaken(entry.folder.Name, entry.counter);
    // A folder moved under its own name holds that name in the destination: it freed none.
    const QString leftName = PathText::lastComponent(entry.anchor->path());
    if (moved && leftName != entry.name)
        m_freeNames.mayHaveLeft(leftName);
}

void Run::appendDone(const Entry& entry)
{
    m_report += entry.counter == 0
                    ? RunReport::done(target(entry), entry.size(), entry.mode)
                    : RunReport::doneUnderNewName(target(entry), entry.size(), entry.mode);
}

void Run::endWithFailedWrite(const QString& name)
{
    m_report += RunReport::withCopiesLeftBehind(RunReport::failedWrite(m_window.modeText(), name),
                                                m_fs.takeCopiesLeftBehind());
    m_window.setSourceText(m_report);
}

} // namespace

void OrganizeFolders(RunWindow& window, const Module1& pending,
                     const FileSystemFactory& makeService, const TimeOfDaySource& now)
{
    std::unique_ptr<FileSystemService> fs;
    try {
        fs = makeService();
    } catch (const FsError& error) {
        window.setSourceText(error.describe());
        return;
    }
    Run(window, pending, *fs, now).execute();
}
