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
//   6. transfer P to destination/name, through the destination folder opened once per run, by
//      the steps below (Step), each in a function of its own.
//
// A transfer, step by step:
//
//   move, one filesystem:    Renamed ---------------------------------------------> line
//                              | refused as cross-device (two mounts of one filesystem)
//                              v
//   copy; or move to         CopiedAside -> Checked -> Durable -> Published -> NameDurable
//   another filesystem:                                                           |
//                                                      line <- SourceRemoved <----+
//
//   Renamed        one rename into the destination that never replaces anything
//   CopiedAside    the copy, under a hidden temporary name in the destination
//   Checked        other filesystem: the copy holds exactly what the copier read (its count
//                  against a fresh measurement)
//   Durable        other filesystem: the copy is on the destination's device
//   Published      the copy gets the first free name without replacing anything; a name taken
//                  by then moves on to the next free name (only that means "taken": any other
//                  failure inside the copy is a failed copy)
//   NameDurable    after Durable: that name survives a crash
//   SourceRemoved  move to another filesystem: of the source, what is still as it was copied
//
// What a failure at each step does is one table (atFailure):
//   Renamed                          ends the entry: "<path> (<size>byte) <M>できない(<reason>)"
//   CopiedAside, Durable, Published  other filesystem, the destination cannot be written: ends
//                                    the run with the failed-write line; a failed read, a name
//                                    too long, memory that ran out, or one filesystem: ends the
//                                    entry, as Renamed
//   Checked                          ends the run with the failed-write line
//   NameDurable, SourceRemoved       the copy is whole under its name and stays; the source
//                                    stays whole too, and the line gives the reason
// Whatever ends the run or the entry removes the temporary copy (and only that) first; the source
// stays whole. An entry the destination cannot hold, or that cannot be read, is left out of the
// copy and stays in the source; the line names it.
//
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

#include <array>
#include <new>
#include <optional>
#include <system_error>

namespace {

// The steps of a transfer, in the order they run (see the picture above).
enum class Step { Renamed, CopiedAside, Checked, Durable, Published, NameDurable, SourceRemoved };

// The copy route, in order; a step runs where it applies (see appliesTo).
constexpr std::array copyRoute{Step::CopiedAside, Step::Checked,     Step::Durable,
                               Step::Published,   Step::NameDurable, Step::SourceRemoved};

// What a failure at a step does.
enum class AtFailure {
    // The failed-write line, and the run ends there.
    EndRun,
    // The entry's line says it was not transferred and why; the run goes on.
    EndEntry,
    // The copy is whole under its name and stays; so does the source, and the line says why.
    KeepCopy,
};

// A system call or the system's library ran out of memory: no fault of the destination.
bool isOutOfMemory(const FsError& error)
{
    return error.sysErrno() == int(std::errc::not_enough_memory);
}

// The one table of failures: what a failure at `step` does, by where the error happened.
AtFailure atFailure(Step step, const FsError& error, bool acrossFilesystems)
{
    switch (step) {
    case Step::Renamed:
        return AtFailure::EndEntry;
    case Step::CopiedAside:
    case Step::Durable:
    case Step::Published: {
        // Across filesystems a failed write of the destination ends the run; a failed read, a
        // name too long for the destination, or memory that ran out ends only this entry, as on
        // one filesystem.
        const bool writeOfDestination = error.side() != FsError::Side::Source &&
                                        error.code() != FsError::NameTooLong &&
                                        !isOutOfMemory(error);
        return acrossFilesystems && writeOfDestination ? AtFailure::EndRun : AtFailure::EndEntry;
    }
    case Step::Checked:
        // A copy that does not read back as it was written: the destination is not to be trusted.
        return AtFailure::EndRun;
    case Step::NameDurable:
    case Step::SourceRemoved:
        return AtFailure::KeepCopy;
    }
    return AtFailure::EndRun; // every step has its row above
}

// Whether a step of the copy route runs: the check and the sync only across filesystems, the
// removal of the source only for a move (which takes the copy route only across filesystems).
bool appliesTo(Step step, bool acrossFilesystems, bool removesSource)
{
    switch (step) {
    case Step::Checked:
    case Step::Durable:
        return acrossFilesystems;
    case Step::SourceRemoved:
        return removesSource;
    case Step::Renamed:
        return false;
    case Step::CopiedAside:
    case Step::Published:
    case Step::NameDurable:
        return true;
    }
    return true; // every step has its row above
}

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
    enum class Outcome { NextEntry, EndRun };

