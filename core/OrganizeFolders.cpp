// The organizing run.
//
// For each pending entry P, in drop order, the first step that ends the entry decides its line:
//   1. P is not a folder, is a symbolic link itself, or does not name its folder plainly
//      (a NUL, a "." or ".." component)       -> "not a folder" (nothing touched)
//   2. open P once (its last component not followed) and measure it through that; a tree that
//      cannot be read whole is never moved or copied
//   3. the destination is P or lies inside it  -> "destination inside the source"; when that
//      cannot be told (the way up cannot be read), the entry is refused with the reason
//   4. P is larger than the limit              -> "too large"
//   5. pick the first free name: name, name_000, name_001, ... (name_1000 follows name_999)
//   6. transfer P to destination/name, through the destination folder opened once per run:
//      - same filesystem, move: one rename that never replaces anything; a rename the kernel
//        refuses as cross-device falls back to the copy route below
//      - copy: into a hidden temporary folder in the destination; then
//        - other filesystem: check that the copy holds exactly what the copier read (its count
//          against a fresh measurement); for a move, sync the destination's filesystem
//        - rename the copy to the free name without replacing anything (a name taken by then
//          moves on to the next free name); across filesystems, make that rename durable: when
//          that fails, the copy is whole under its name but the name may not survive a crash, so
//          the source stays whole and the line gives the reason
//        - other filesystem, move: remove of the source only what is still as it was copied
//      An entry the destination cannot hold, or that cannot be read, is left out of the copy and
//      stays in the source; the line names it. A copy to another filesystem whose destination
//      cannot be written (a write, a check, a sync) ends the whole run with the failed-write
//      line, after the temporary copy (and only that) was removed; the source stays whole. A
//      failed read, or a name too long at the rename, ends only its entry. Only a taken name at
//      the rename means "taken": any failure inside the copy is a failed copy.
// A stop asked for by the user ends the run before the next entry, or inside the current one
// up to the rename of its copy (the measuring, the copy, the check, the sync): the copy is
// removed, the source stays whole, and the report ends with the line "実行中止". From the
// rename on the entry is finished, its removal included, and gets its usual line.
// Memory that runs out at an entry, at whatever step (a window call included), ends that entry
// alone, with a line that says so and tells what became of it; the lines made before it stay.
// Memory that runs out outside any entry ends the run with the lines made so far and a last line
// that says why. No allocation that fails ever ends the program.
#include "OrganizeFolders.h"

#include "CheckTexts.h"
#include "FreeNames.h"
#include "PathText.h"
#include "RunMode.h"
#include "RunReport.h"
#include "RunStopped.h"
#include "SizeLimit.h"
#include "StagedCopy.h"

#include <QScopeGuard>

#include <new>
#include <optional>
#include <system_error>

namespace {

const QString titleStartMark = QStringLiteral("...始");
const QString titleStopMark = QStringLiteral("停");
constexpr qsizetype baseTitleLength = 13;
const QString stoppedLine = QStringLiteral("実行中止") + RunReport::lineEnd;

// Told by the opened folders: the destination, or a folder on its way up through "..", is the
// source itself (links and bind mounts seen through; the texts of the paths play no part).
// Thrown on when it cannot be told: the entry is refused with the path and the system's reason,
// never said to hold the destination.
bool destinationInside(FileSystemService& fs, const FolderAnchor* destination,
                       const FolderAnchor& source)
{
    // A destination that could not be opened takes nothing in: its entries are refused anyway.
    if (!destination)
        return false;
    return fs.IsSameOrInside(*destination, source);
}

// What a step that ran out of memory reports: the system's own reason, at the entry's path.
FsError outOfMemory(const QString& path)
{
    const std::error_code error = std::make_error_code(std::errc::not_enough_memory);
    return FsError(1000 + error.value(), error.value(), QString::fromLocal8Bit(error.message()),
                   path);
}

// A system call or the system's library ran out of memory: no fault of the destination.
bool isOutOfMemory(const FsError& error)
{
    return error.sysErrno() == int(std::errc::not_enough_memory);
}

// One filesystem by the opened folders' device; a rename refused as cross-device (two mounts of
// one filesystem) still sends the move on the copy route.
bool onSameDrive(FileSystemService& fs, const FolderAnchor& source, const FolderAnchor& destination)
{
    return fs.IsSameFilesystem(source, destination);
}

class Run
{
public:
    Run(RunWindow& window, const Module1& pending, FileSystemService& fs,
        const TimeOfDaySource& now)
        : m_window(window), m_pending(pending), m_fs(fs), m_now(now),
          m_freeNames([this](const QString& name) {
              // Names are looked for only once the destination is open.
              return m_fs.FolderExistsIn(*m_destination, name);
          })
    {
    }

