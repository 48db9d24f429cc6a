// The real POSIX service with hooks, so a test can make one step fail or race at an exact
// moment: a folder that cannot be measured, a name taken just before the move claims it, a
// source changed between its copy and its removal. Each hook sees the operation by the paths its
// anchors were opened by.
#pragma once

#include "PathText.h"
#include "StagedCopy.h"
#include "service/PosixFileSystem.h"

#include <functional>

class InjectingFileSystem : public posix::PosixFileSystem
{
public:
    // Called before the real operation; may throw FsError or change the disk.
    std::function<void(const QString& path)> beforeGetFolder;
    std::function<void(const QString& source, const QString& destination)> beforeMove;
    std::function<void(const QString& source, const QString& destination)> beforeCopy;
    std::function<void(const QString& path)> beforeDelete;
    // Called when a copy made aside is about to get its real name (after its checks and sync).
    std::function<void(const QString& name)> beforePublish;
    // Called when a copy made aside (hidden in the destination) is about to be checked.
    std::function<void(const QString& destination)> beforeCheck;
    // Called before the run asks whether the folder `inner` lies inside another.
    std::function<void(const QString& inner)> beforeInsideCheck;

    FolderHandle GetFolder(const FolderAnchor& folder) override
    {
        if (beforeGetFolder)
            beforeGetFolder(folder.path());
        return PosixFileSystem::GetFolder(folder);
    }
    bool IsSameOrInside(const FolderAnchor& inner, const FolderAnchor& outer) override
    {
        if (beforeInsideCheck)
            beforeInsideCheck(inner.path());
        return PosixFileSystem::IsSameOrInside(inner, outer);
    }
    void MoveFolder(const FolderAnchor& source, const FolderAnchor& destination,
                    const QString& name) override
    {
        if (beforeMove)
            beforeMove(source.path(), PathText::join(destination.path(), name));
        PosixFileSystem::MoveFolder(source, destination, name);
    }
    std::unique_ptr<StagedCopy> CopyFolderAside(const FolderAnchor& source,
                                                const FolderAnchor& destination,
                                                bool forMove) override
    {
        if (beforeCopy)
            beforeCopy(source.path(), destination.path());
        auto copy = PosixFileSystem::CopyFolderAside(source, destination, forMove);
        if (!beforePublish && !beforeCheck)
            return copy;
        return std::make_unique<HookedCopy>(std::move(copy), beforePublish, beforeCheck,
                                            destination.path());
    }
    SourceLeftovers RemoveCopiedSource(const FolderAnchor& source, StagedCopy& copy) override
    {
        if (beforeDelete)
            beforeDelete(source.path());
        return PosixFileSystem::RemoveCopiedSource(source, copy);
    }

private:
    // A staged copy whose checkWhole() and publish() run their hooks first.
    struct HookedCopy : StagedCopy
    {
        HookedCopy(std::unique_ptr<StagedCopy> copy, std::function<void(const QString&)> publish,
                   std::function<void(const QString&)> check, QString destination)
            : inner(std::move(copy)), beforePublish(std::move(publish)),
              beforeCheck(std::move(check)), destination(std::move(destination))
        {
        }
        const TreeStats& copied() const override { return inner->copied(); }
        const CopyShortfall& shortfall() const override { return inner->shortfall(); }
        TreeStats measure() override { return inner->measure(); }
        void checkWhole() override
        {
            if (beforeCheck)
                beforeCheck(destination);
            inner->checkWhole();
        }
        void makeDurable() override { inner->makeDurable(); }
        void publish(const QString& name) override
        {
            if (beforePublish)
                beforePublish(name);
            inner->publish(name);
        }
        bool published() const override { return inner->published(); }
        SourceLeftovers removeSource(const FolderAnchor& source) override
        {
            return inner->removeSource(source);
        }
        std::unique_ptr<StagedCopy> inner;
        std::function<void(const QString&)> beforePublish;
        std::function<void(const QString&)> beforeCheck;
        QString destination;
    };
};