    // What one entry is, once opened and measured.
    struct Entry
    {
        std::unique_ptr<FolderAnchor> anchor;
        FolderHandle folder;
        RunMode mode;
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

    // One entry on its way into the destination: what its steps share.
    struct Transfer
    {
        Entry& entry;
        bool acrossFilesystems;
        // From CopiedAside on; removed with the transfer unless published.
        std::unique_ptr<StagedCopy> copy;
        // Published: the copy has its name, but making that name durable failed.
        std::optional<FsError> nameNotDurable;
        // SourceRemoved: what stayed in the source.
        SourceLeftovers left;

        bool removesSource() const { return acrossFilesystems && entry.mode.moves(); }
    };

    // Entry number `number` (from 1), shown on the bar first.
    Outcome workOn(const QString& source, int number);
    Outcome workOnEntry(const QString& source, Entry& entry);
    // The line of an entry at which memory ran out, by how far it got.
    void appendOutOfMemory(const QString& source, Entry& entry);
    Outcome transfer(Entry& entry);
    // The copy route's steps in order, then the entry's line.
    Outcome copy(Transfer& transfer);
    // A failure at `step`, as the table says: the line, and whether the run goes on.
    Outcome failedAt(Step step, const FsError& error, Transfer& transfer);

    // The steps, one function each; each throws FsError when it fails.
    // Renamed; false when the rename was refused as cross-device.
    bool rename(Transfer& transfer);
    // Runs one step of the copy route, by the function below that does it.
    void take(Step step, Transfer& transfer);
    void copyAside(Transfer& transfer);
    void publish(Transfer& transfer);
    void nameDurable(const Transfer& transfer) const;
    void removeSource(Transfer& transfer);

    // The line of a transfer whose steps all went through.
    void appendTransferred(const Transfer& transfer);
    // The line of a copy that stays whole under its name, with its source, for `reason`.
    void appendCopyKept(const Transfer& transfer, const FsError& reason);
    // The first free name from the entry's counter on; the name just tried is taken.
    void skipTakenNames(Entry& entry);
    void takeNextName(Entry& entry);
    // The entry now holds its name in the destination; a move may have freed its old one.
    void nameClaimed(const Entry& entry, bool moved);
    QString target(const Entry& entry) const
    {
        return PathText::join(m_window.destinationText(), entry.name);
    }
    // The failed-write line, with the entry and the system's reason.
    void endWithFailedWrite(const Entry& entry, const FsError& error);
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
        m_report += RunReport::endedBy(outOfMemory(QString()));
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
    m_window.setTitle(RunReport::startedTitle(m_window.title(), startText));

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
        m_report += RunReport::stopped();
    }
    m_window.setProgressVisible(false);
    m_window.setSourceText(m_report);
    m_window.setTitle(
        RunReport::finishedTitle(m_window.title(), startText, timeOfDayText(m_now())));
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
    if (entry.mode.text().isEmpty())
        entry.mode = RunMode(m_window.modeText());
    const QString& mode = entry.mode.text();
    const FsError reason = outOfMemory(source);
    if (entry.placed && entry.sourceToRemove)
        m_report += RunReport::sourceNotRemoved(target(entry), entry.size(), mode, reason, source);
    else if (entry.placed)
        appendDone(entry);
    else if (entry.measured)
        m_report += RunReport::transferRefused(entry.folder.toString(), entry.size(), mode, reason);
    else
        m_report += RunReport::cannotMeasure(source, mode, reason);
}

