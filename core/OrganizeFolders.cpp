// The organizing run.
//
// For each pending entry P, in drop order, the first step that ends the entry decides its line:
//   1. P is not a folder                       -> "not a folder"
//   2. measure P; a tree that cannot be read whole is never moved or copied
//   3. the destination is P or lies inside it  -> "destination inside the source"
//   4. P is larger than the limit              -> "too large"
//   5. pick the first free name: name, name_000, name_001, ... (name_1000 follows name_999)
//   6. transfer P to destination/name:
//      - same filesystem, move: one rename that never replaces anything; a rename the kernel
//        refuses as cross-device falls back to the copy route below
//      - same filesystem, copy: copy into a freshly claimed folder
//      - other filesystem: copy into a freshly claimed folder, check that the copy holds exactly
//        what was measured (entry count and bytes), and only then, for a move, delete the source
//        A copy to another filesystem that fails ends the whole run with the failed-write line,
//        after the partial copy (and only that) was removed; the source stays whole.
//   Whenever the chosen name turns out to be taken at the moment of claiming it, the next free
//   name is tried.
#include "OrganizeFolders.h"

#include "CheckTexts.h"
#include "FreeNames.h"
#include "PathText.h"
#include "RunMode.h"
#include "RunReport.h"
#include "SizeLimit.h"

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
    enum class Outcome { NextEntry, EndRun };

    Outcome workOn(const QString& source);
    // Copies to another filesystem and checks the copy; false when it failed (nothing left).
    bool copyAcrossAndCheck(const QString& source, const FolderHandle& folder,
                            const QString& target);
    QString baseTitle() const { return m_window.title().left(baseTitleLength); }
    void endWithFailedWrite(const QString& name);

    RunWindow& m_window;
    const Module1& m_pending;
    FileSystemService& m_fs;
    const TimeOfDaySource& m_now;
    QString m_report;
    std::optional<SizeLimit> m_limit;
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
    const QString mode = m_window.modeText();
    if (!m_fs.FolderExists(source)) {
        m_report += RunReport::notAFolder(source);
        return Outcome::NextEntry;
    }
    FolderHandle folder;
    try {
        folder = m_fs.GetFolder(source);
    } catch (const FsError& error) {
        m_report += RunReport::cannotMeasure(source, mode, error);
        return Outcome::NextEntry;
    }
    const std::uint64_t size = folder.Size();
    const QString destination = m_window.destinationText();
    if (destinationInside(m_fs, destination, source)) {
        m_report += RunReport::destinationInsideSource(folder.toString(), size, mode);
        return Outcome::NextEntry;
    }
    if (!m_limit->admits(size)) {
        m_report += RunReport::tooLarge(folder.toString(), size, mode);
        return Outcome::NextEntry;
    }

    const bool sameDrive = onSameDrive(m_fs, source, destination);
    bool copyAcross = !sameDrive;
    QString name;
    int counter = 0;
    auto takeNextName = [&] { m_freeNames.markTaken(folder.Name, counter++); };

    for (;;) {
        name = m_freeNames.firstFree(folder.Name, counter);
        const QString target = PathText::join(destination, name);
        try {
            if (copyAcross) {
                if (!copyAcrossAndCheck(source, folder, target)) {
                    endWithFailedWrite(folder.Name);
                    return Outcome::EndRun;
                }
                if (RunMode::isMove(mode)) {
                    try {
                        m_fs.DeleteFolder(source, true);
                    } catch (const FsError& error) {
                        m_report += RunReport::sourceNotRemoved(target, size, mode, error);
                        return Outcome::NextEntry;
                    }
                }
            } else if (RunMode::isMove(mode)) {
                m_fs.MoveFolder(source, target);
            } else {
                m_fs.CopyFolder(source, target);
            }
        } catch (const FsError& error) {
            if (error.code() == FsError::AlreadyExists) {
                takeNextName();
                continue;
            }
            if (error.code() == FsError::CrossDevice && !copyAcross) {
                copyAcross = true;
                continue;
            }
            m_report += RunReport::transferRefused(folder.toString(), size, mode, error);
            return Outcome::NextEntry;
        }
        m_freeNames.markTaken(folder.Name, counter);
        // A folder moved under its own name holds that name in the destination: it freed none.
        if (RunMode::isMove(mode) && PathText::lastComponent(source) != name)
            m_freeNames.mayHaveLeft(PathText::lastComponent(source));
        m_report += counter == 0 ? RunReport::done(target, size, mode)
                                 : RunReport::doneUnderNewName(target, size, mode);
        return Outcome::NextEntry;
    }
}

bool Run::copyAcrossAndCheck(const QString& source, const FolderHandle& folder,
                             const QString& target)
{
    TreeStats copied;
    try {
        copied = m_fs.CopyFolder(source, target);
    } catch (const FsError& error) {
        if (error.code() == FsError::AlreadyExists)
            throw; // the name was taken meanwhile: nothing was written, try the next one
        return false;
    }
    // The copy counts as complete only when it holds what the measurement found, by the copier's
    // own count and by measuring the copy afresh.
    bool complete = copied == folder.stats && m_fs.FolderExists(target);
    if (complete) {
        try {
            complete = m_fs.GetFolder(target).stats == folder.stats;
        } catch (const FsError&) {
            complete = false;
        }
    }
    if (!complete) {
        try {
            m_fs.DeleteFolder(target, true);
        } catch (const FsError&) {
            // The incomplete copy stays; the source is whole either way.
        }
    }
    return complete;
}

void Run::endWithFailedWrite(const QString& name)
{
    m_report += RunReport::failedWrite(m_window.modeText(), name);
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