    void execute();

private:
    void executeSteps();
    // The run ran out of memory outside any entry: the report so far, and a line that says why.
    void endOutOfMemory() noexcept;
    enum class Outcome { NextEntry, EndRun, CopyInstead };

    // What one entry is, once opened and measured.
    struct Entry
    {
        std::unique_ptr<FolderAnchor> anchor;
        FolderHandle folder;
        QString mode;
        QString name;
        int counter = 0;
        // Measured: folder holds its size.
        bool measured = false;
        // The folder stands under its new name in the destination.
        bool placed = false;
        // A move across filesystems whose source has not been removed yet.
        bool sourceToRemove = false;

        std::uint64_t size() const { return folder.Size(); }
    };

    // Entry number `number` (from 1), shown on the bar first.
    Outcome workOn(const QString& source, int number);
    Outcome workOnEntry(const QString& source, Entry& entry);
    // The line of an entry at which memory ran out, by how far it got.
    void appendOutOfMemory(const QString& source, Entry& entry);
    Outcome transfer(Entry& entry);
    Outcome moveOnOneFilesystem(Entry& entry);
    Outcome copy(Entry& entry, bool acrossFilesystems);
    // Gives the checked copy the first free name; false when the rename failed otherwise. True
    // with `failure` set: the copy has its name, but making that name durable failed.
    bool publish(Entry& entry, StagedCopy& copy, std::optional<FsError>& failure);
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
    // The failed-write line, with the entry and the system's reason when an error says them.
    void endWithFailedWrite(const QString& name, const FsError& error);
    // Between the steps of an entry's copy, up to its rename.
    void throwIfStopped() const
    {
        if (m_stop.stop_requested())
            throw RunStopped();
    }
    void appendDone(const Entry& entry, const QString& notes = {});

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
    std::stop_token m_stop;
};

void Run::execute()
{
    try {
        executeSteps();
    } catch (const std::bad_alloc&) {
        endOutOfMemory();
    }
}

void Run::endOutOfMemory() noexcept
{
    try {
        m_report += outOfMemory(QString()).describe() + RunReport::lineEnd;
    } catch (const std::bad_alloc&) {
        // The report as it stands, then.
    }
    // Shown once memory can be had for it; what cannot be shown is the run's last word lost,
    // never the program.
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            m_window.setProgressVisible(false);
            m_window.setSourceText(m_report);
            return;
        } catch (const std::bad_alloc&) {
        }
    }
}

void Run::executeSteps()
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

    m_stop = m_window.stopToken();
    m_fs.setStopToken(m_stop);

    const QStringList sources = m_pending.paths();
    if (m_destination) {
        try {
            m_fs.RemoveLeftoverCopies(*m_destination, sources);
        } catch (const std::bad_alloc&) {
            // A leftover that cannot be removed now stays for a later run.
        }
    }
    m_window.setProgressVisible(true);
    m_window.setProgressMax(int(sources.size()));
    try {
        for (qsizetype i = 0; i < sources.size(); ++i) {
            throwIfStopped();
            if (workOn(sources.at(i), int(i + 1)) == Outcome::EndRun)
                return;
        }
    } catch (const RunStopped&) {
        // The entry at work was left as it was; the run ends as any run that went through.
        m_report += stoppedLine;
    }
    m_window.setProgressVisible(false);
    m_window.setSourceText(m_report);
    m_window.setTitle(baseTitle() + titleStartMark + startText + titleStopMark +
                      timeOfDayText(m_now()));
}