Run::Outcome Run::workOnEntry(const QString& source, Entry& entry)
{
    entry.mode = RunMode(m_window.modeText());
    const QString& mode = entry.mode.text();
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
        m_report += RunReport::cannotMeasure(source, mode, error);
        return Outcome::NextEntry;
    }
    entry.measured = true;
    const std::uint64_t size = entry.size();
    try {
        if (destinationInside(m_fs, m_destination.get(), *entry.anchor)) {
            m_report += RunReport::destinationInsideSource(entry.folder.toString(), size, mode);
            return Outcome::NextEntry;
        }
    } catch (const FsError& error) {
        // The folder stays where it is, and the line says why it could not be told.
        m_report += RunReport::transferRefused(entry.folder.toString(), size, mode, error);
        return Outcome::NextEntry;
    }
    if (!m_limit->admits(size)) {
        m_report += RunReport::tooLarge(entry.folder.toString(), size, mode);
        return Outcome::NextEntry;
    }
    if (!m_destination) {
        m_report +=
            RunReport::transferRefused(entry.folder.toString(), size, mode, *m_destinationError);
        return Outcome::NextEntry;
    }

    return transfer(entry);
}

Run::Outcome Run::transfer(Entry& entry)
{
    entry.name = entry.folder.Name;
    const bool sameDrive = onSameDrive(m_fs, *entry.anchor, *m_destination);
    Transfer transfer{entry, !sameDrive, {}, {}, {}};
    if (sameDrive && entry.mode.moves()) {
        try {
            if (rename(transfer)) {
                appendDone(entry);
                return Outcome::NextEntry;
            }
        } catch (const FsError& error) {
            return failedAt(Step::Renamed, error, transfer);
        }
        // Refused as cross-device (a bind mount, say): the copy route across filesystems.
        transfer.acrossFilesystems = true;
    }
    return copy(transfer);
}

Run::Outcome Run::copy(Transfer& transfer)
{
    // Set before the rename: whatever happens after it, the source of a move across filesystems
    // is removed only by its own step.
    transfer.entry.sourceToRemove = transfer.removesSource();
    for (const Step step : copyRoute) {
        if (!appliesTo(step, transfer.acrossFilesystems, transfer.removesSource()))
            continue;
        try {
            take(step, transfer);
        } catch (const FsError& error) {
            return failedAt(step, error, transfer);
        }
        // Up to the rename a stop unwinds past the copy, which removes it.
        if (step < Step::Published)
            throwIfStopped();
    }
    appendTransferred(transfer);
    return Outcome::NextEntry;
}

Run::Outcome Run::failedAt(Step step, const FsError& error, Transfer& transfer)
{
    const Entry& entry = transfer.entry;
    switch (atFailure(step, error, transfer.acrossFilesystems)) {
    case AtFailure::EndRun:
        transfer.copy.reset(); // removes the temporary copy
        endWithFailedWrite(entry, error);
        return Outcome::EndRun;
    case AtFailure::EndEntry: {
        transfer.copy.reset();
        // A refused rename made no copy that could be left behind.
        const std::vector<FsError> leftBehind =
            step == Step::Renamed ? std::vector<FsError>() : m_fs.takeCopiesLeftBehind();
        m_report += RunReport::withCopiesLeftBehind(
            RunReport::transferRefused(entry.folder.toString(), entry.size(), entry.mode.text(),
                                       error),
            leftBehind);
        return Outcome::NextEntry;
    }
    case AtFailure::KeepCopy:
        appendCopyKept(transfer, error);
        return Outcome::NextEntry;
    }
    return Outcome::EndRun; // every consequence has its case above
}

bool Run::rename(Transfer& transfer)
{
    Entry& entry = transfer.entry;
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
                return false;
            throw;
        }
        entry.placed = true;
        m_window.setEntryProgress(entry.size(), entry.size());
        nameClaimed(entry, true);
        return true;
    }
}

void Run::take(Step step, Transfer& transfer)
{
    switch (step) {
    case Step::Renamed:
        // A route of its own: see transfer().
        break;
    case Step::CopiedAside:
        copyAside(transfer);
        break;
    case Step::Checked:
        // Against what the copier read rather than the earlier measurement: a source that
        // changed in between is still copied whole, and its removal keeps whatever changed
        // after the copy.
        transfer.copy->checkWhole();
        break;
    case Step::Durable:
        // On the device before the line says so: a stick pulled after a copy still holds it.
        transfer.copy->makeDurable();
        break;
    case Step::Published:
        publish(transfer);
        break;
    case Step::NameDurable:
        nameDurable(transfer);
        break;
    case Step::SourceRemoved:
        removeSource(transfer);
        break;
    }
}

