// What the tests of the organizing run share: a pending list from paths, a run through the real
// POSIX service with hooks, and another filesystem for moves across filesystems.
#pragma once

#include "InjectingFileSystem.h"
#include "OrganizeFolders.h"

#include "FakeRunWindow.h"

#include <QDir>
#include <QFile>
#include <QTime>

#include <functional>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

namespace RunFixture {

// A clock that hands out the given times in turn, then keeps the last.
inline TimeOfDaySource clockOf(QList<QTime> times)
{
    auto shared = std::make_shared<QList<QTime>>(std::move(times));
    return [shared] { return shared->size() > 1 ? shared->takeFirst() : shared->first(); };
}

using Hooks = std::function<void(InjectingFileSystem&)>;

inline void run(FakeRunWindow& window, const Module1& pending, const Hooks& hooks = {},
                const TimeOfDaySource& now = clockOf({QTime(9, 5, 7), QTime(9, 6, 8)}))
{
    OrganizeFolders(
        window, pending,
        [hooks] {
            auto fs = std::make_unique<InjectingFileSystem>();
            if (hooks)
                hooks(*fs);
            return std::unique_ptr<FileSystemService>(std::move(fs));
        },
        now);
}

// True when the path names an entry (a dangling link counts).
inline bool exists(const QString& path)
{
    struct stat st;
    return lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// Another filesystem than the temporary folder's, for moves across filesystems; empty if none.
inline QString otherFilesystemBase()
{
    struct stat tmp, shm;
    if (stat(QFile::encodeName(QDir::tempPath()).constData(), &tmp) != 0 ||
        stat("/dev/shm", &shm) != 0 || tmp.st_dev == shm.st_dev || access("/dev/shm", W_OK) != 0)
        return {};
    return QStringLiteral("/dev/shm");
}

} // namespace RunFixture