Run::Outcome Run::workOn(const QString& source, int number)
{
    Entry entry;
    try {
        m_window.setProgressValue(number);
        return workOnEntry(source, entry);
    } catch (const std::bad_alloc&) {
        // A staged copy is gone with the unwinding; what became of the entry is in `entry`.
        appendOutOfMemory(source, entry);
        return Outcome::NextEntry;
    }
}

void Run::appendOutOfMemory(const QString& source, Entry& entry)
{
    if (entry.mode.isEmpty())
        entry.mode = m_window.modeText();
    const FsError reason = outOfMemory(source);
    if (entry.placed && entry.sourceToRemove)
        m_report +=
            RunReport::sourceNotRemoved(target(entry), entry.size(), entry.mode, reason, source);
    else if (entry.placed)
        appendDone(entry);
    else if (entry.measured)
        m_report +=
            RunReport::transferRefused(entry.folder.toString(), entry.size(), entry.mode, reason);
    else
        m_report += RunReport::cannotMeasure(source, entry.mode, reason);
}

Run::Outcome Run::workOnEntry(const QString& source, Entry& entry)
{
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
    entry.measured = true;
    const std::uint64_t size = entry.size();
    try {
        if (destinationInside(m_fs, m_destination.get(), *entry.anchor)) {
            m_report +=
                RunReport::destinationInsideSource(entry.folder.toString(), size, entry.mode);
            return Outcome::NextEntry;
        }
    } catch (const FsError& error) {
        // The folder stays where it is, and the line says why it could not be told.
        m_report += RunReport::transferRefused(entry.folder.toString(), size, entry.mode, error);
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

    return transfer(entry);
}

Run::Outcome Run::transfer(Entry& entry)
{
    entry.name = entry.folder.Name;
    const bool sameDrive = onSameDrive(m_fs, *entry.anchor, *m_destination);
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
        entry.placed = true;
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
    // Set before the rename: whatever happens after it, the source of a move across filesystems
    // is removed only by the removal below.
    entry.sourceToRemove = acrossFilesystems && move;
    const auto failed = [&](const FsError& error) {
        // Across filesystems a failed write of the destination ends the run; a failed read, a
        // name too long for the destination, or memory that ran out ends only this entry, as on
        // one filesystem.
        if (acrossFilesystems && error.side() != FsError::Side::Source &&
            error.code() != FsError::NameTooLong && !isOutOfMemory(error)) {
            endWithFailedWrite(entry.folder.Name, error);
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
    // A stop from here to the rename unwinds past `staged`, which removes the temporary copy.
    throwIfStopped();
    if (acrossFilesystems) {
        // Against what the copier read rather than the earlier measurement: a source that
        // changed in between is still copied whole, and its removal keeps whatever changed
        // after the copy.
        try {
            staged->checkWhole();
        } catch (const FsError& error) {
            staged.reset(); // removes the temporary copy
            endWithFailedWrite(entry.folder.Name, error);
            return Outcome::EndRun;
        }
        // On the device before the line says so: a stick pulled after a copy still holds it.
        throwIfStopped();
        try {
            staged->makeDurable();
        } catch (const FsError& error) {
            staged.reset();
            return failed(error);
        }
        throwIfStopped();
    }
    std::optional<FsError> failure;
    if (!publish(entry, *staged, failure)) {
        staged.reset();
        return failed(*failure);
    }
    // What the copy left out stays in the source, and the line says so; metadata the destination
    // did not keep is noted after the line's text.
    const CopyShortfall& shortfall = staged->shortfall();
    const QString source = entry.anchor->path();
    const QString notes = RunReport::notKeptNote(entry.mode, shortfall.metadataNotKept);
    if (failure) {
        // Whole under its real name, but the name may not survive a crash: the source stays
        // whole, and the line says why.
        const QString leftOut = RunReport::leftOutNote(entry.mode, shortfall, source);
        if (move)
            m_report += RunReport::sourceNotRemoved(target(entry), size, entry.mode, *failure,
                                                    source, leftOut + notes);
        else
            appendDone(entry, leftOut + notes + RunReport::reasonNote(*failure));
        return Outcome::NextEntry;
    }
    if (acrossFilesystems && move) {
        try {
            const SourceLeftovers left = m_fs.RemoveCopiedSource(*entry.anchor, *staged);
            // Whatever stayed keeps the source there, whatever happens to this line.
            entry.sourceToRemove = left.entries > 0;
            if (shortfall.entriesLeftOut() > 0) {
                m_report += RunReport::sourceKeepsLeftOut(
                    target(entry), size, entry.mode,
                    RunReport::leftOutReason(entry.mode, shortfall, source, left.entries), notes);
                return Outcome::NextEntry;
            }
            if (left.entries > 0) {
                m_report += RunReport::sourceChangedMeanwhile(
                    target(entry), size, entry.mode, left.entries, left.firstPath, source, notes);
                return Outcome::NextEntry;
            }
        } catch (const FsError& error) {
            m_report += RunReport::sourceNotRemoved(
                target(entry), size, entry.mode, error, source,
                RunReport::leftOutNote(entry.mode, shortfall, source) + notes);
            return Outcome::NextEntry;
        } catch (const std::bad_alloc&) {
            m_report += RunReport::sourceNotRemoved(target(entry), size, entry.mode,
                                                    outOfMemory(source), source);
            return Outcome::NextEntry;
        }
        m_freeNames.mayHaveLeft(entry.folder.Name);
    }
    appendDone(entry, RunReport::leftOutNote(entry.mode, shortfall, source) + notes);
    return Outcome::NextEntry;
}

bool Run::publish(Entry& entry, StagedCopy& copy, std::optional<FsError>& failure)
{
    for (;;) {
        skipTakenNames(entry);
        try {
            copy.publish(entry.name);
            entry.placed = true;
            nameClaimed(entry, false);
            return true;
        } catch (const FsError& error) {
            failure = error;
            if (copy.published()) {
                entry.placed = true;
                nameClaimed(entry, false);
                return true;
            }
            if (error.code() == FsError::AlreadyExists) {
                failure.reset();
                takeNextName(entry);
                continue;
            }
            return false;
        }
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
    const QString& leftName = entry.folder.Name;
    if (moved && leftName != entry.name)
        m_freeNames.mayHaveLeft(leftName);
}

void Run::appendDone(const Entry& entry, const QString& notes)
{
    m_report += entry.counter == 0
                    ? RunReport::done(target(entry), entry.size(), entry.mode, notes)
                    : RunReport::doneUnderNewName(target(entry), entry.size(), entry.mode, notes);
}

void Run::endWithFailedWrite(const QString& name, const FsError& error)
{
    m_report += RunReport::withCopiesLeftBehind(
        RunReport::failedWrite(m_window.modeText(), name, error), m_fs.takeCopiesLeftBehind());
    m_window.setSourceText(m_report);
}

} // namespace

void OrganizeFolders(RunWindow& window, const Module1& pending,
                     const FileSystemFactory& makeService, const TimeOfDaySource& now)
{
    try {
        std::unique_ptr<FileSystemService> fs;
        try {
            fs = makeService();
        } catch (const FsError& error) {
            window.setSourceText(error.describe());
            return;
        }
        Run(window, pending, *fs, now).execute();
    } catch (const std::bad_alloc&) {
        // Before the run could start (it catches its own): the window says why.
        try {
            window.setSourceText(outOfMemory(QString()).describe());
        } catch (const std::bad_alloc&) {
        }
    }
}