void Run::copyAside(Transfer& transfer)
{
    const std::uint64_t size = transfer.entry.size();
    m_fs.setByteProgress(
        [this, size](std::uint64_t done) { m_window.setEntryProgress(done, size); });
    const auto stopProgress = qScopeGuard([this] { m_fs.setByteProgress({}); });
    transfer.copy =
        m_fs.CopyFolderAside(*transfer.entry.anchor, *m_destination, transfer.removesSource());
}

void Run::publish(Transfer& transfer)
{
    Entry& entry = transfer.entry;
    StagedCopy& copy = *transfer.copy;
    for (;;) {
        skipTakenNames(entry);
        try {
            copy.publish(entry.name);
        } catch (const FsError& error) {
            if (copy.published()) {
                // The rename went through: the copy is the user's folder under that name.
                transfer.nameNotDurable = error;
            } else if (error.code() == FsError::AlreadyExists) {
                takeNextName(entry);
                continue;
            } else {
                throw;
            }
        }
        entry.placed = true;
        nameClaimed(entry, false);
        return;
    }
}

void Run::nameDurable(const Transfer& transfer) const
{
    // The rename and the sync of its folder are one call of the copy; what failed of the sync
    // is told here, after the name was claimed.
    if (transfer.nameNotDurable)
        throw *transfer.nameNotDurable;
}

void Run::removeSource(Transfer& transfer)
{
    transfer.left = m_fs.RemoveCopiedSource(*transfer.entry.anchor, *transfer.copy);
    // Whatever stayed keeps the source there, whatever happens to this line.
    transfer.entry.sourceToRemove = transfer.left.entries > 0;
}

void Run::appendTransferred(const Transfer& transfer)
{
    const Entry& entry = transfer.entry;
    const QString& mode = entry.mode.text();
    const QString& source = entry.anchor->path();
    // What the copy left out stays in the source, and the line says so; metadata the destination
    // did not keep is noted after the line's text.
    const CopyShortfall& shortfall = transfer.copy->shortfall();
    const QString notes = RunReport::notKeptNote(mode, shortfall.metadataNotKept);
    if (transfer.removesSource()) {
        const SourceLeftovers& left = transfer.left;
        if (shortfall.entriesLeftOut() > 0) {
            m_report += RunReport::sourceKeepsLeftOut(
                target(entry), entry.size(), mode,
                RunReport::leftOutReason(mode, shortfall, source, left.entries), notes);
            return;
        }
        if (left.entries > 0) {
            m_report += RunReport::sourceChangedMeanwhile(
                target(entry), entry.size(), mode, left.entries, left.firstPath, source, notes);
            return;
        }
        m_freeNames.mayHaveLeft(entry.folder.Name);
    }
    appendDone(entry, RunReport::leftOutNote(mode, shortfall, source) + notes);
}

void Run::appendCopyKept(const Transfer& transfer, const FsError& reason)
{
    const Entry& entry = transfer.entry;
    const QString& mode = entry.mode.text();
    const QString& source = entry.anchor->path();
    const CopyShortfall& shortfall = transfer.copy->shortfall();
    const QString notes = RunReport::leftOutNote(mode, shortfall, source) +
                          RunReport::notKeptNote(mode, shortfall.metadataNotKept);
    if (entry.mode.moves())
        m_report +=
            RunReport::sourceNotRemoved(target(entry), entry.size(), mode, reason, source, notes);
    else
        appendDone(entry, notes + RunReport::reasonNote(reason));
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
    const QString& mode = entry.mode.text();
    m_report += entry.counter == 0
                    ? RunReport::done(target(entry), entry.size(), mode, notes)
                    : RunReport::doneUnderNewName(target(entry), entry.size(), mode, notes);
}

void Run::endWithFailedWrite(const Entry& entry, const FsError& error)
{
    m_report += RunReport::withCopiesLeftBehind(
        RunReport::failedWrite(entry.mode.text(), entry.folder.Name, error),
        m_fs.takeCopiesLeftBehind());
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
