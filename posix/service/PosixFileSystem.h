// posix/service: the service's door (FileSystemService over POSIX), the folders a run opened, and
// the hidden copy of a move with its clean-up; everything below is reached from here.
//
// The file system service over POSIX calls: byte-level names, folder work through opened
// folders and openat-relative walks, no following of symbolic links inside a tree.
#pragma once

#include "FileSystemService.h"
#include "walk/WalkParallelism.h"

namespace posix {

class PosixFolderAnchor;

class PosixFileSystem : public FileSystemService
{
public:
    // How many threads a tree walk, copy or removal may use; 0 lets WalkParallelism choose for
    // each folder's storage.
    explicit PosixFileSystem(int walkThreads = 0);

    // The threads a walk or copy of the tree at path would use.
    int walkThreadsFor(const QString& path);

    void setByteProgress(ByteProgress progress) override;
    void setStopToken(std::stop_token stop) override;
    bool FolderExists(const QString& path) override;
    bool FolderExistsIn(const FolderAnchor& folder, const QString& name) override;
    bool IsSymbolicLink(const QString& path) override;
    bool FileExists(const QString& path) override;
    std::unique_ptr<FolderAnchor> OpenFolder(const QString& path, bool followLastLink) override;
    FolderHandle GetFolder(const FolderAnchor& folder) override;
    bool IsSameFilesystem(const FolderAnchor& one, const FolderAnchor& other) override;
    bool IsSameOrInside(const FolderAnchor& inner, const FolderAnchor& outer) override;
    void MoveFolder(const FolderAnchor& source, const FolderAnchor& destination,
                    const QString& name) override;
    std::unique_ptr<StagedCopy> CopyFolderAside(const FolderAnchor& source,
                                                const FolderAnchor& destination,
                                                bool forMove) override;
    std::vector<FsError> takeCopiesLeftBehind() override;
    void RemoveLeftoverCopies(const FolderAnchor& destination, const QStringList& keep) override;
    void CheckFileDeletable(const QString& path) override;
    std::unique_ptr<TextStream> CreateTextFile(const QString& path) override;
    std::unique_ptr<TextStream> CreateReplacementTextFile(const QString& path) override;
    std::unique_ptr<TextStream> OpenTextFile(const QString& path) override;

private:
    int threadsAt(const PosixFolderAnchor& folder);

    int m_walkThreads;
    WalkParallelism m_parallelism;
    ByteProgress m_progress;
    std::stop_token m_stop;
    // Filled by the staged copies this service made, which may outlive a call.
    std::shared_ptr<std::vector<FsError>> m_copiesLeftBehind =
        std::make_shared<std::vector<FsError>>();
};

// The factory the program uses.
FileSystemFactory posixFileSystemFactory();

} // namespace posix
