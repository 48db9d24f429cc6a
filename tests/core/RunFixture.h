// What the tests of the organizing run share: a clock, and a run through the real POSIX service
// with hooks. Another filesystem for moves across filesystems comes from the kit.
#pragma once

#include "InjectingFileSystem.h"
#include "OrganizeFolders.h"

#include "FakeRunWindow.h"
#include "OtherFilesystem.h"
#include "TempTree.h"
#include "TestPaths.h"

#include <QDir>
#include <QTime>

#include <functional>
#include <memory>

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

// Names in the folder, at its top, hidden ones (a temporary copy) included.
inline QStringList namesIn(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                  QDir::NoDotAndDotDot);
}

// Two sources in `tree`: src/album (a of 10 bytes, sub/b of 3; 4 items, 13 bytes) and src/later
// (c of 2 bytes), for a run whose first entry fails and whose second shows whether it went on.
struct TwoSources
{
    QString album;
    QString later;
};
inline TwoSources makeTwoSources(TempTree& tree)
{
    const QString album = tree.dir(u"src/album"_qs);
    tree.file(u"src/album/a"_qs, 10);
    tree.file(u"src/album/sub/b"_qs, 3);
    const QString later = tree.dir(u"src/later"_qs);
    tree.file(u"src/later/c"_qs, 2);
    return {album, later};
}

// The run tests' short name for the kit's entryExists (a dangling link counts).
inline bool exists(const QString& path)
{
    return entryExists(path);
}

} // namespace RunFixture
