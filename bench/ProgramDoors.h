// The program's own doors into its file system service, as the run goes through them: a folder
// opened once and then measured, renamed, copied aside and published, or removed after a copy
// by what the copy read. The benchmark times these and nothing the program does not call.
// Failures are thrown as std::runtime_error carrying the service's words.
#pragma once

#include "FileSystemService.h"

#include <memory>
#include <string>

namespace posix {
class PosixFileSystem;
}
class StagedCopy;

// Opens the folder at path; a source's last link is not followed, a destination's is.
std::unique_ptr<FolderAnchor> openSource(posix::PosixFileSystem& fs, const std::string& path);
std::unique_ptr<FolderAnchor> openDestination(posix::PosixFileSystem& fs, const std::string& path);

// Opens and measures the folder at path.
TreeStats measureFolder(posix::PosixFileSystem& fs, const std::string& path);

// Renames the folder at source to `name` in the opened destination.
void moveFolder(posix::PosixFileSystem& fs, const std::string& source,
                const FolderAnchor& destination, const std::string& name);

// Copies the folder at source aside into the folder at destination and publishes it as `name`;
// returns what the copier counted.
TreeStats copyFolder(posix::PosixFileSystem& fs, const std::string& source,
                     const std::string& destination, const std::string& name);

// A copy of a source made for a move, published, whose source may then be removed by what the
// copy read: the step of a move across filesystems after its checks.
class CopiedForMove
{
public:
    CopiedForMove(posix::PosixFileSystem& fs, const std::string& source,
                  const std::string& destination, const std::string& name);
    ~CopiedForMove();
    // Removes the source; throws when an entry stayed.
    void removeSource();

private:
    posix::PosixFileSystem& m_fs;
    std::unique_ptr<FolderAnchor> m_source;
    std::unique_ptr<StagedCopy> m_copy;
};
