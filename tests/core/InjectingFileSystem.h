// The real POSIX service with hooks, so a test can make one step fail or race at an exact
// moment: a folder that cannot be measured, a name taken just before the move claims it.
#pragma once

#include "PosixFileSystem.h"

#include <functional>

class InjectingFileSystem : public PosixFileSystem
{
public:
    // Called before the real operation; may throw FsError or change the disk.
    std::function<void(const QString& path)> beforeGetFolder;
    std::function<void(const QString& source, const QString& destination)> beforeMove;
    std::function<void(const QString& source, const QString& destination)> beforeCopy;
    std::function<void(const QString& path)> beforeDelete;

    FolderHandle GetFolder(const QString& path) override
    {
        if (beforeGetFolder)
            beforeGetFolder(path);
        return PosixFileSystem::GetFolder(path);
    }
    void MoveFolder(const QString& source, const QString& destination) override
    {
        if (beforeMove)
            beforeMove(source, destination);
        PosixFileSystem::MoveFolder(source, destination);
    }
    TreeStats CopyFolder(const QString& source, const QString& destination) override
    {
        if (beforeCopy)
            beforeCopy(source, destination);
        return PosixFileSystem::CopyFolder(source, destination);
    }
    void DeleteFolder(const QString& path, bool force) override
    {
        if (beforeDelete)
            beforeDelete(path);
        PosixFileSystem::DeleteFolder(path, force);
    }
};
