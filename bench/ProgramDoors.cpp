// Each helper opens what the run opens and calls the door the run calls, so a figure never times
// a route the program does not take.
#include "ProgramDoors.h"

#include "StagedCopy.h"
#include "service/PosixFileSystem.h"

#include <QString>

#include <stdexcept>
#include <utility>

using posix::PosixFileSystem;

namespace {

QString qpath(const std::string& path)
{
    // The size is passed along, so the conversion need not search for a terminating zero.
    return QString::fromLocal8Bit(path.data(), static_cast<qsizetype>(path.size()));
}

// Runs the work, turning the service's failure into the benchmark's, with what was tried.
template <typename Work> auto asBenchFailure(const char* what, Work work)
{
    // Only FsError is translated; any other exception passes through unchanged. The result of the
    // work is handed back by value, which lets callers return an owning pointer through here.
    try {
        return work();
    } catch (const FsError& error) {
        throw std::runtime_error(std::string(what) +
                                 " failed: " + error.describe().toLocal8Bit().toStdString());
    }
}

} // namespace

std::unique_ptr<FolderAnchor> openSource(PosixFileSystem& fs, const std::string& path)
{
    return asBenchFailure("OpenFolder", [&] { return fs.OpenFolder(qpath(path), false); });
}

std::unique_ptr<FolderAnchor> openDestination(PosixFileSystem& fs, const std::string& path)
{
    return asBenchFailure("OpenFolder", [&] { return fs.OpenFolder(qpath(path), true); });
}

TreeStats measureFolder(PosixFileSystem& fs, const std::string& path)
{
    // Opened anew on every call, so a time taken around this function includes the opening. A
    // failure to open is reported as OpenFolder, not GetFolder.
    const std::unique_ptr<FolderAnchor> folder = openSource(fs, path);
    return asBenchFailure("GetFolder", [&] { return fs.GetFolder(*folder).stats; });
}

void moveFolder(PosixFileSystem& fs, const std::string& source, const FolderAnchor& destination,
                const std::string& name)
{
    // The source is opened here on each call, while the destination comes already open from the
    // caller, who can use it for many moves.
    const std::unique_ptr<FolderAnchor> folder = openSource(fs, source);
    asBenchFailure("MoveFolder", [&] {
        fs.MoveFolder(*folder, destination, qpath(name));
        return 0;
    });
}

TreeStats copyFolder(PosixFileSystem& fs, const std::string& source, const std::string& destination,
                     const std::string& name)
{
    const std::unique_ptr<FolderAnchor> from = openSource(fs, source);
    const std::unique_ptr<FolderAnchor> into = openDestination(fs, destination);
    return asBenchFailure("CopyFolderAside", [&] {
        const std::unique_ptr<StagedCopy> copy = fs.CopyFolderAside(*from, *into, false);
        // The copy gets its final name only here; if copying throws, this line is never reached.
        copy->publish(qpath(name));
        return copy->copied();
    });
}

// Keeps the opened source and the published copy together, because removeSource needs both. The
// source is opened in the initialiser list, before the body copies from it.
CopiedForMove::CopiedForMove(PosixFileSystem& fs, const std::string& source,
                             const std::string& destination, const std::string& name)
    : m_fs(fs), m_source(openSource(fs, source))
{
    // Needed only until the copy is published, so it is released when the constructor ends.
    const std::unique_ptr<FolderAnchor> into = openDestination(fs, destination);
    m_copy = asBenchFailure("CopyFolderAside", [&] {
        std::unique_ptr<StagedCopy> copy = fs.CopyFolderAside(*m_source, *into, true);
        copy->publish(qpath(name));
        return copy;
    });
}

// Defined here because the header only declares StagedCopy, and destroying its unique_ptr needs
// the complete type.
CopiedForMove::~CopiedForMove() = default;

void CopiedForMove::removeSource()
{
    const SourceLeftovers left = asBenchFailure(
        "RemoveCopiedSource", [&] { return m_fs.RemoveCopiedSource(*m_source, *m_copy); });
    // Entries that stayed come back as a count rather than an exception, so a partial removal is
    // turned into a failure here, naming the first one.
    if (left.entries > 0)
        throw std::runtime_error("RemoveCopiedSource left " + std::to_string(left.entries) +
                                 " entries, first " + left.firstPath.toLocal8Bit().toStdString());
}
