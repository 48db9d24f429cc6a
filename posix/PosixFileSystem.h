// The file system service over POSIX calls: byte-level names, openat-relative walks, no
// following of symbolic links inside a tree.
#pragma once

#include "FileSystemService.h"
#include "MountTable.h"
#include "WalkParallelism.h"

#include <sys/stat.h>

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
    bool FolderExists(const QString& path) override;
    bool IsSymbolicLink(const QString& path) override;
    bool FileExists(const QString& path) override;
    FolderHandle GetFolder(const QString& path) override;
    QString GetDriveName(const QString& path) override;
    bool IsSameOrInside(const QString& inner, const QString& outer) override;
    void MoveFolder(const QString& source, const QString& destination) override;
    TreeStats CopyFolder(const QString& source, const QString& destination) override;
    void DeleteFolder(const QString& path, bool force) override;
    std::unique_ptr<FolderAnchor> OpenFolder(const QString& path, bool followLastLink) override;
    FolderHandle GetFolder(const FolderAnchor& folder) override;
    void MoveFolder(const FolderAnchor& source, const FolderAnchor& destination,
                    const QString& name) override;
    std::unique_ptr<StagedCopy> CopyFolderAside(const FolderAnchor& source,
                                                const FolderAnchor& destination,
                                                bool forMove) override;
    SourceLeftovers RemoveCopiedSource(const FolderAnchor& source, StagedCopy& copy) override;
    std::vector<FsError> takeCopiesLeftBehind() override;
    void DeleteFile(const QString& path) override;
    void CheckFileDeletable(const QString& path) override;
    std::unique_ptr<TextStream> CreateTextFile(const QString& path) override;
    std::unique_ptr<TextStream> CreateReplacementTextFile(const QString& path) override;
    std::unique_ptr<TextStream> OpenTextFile(const QString& path) override;

private:
    // As walkThreadsFor, for a folder already looked at (folder: its stat) or opened.
    int threadsToWalk(const QString& path, const struct stat& folder);
    int threadsAt(const PosixFolderAnchor& folder);
    // Throws what a refused rename means for the run: AlreadyExists, CrossDevice, or the error.
    [[noreturn]] void throwForRename(int sysErrno, const QString& source,
                                     const QString& destination, const QString& parent);

    int m_walkThreads;
    WalkParallelism m_parallelism;
    MountTable m_mounts;
    ByteProgress m_progress;
    // Filled by the staged copies this service made, which may outlive a call.
    std::shared_ptr<std::vector<FsError>> m_copiesLeftBehind =
        std::make_shared<std::vector<FsError>>();
};

// The factory the program uses.
FileSystemFactory posixFileSystemFactory();
