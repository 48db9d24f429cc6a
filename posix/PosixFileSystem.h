// The file system service over POSIX calls: byte-level names, openat-relative walks, no
// following of symbolic links inside a tree.
#pragma once

#include "FileSystemService.h"

class PosixFileSystem : public FileSystemService
{
public:
    // How many threads a tree walk may use; 0 picks min(2, cores).
    explicit PosixFileSystem(int walkThreads = 0);

    bool FolderExists(const QString& path) override;
    bool FileExists(const QString& path) override;
    FolderHandle GetFolder(const QString& path) override;
    QString GetDriveName(const QString& path) override;
    bool IsSameOrInside(const QString& inner, const QString& outer) override;
    void MoveFolder(const QString& source, const QString& destination) override;
    TreeStats CopyFolder(const QString& source, const QString& destination) override;
    void DeleteFolder(const QString& path, bool force) override;
    void DeleteFile(const QString& path) override;
    void CheckFileDeletable(const QString& path) override;
    std::unique_ptr<TextStream> CreateTextFile(const QString& path) override;
    std::unique_ptr<TextStream> CreateReplacementTextFile(const QString& path) override;
    std::unique_ptr<TextStream> OpenTextFile(const QString& path) override;

private:
    int m_walkThreads;
};

// The factory the program uses.
FileSystemFactory posixFileSystemFactory();
