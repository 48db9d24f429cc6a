// The one tree walk under measuring, copying and removing, where it is hardest: a chain of
// 10,000 folders (100,000 on request) moved across filesystems within a memory bound and a
// descriptor limit, a deep tree with a folder beside every level, which makes the walk close
// and reopen descriptors on the way back up, a wide and deep tree moved at ordinary limits of
// open descriptors, and trees whose listing leaves every entry's type open, so that the walk
// must learn each by a stat.
#include "ByteTree.h"
#include "ChildProcess.h"
#include "FaultSetup.h"
#include "MountNamespace.h"
#include "OtherFilesystem.h"
#include "StagedCopy.h"
#include "TempTree.h"
#include "TestPaths.h"
#include "TreeSnapshot.h"
#include "service/PosixFileSystem.h"
#include "sys/DescriptorLimit.h"
#include "sys/UniqueFd.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <dirent.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using posix::PosixFileSystem;
using posix::UniqueFd;

namespace {

// AddressSanitizer's shadow memory and quarantine multiply what a process holds: the memory
// bound is only checked in a build without it.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool memoryIsOurs = false;
#else
constexpr bool memoryIsOurs = true;
#endif

// Builds below root a spine `levels` folders deep ("s/s/s..."), with beside each spine folder a
// folder holding one small file, so that every level has two subfolders to walk.
bool makeBranchingSpine(const QByteArray& root, int levels)
{
    UniqueFd at(::open(root.constData(), O_RDONLY | O_DIRECTORY));
    for (int i = 0; i < levels && at.valid(); ++i) {
        if (::mkdirat(at.get(), "side", 0755) < 0 || ::mkdirat(at.get(), "s", 0755) < 0)
            return false;
        UniqueFd side(::openat(at.get(), "side", O_RDONLY | O_DIRECTORY));
        const int file = ::openat(side.get(), "f", O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (file < 0)
            return false;
        const QByteArray content = QByteArray::number(i);
        const bool written = ::write(file, content.constData(), size_t(content.size())) > 0;
        ::close(file);
        if (!written)
            return false;
        at = UniqueFd(::openat(at.get(), "s", O_RDONLY | O_DIRECTORY));
    }
    return at.valid();
}

// Builds below root `chains` side-by-side chains of `levels` folders each, with `files` small
// files in every folder: the shape of a node_modules folder, which has every walk thread deep
// in a chain of its own at once.
bool makeSideBySideChains(const QByteArray& root, int chains, int levels, int files)
{
    for (int c = 0; c < chains; ++c) {
        UniqueFd at(::open(root.constData(), O_RDONLY | O_DIRECTORY));
        QByteArray name = "chain" + QByteArray::number(c);
        for (int level = 0; level < levels && at.valid(); ++level) {
            if (::mkdirat(at.get(), name.constData(), 0755) < 0)
                return false;
            at = UniqueFd(::openat(at.get(), name.constData(), O_RDONLY | O_DIRECTORY));
            for (int f = 0; f < files && at.valid(); ++f) {
                const QByteArray fileName = "f" + QByteArray::number(f);
                const int fd =
                    ::openat(at.get(), fileName.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
                if (fd < 0 || ::write(fd, fileName.constData(), size_t(fileName.size())) < 0) {
                    if (fd >= 0)
                        ::close(fd);
                    return false;
                }
                ::close(fd);
            }
            name = "d";
        }
        if (!at.valid())
            return false;
    }
    return true;
}

// What each walk of a move across filesystems saw, or the failure that stopped it.
struct MoveOutcome
{
    TreeStats measured;
    TreeStats copied;
    TreeStats copyMeasured; // only with checkedCopy
    SourceLeftovers left;
    std::optional<FsError> failure;
};

// Moves the folder `source` into the folder `into` as `name`, as the program moves a folder to
// another filesystem: measured, copied aside, named, and the source removed by what was copied.
// With checkedCopy, a first copy aside is dropped unnamed, and the copy is measured and synced
// before it is named.
MoveOutcome moveAcross(const QByteArray& source, const QByteArray& into, const QString& name,
                       int threads, bool checkedCopy)
{
    MoveOutcome outcome;
    try {
        PosixFileSystem fs(threads);
        const auto from = fs.OpenFolder(QFile::decodeName(source), false);
        const auto destination = fs.OpenFolder(QFile::decodeName(into), true);
        outcome.measured = fs.GetFolder(*from).stats;
        if (checkedCopy)
            fs.CopyFolderAside(*from, *destination, false).reset();
        const auto staged = fs.CopyFolderAside(*from, *destination, true);
        outcome.copied = staged->copied();
        if (checkedCopy) {
            outcome.copyMeasured = staged->measure();
            staged->makeDurable();
        }
        staged->publish(name);
        outcome.left = fs.RemoveCopiedSource(*from, *staged);
    } catch (const FsError& e) {
        outcome.failure = e;
    }
    return outcome;
}

// An ext4 made without the filetype feature, mounted from an image file for one scope: its
// listings give DT_UNKNOWN for every entry, as some network and FUSE filesystems do.
class ListingWithoutTypes
{
public:
    ListingWithoutTypes(const QString& image, const QByteArray& mountPoint)
        : m_mountPoint(mountPoint)
    {
        if (QStandardPaths::findExecutable(QStringLiteral("mkfs.ext4")).isEmpty()) {
            m_error = QStringLiteral("mkfs.ext4 is missing (e2fsprogs)");
            return;
        }
        if (!run(QStringLiteral("mkfs.ext4"),
                 {QStringLiteral("-q"), QStringLiteral("-F"), QStringLiteral("-O"),
                  QStringLiteral("^filetype"), image, QStringLiteral("32M")}))
            return;
        // A child in this process's private mount namespace: the mount is seen here only.
        m_mounted = run(QStringLiteral("mount"), {QStringLiteral("-o"), QStringLiteral("loop"),
                                                  image, QFile::decodeName(mountPoint)});
    }
    ~ListingWithoutTypes()
    {
        if (m_mounted)
            ::umount2(m_mountPoint.constData(), MNT_DETACH);
    }
    ListingWithoutTypes(const ListingWithoutTypes&) = delete;
    ListingWithoutTypes& operator=(const ListingWithoutTypes&) = delete;

    bool ok() const { return m_mounted; }
    const QString& error() const { return m_error; }

private:
    bool run(const QString& program, const QStringList& arguments)
    {
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(program, arguments);
        if (process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit &&
            process.exitCode() == 0)
            return true;
        m_error = program + QStringLiteral(" failed (no loop devices here?): ") +
                  QString::fromLocal8Bit(process.readAll()).trimmed();
        return false;
    }

    QByteArray m_mountPoint;
    bool m_mounted = false;
    QString m_error;
};

// The type the listing of `folder` gives its entry `name`.
int listedType(const QByteArray& folder, const QByteArray& name)
{
    DIR* listing = ::opendir(folder.constData());
    int type = -1;
    while (const dirent* entry = listing ? ::readdir(listing) : nullptr) {
        if (name == entry->d_name)
            type = entry->d_type;
    }
    if (listing)
        ::closedir(listing);
    return type;
}

} // namespace

class TreeWalkTest : public QObject
{
    Q_OBJECT

private slots:
    void deepChainIsMovedWithinTheMemoryBound_data()
    {
        QTest::addColumn<int>("threads");
        QTest::addColumn<int>("levels");
        QTest::addColumn<QByteArray>("name");
        // 10,000 levels of "deep/" are far longer than PATH_MAX and far more than the 64
        // descriptors the move may open, and a path or a record per level kept for the whole
        // walk would pass the memory bound. Each call at depth n costs the kernel time in n
        // here, so a chain's time grows with the square of its depth: 100,000 levels take
        // minutes and run where asked (KUMONERI_LONG_TESTS=1, as the CI does).
        QTest::newRow("10,000 levels, one thread") << 1 << 10000 << QByteArray("deep");
        QTest::newRow("10,000 levels, two threads") << 2 << 10000 << QByteArray("deep");
        QTest::newRow("100,000 levels, one thread") << 1 << 100000 << QByteArray("d");
        QTest::newRow("100,000 levels, two threads") << 2 << 100000 << QByteArray("d");
    }

    void deepChainIsMovedWithinTheMemoryBound()
    {
        QFETCH(int, threads);
        QFETCH(int, levels);
        QFETCH(QByteArray, name);
        if (levels > 10000 && qEnvironmentVariableIntValue("KUMONERI_LONG_TESTS") == 0)
            QSKIP("a chain of 100,000 folders takes minutes to move here; "
                  "KUMONERI_LONG_TESTS=1 runs it");
        // Given a chain of folders with a file at the bottom, and a destination on another
        // filesystem (both in memory: on a disk, making and removing the chain alone takes
        // most of a minute)
        const QString otherBase = otherFilesystemBase();
        SKIP_WITHOUT_OTHER_FILESYSTEM(otherBase);
        TempTree destinationHomeFolder;
        const ScopedMount destinationHome =
            ScopedMount::tmpfs(QFile::encodeName(destinationHomeFolder.root()), "size=512m");
        if (!destinationHome.ok())
            QSKIP(qPrintable(destinationHome.error()));
        TempTree home(otherBase);
        const QByteArray source = bytesOf(home.path(QStringLiteral("chain")));
        const QByteArray destination = bytesOf(destinationHomeFolder.root());
        QVERIFY(::mkdir(source.constData(), 0755) == 0);
        const RemoveTreesOnExit cleanup({source, destination + "/chain"});
        const QByteArray below = makeDeepChain(source, name, levels, "at the bottom\n");
        QVERIFY2(!below.isEmpty(), "could not build the deep chain");

        // When a child process that may open no more than 64 descriptors measures it, copies it
        // aside, checks and syncs the copy, names it, and removes the source by what was
        // copied, as a move across filesystems does
        const ChildResult outcome = runInChild([&]() -> QByteArray {
            const struct rlimit few
            {
                64, 64
            };
            if (::setrlimit(RLIMIT_NOFILE, &few) < 0)
                throw ChildSkip(QStringLiteral("cannot lower the descriptor limit"));
            PosixFileSystem fs(threads);
            const TreeStats expected{14, 1, std::uint64_t(levels)};
            const auto from = fs.OpenFolder(QFile::decodeName(source), false);
            const auto into = fs.OpenFolder(QFile::decodeName(destination), true);
            if (fs.GetFolder(*from).stats != expected)
                return "measured wrong";
            auto copy = fs.CopyFolderAside(*from, *into, true);
            if (copy->copied() != expected || copy->measure() != expected)
                return "copied wrong";
            copy->makeDurable();
            copy->publish(QStringLiteral("chain"));
            if (fs.RemoveCopiedSource(*from, *copy).entries != 0)
                return "source not removed";
            struct rusage usage;
            ::getrusage(RUSAGE_SELF, &usage);
            return "moved " + QByteArray::number(qint64(usage.ru_maxrss));
        });

        // Then the chain is whole at the destination, gone from the source, and the child's
        // memory stayed within 64 MiB at its peak
        VERIFY_CHILD(outcome);
        QVERIFY2(outcome.output.startsWith("moved "), outcome.output.constData());
        const qint64 peakKiB = outcome.output.mid(6).toLongLong();
        qInfo("peak resident memory of the move: %lld KiB", peakKiB);
        if (memoryIsOurs)
            QVERIFY2(peakKiB <= 64 * 1024, outcome.output.constData());
        QCOMPARE(readBelow(destination + "/chain", below + "/bottom.txt"),
                 QByteArray("at the bottom\n"));
        QVERIFY(!entryExists(source));
    }

    void branchingDeepTreeWithFewDescriptors_data()
    {
        QTest::addColumn<int>("threads");
        QTest::newRow("one thread") << 1;
        QTest::newRow("four threads") << 4;
    }

    void branchingDeepTreeWithFewDescriptors()
    {
        QFETCH(int, threads);
        // Given 300 levels with a second folder beside each, and a limit of 128 descriptors
        TempTree home;
        const QByteArray root = bytesOf(home.root());
        const QByteArray source = root + "/src";
        const QByteArray copy = root + "/copy";
        QVERIFY(::mkdir(source.constData(), 0755) == 0);
        const RemoveTreesOnExit cleanup({source, copy});
        QVERIFY(makeBranchingSpine(source, 300));
        const TreeSnapshot before = TreeSnapshot::take(source);
        QVERIFY2(before.ok(), qPrintable(before.error()));

        // When it is measured, copied and removed, as a move across filesystems does
        MoveOutcome moved;
        {
            const ScopedDescriptorLimit limit(128);
            QVERIFY(limit.ok());
            moved = moveAcross(source, root, QStringLiteral("copy"), threads, false);
        }

        // Then each walk saw all of it, and the copy is faithful
        QVERIFY2(!moved.failure, qPrintable(moved.failure ? moved.failure->describe() : QString()));
        const TreeStats expected{before.stats()};
        QCOMPARE(moved.measured, expected);
        QCOMPARE(moved.copied, expected);
        QCOMPARE(moved.left.entries, std::uint64_t(0));
        const QString difference = before.differenceFrom(TreeSnapshot::take(copy));
        QVERIFY2(difference.isEmpty(), qPrintable(difference));
        QVERIFY(!entryExists(source));
    }
    void softDescriptorLimitIsRaisedToTheHardOne()
    {
        // Given a process started with a soft limit of 64 descriptors below its hard limit
        const ChildResult outcome = runInChild([]() -> QByteArray {
            struct rlimit limit;
            ::getrlimit(RLIMIT_NOFILE, &limit);
            if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max <= 64)
                throw ChildSkip(QStringLiteral("the hard limit is 64 or less here"));
            limit.rlim_cur = 64;
            if (::setrlimit(RLIMIT_NOFILE, &limit) < 0)
                throw ChildSkip(QStringLiteral("cannot lower the descriptor limit"));

            // When the program raises it at start
            posix::DescriptorLimit::raiseToHardLimit();

            // Then the soft limit is the hard one, and a walk may plan with all of it
            struct rlimit raised;
            ::getrlimit(RLIMIT_NOFILE, &raised);
            if (limit.rlim_max != RLIM_INFINITY && raised.rlim_cur != limit.rlim_max)
                throw ChildFailure(QStringLiteral("soft limit %1, hard %2")
                                       .arg(qulonglong(raised.rlim_cur))
                                       .arg(qulonglong(limit.rlim_max)));
            if (raised.rlim_cur <= 64 || posix::DescriptorLimit::stillFree() <= 64 - 3)
                throw ChildFailure(QStringLiteral("not raised"));
            return {};
        });
        VERIFY_CHILD(outcome);
    }

    void wideDeepTreeAtOrdinaryDescriptorLimits_data()
    {
        QTest::addColumn<int>("limit");
        QTest::addColumn<int>("threads"); // 0: as many as the program chooses for the disk
        QTest::newRow("1024, default threads") << 1024 << 0;
        QTest::newRow("256, default threads") << 256 << 0;
        QTest::newRow("64, one thread") << 64 << 1;
        QTest::newRow("64, default threads") << 64 << 0;
    }

    void wideDeepTreeAtOrdinaryDescriptorLimits()
    {
        QFETCH(int, limit);
        QFETCH(int, threads);
        // Given 60 side-by-side chains of 40 folders with 3 small files in each (7,200 files),
        // and a destination on another filesystem
        TempTree home;
        TempTree destinationHome;
        const ScopedMount destinationMount =
            ScopedMount::tmpfs(bytesOf(destinationHome.root()), "size=256m");
        if (!destinationMount.ok())
            QSKIP(qPrintable(destinationMount.error()));
        const QByteArray source = bytesOf(home.path(QStringLiteral("modules")));
        const QByteArray destination = bytesOf(destinationHome.root());
        QVERIFY(::mkdir(source.constData(), 0755) == 0);
        QVERIFY(makeSideBySideChains(source, 60, 40, 3));
        const TreeSnapshot before = TreeSnapshot::take(source);
        QVERIFY2(before.ok(), qPrintable(before.error()));

        // When a child process with that soft limit of descriptors moves it as the program
        // does: measures it, copies it aside, checks, syncs and names the copy, and removes the
        // source by what was copied
        const ChildResult outcome = runInChild([&]() -> QByteArray {
            struct rlimit lowered;
            ::getrlimit(RLIMIT_NOFILE, &lowered);
            lowered.rlim_cur = rlim_t(limit);
            if (::setrlimit(RLIMIT_NOFILE, &lowered) < 0)
                throw ChildSkip(QStringLiteral("cannot lower the descriptor limit"));
            PosixFileSystem fs(threads);
            const auto from = fs.OpenFolder(QFile::decodeName(source), false);
            const auto into = fs.OpenFolder(QFile::decodeName(destination), true);
            const TreeStats measured = fs.GetFolder(*from).stats;
            if (measured != before.stats())
                throw ChildFailure(QStringLiteral("measured %1 files").arg(measured.files));
            auto copy = fs.CopyFolderAside(*from, *into, true);
            if (copy->copied() != measured || copy->measure() != measured)
                throw ChildFailure(QStringLiteral("copied wrong"));
            copy->makeDurable();
            copy->publish(QStringLiteral("modules"));
            const SourceLeftovers left = fs.RemoveCopiedSource(*from, *copy);
            if (left.entries != 0)
                throw ChildFailure(QStringLiteral("source kept at ") + left.firstPath);
            return "moved";
        });

        // Then it went whole: the copy is faithful and the source is gone
        VERIFY_CHILD(outcome);
        const QString difference =
            before.differenceFrom(TreeSnapshot::take(destination + "/modules"));
        QVERIFY2(difference.isEmpty(), qPrintable(difference));
        QVERIFY(!entryExists(source));
    }

    void listingWithoutTypes_data()
    {
        QTest::addColumn<bool>("sourceWithoutTypes");
        QTest::newRow("from there") << true;
        QTest::newRow("into there") << false;
    }

    void listingWithoutTypes()
    {
        QFETCH(bool, sourceWithoutTypes);
        // Given a filesystem whose listings leave every entry's type open, as the source or as
        // the destination of a move from or to a tmpfs, and a tree of every kind of entry
        TempTree home;
        const QByteArray root = bytesOf(home.root());
        QVERIFY(::mkdir((root + "/untyped").constData(), 0755) == 0);
        QVERIFY(::mkdir((root + "/typed").constData(), 0755) == 0);
        const ListingWithoutTypes untyped(home.path(QStringLiteral("image")), root + "/untyped");
        if (!untyped.ok())
            QSKIP(qPrintable(untyped.error()));
        const ScopedMount typed = ScopedMount::tmpfs(root + "/typed", "size=16m");
        if (!typed.ok())
            QSKIP(qPrintable(typed.error()));
        const QByteArray from = root + (sourceWithoutTypes ? "/untyped" : "/typed");
        const QByteArray into = root + (sourceWithoutTypes ? "/typed" : "/untyped");
        ByteTree tree(from);
        tree.folder("tree/sub/deeper");
        tree.file("tree/file", ByteTree::randomBytes(70000, 1));
        tree.file("tree/empty", {});
        tree.file("tree/sub/deeper/inner", "inner\n");
        tree.hardLink("tree/sub/second name", "tree/file");
        tree.symlink("tree/link", "file");
        tree.symlink("tree/sub/dangling", "nowhere");
        tree.fifo("tree/fifo");
        tree.socket("tree/sub/socket");
        QVERIFY2(tree.ok(), qPrintable(tree.error()));
        QCOMPARE(listedType(root + "/untyped" + (sourceWithoutTypes ? "/tree" : ""),
                            sourceWithoutTypes ? "sub" : "lost+found"),
                 int(DT_UNKNOWN));
        const TreeSnapshot before = TreeSnapshot::take(from + "/tree");
        QVERIFY2(before.ok(), qPrintable(before.error()));

        // When it is measured, a copy aside is made and dropped unnamed, and then it is moved as
        // the program moves it: measured, copied aside, the copy measured, synced and named, and
        // the source removed by what was copied
        const MoveOutcome moved = moveAcross(from + "/tree", into, QStringLiteral("tree"), 2, true);

        // Then every walk told each entry's kind right: the counts agree, the copy is faithful,
        // the dropped copy left nothing behind, and the source is gone
        QVERIFY2(!moved.failure, qPrintable(moved.failure ? moved.failure->describe() : QString()));
        const TreeStats expected{before.stats()};
        QCOMPARE(moved.measured, expected);
        QCOMPARE(moved.copied, expected);
        QCOMPARE(moved.copyMeasured, expected);
        QCOMPARE(moved.left.entries, std::uint64_t(0));
        const QString difference = before.differenceFrom(TreeSnapshot::take(into + "/tree"));
        QVERIFY2(difference.isEmpty(), qPrintable(difference));
        QStringList beside = QDir(QFile::decodeName(into))
                                 .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        beside.removeAll(QStringLiteral("lost+found"));
        QCOMPARE(beside, QStringList{QStringLiteral("tree")});
        QVERIFY(!entryExists(from + "/tree"));
    }
};

int main(int argc, char** argv)
{
    // Private mounts must be set up while the process has one thread.
    enterPrivateMountNamespace();
    TreeWalkTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_tree_walk.moc"
