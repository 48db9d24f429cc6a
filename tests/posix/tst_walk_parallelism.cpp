// How many threads the service gives a walk: by the CPUs the process may use (a child confined
// with sched_setaffinity) and by the storage under the folder (a tmpfs, the disk of the
// temporary folder), with the rule's bounds.
#include "ChildProcess.h"
#include "CpuConfinement.h"
#include "FsTestHelpers.h"
#include "MountNamespace.h"
#include "TempTree.h"
#include "service/PosixFileSystem.h"
#include "walk/WalkParallelism.h"

#include <QFile>
#include <QTest>

#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>

using posix::PosixFileSystem;
using posix::WalkParallelism;

using namespace Qt::StringLiterals;

namespace {

using Storage = WalkParallelism::Storage;

// The folder in /sys of the disk that holds path, resolved, or empty.
QString diskNodeOf(const QString& path)
{
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || major(st.st_dev) == 0)
        return {};
    return QFile::symLinkTarget(
        u"/sys/dev/block/%1:%2"_s.arg(major(st.st_dev)).arg(minor(st.st_dev)));
}

// The threads a walk of a folder on the temporary folder's storage should get with `cpus` CPUs,
// known from outside the rule: two per CPU on a virtio disk, one per CPU on a tmpfs; 0 when this
// machine's storage is neither.
int expectedThreadsOnTemporaryStorage(const QString& folder, int cpus)
{
    struct statfs info;
    if (::statfs(QFile::encodeName(folder).constData(), &info) == 0 && info.f_type == TMPFS_MAGIC)
        return cpus;
    return diskNodeOf(folder).contains(u"/virtio"_s) ? 2 * cpus : 0;
}

} // namespace

class WalkParallelismTest : public QObject
{
    Q_OBJECT

private slots:
    void ruleBounds_data();
    void ruleBounds();
    void threadsFollowTheAllowedCpus_data();
    void threadsFollowTheAllowedCpus();
    void virtualDiskIsNotTakenForSpinning();
    void fixedThreadsWin();
};

void WalkParallelismTest::ruleBounds_data()
{
    QTest::addColumn<int>("cpus");
    QTest::addColumn<Storage>("storage");
    QTest::addColumn<int>("threads");
    // The rule's own numbers, so that the rows hold whatever they are tuned to: the counts of
    // CPUs are chosen below or beyond the caps by them.
    constexpr int memoryShare = WalkParallelism::memoryThreadsPerCpu;
    constexpr int diskShare = WalkParallelism::diskThreadsPerCpu;
    constexpr int cap = WalkParallelism::maxThreads;
    constexpr int spinning = WalkParallelism::rotationalThreads;
    constexpr int fewCpus = 15;
    static_assert(memoryShare >= 1 && diskShare >= 1 && spinning >= diskShare);
    static_assert(fewCpus * diskShare <= cap, "the uncapped rows must stay below the cap");
    static_assert(fewCpus > spinning, "a spinning disk's row must reach its cap");
    QTest::newRow("one cpu, memory") << 1 << Storage::Memory << memoryShare;
    QTest::newRow("no cpu reported") << 0 << Storage::Memory << memoryShare;
    QTest::newRow("memory: one per cpu") << fewCpus << Storage::Memory << fewCpus * memoryShare;
    QTest::newRow("disk: two per cpu") << fewCpus << Storage::Other << fewCpus * diskShare;
    QTest::newRow("disk on one cpu") << 1 << Storage::Other << diskShare;
    QTest::newRow("many cpus are capped") << 2 * cap << Storage::Other << cap;
    QTest::newRow("memory capped too") << 2 * cap << Storage::Memory << cap;
    QTest::newRow("spinning disk stays small") << fewCpus << Storage::Rotational << spinning;
    QTest::newRow("spinning disk, one cpu") << 1 << Storage::Rotational << diskShare;
}

void WalkParallelismTest::ruleBounds()
{
    QFETCH(int, cpus);
    QFETCH(Storage, storage);
    QFETCH(int, threads);
    QCOMPARE(WalkParallelism::threadsFor(cpus, storage), threads);
}

void WalkParallelismTest::threadsFollowTheAllowedCpus_data()
{
    QTest::addColumn<int>("cpus");
    QTest::newRow("one cpu") << 1;
    QTest::newRow("two cpus") << 2;
    QTest::newRow("three cpus") << 3;
}

void WalkParallelismTest::threadsFollowTheAllowedCpus()
{
    QFETCH(int, cpus);
    TempTree tree;
    const QString onDisk = tree.dir(u"disk"_s);
    const QString onTmpfs = tree.dir(u"tmpfs"_s);
    const int onDiskWanted = expectedThreadsOnTemporaryStorage(onDisk, cpus);
    VERIFY_CHILD(runInChild([&] {
        if (confineToFirstCpus(cpus) != cpus)
            throw ChildSkip(u"fewer than %1 CPUs allowed"_s.arg(cpus));
        const ScopedMount tmpfs = ScopedMount::tmpfs(QFile::encodeName(onTmpfs), "size=64k");
        if (!tmpfs.ok())
            throw ChildSkip(tmpfs.error());
        if (WalkParallelism::allowedCpus() != cpus)
            throw ChildFailure(u"allowedCpus gave %1"_s.arg(WalkParallelism::allowedCpus()));
        if (WalkParallelism::storageUnder(QFile::encodeName(onTmpfs)) != Storage::Memory)
            throw ChildFailure(u"the tmpfs is not seen as memory"_s);
        PosixFileSystem fs;
        if (fs.walkThreadsFor(onTmpfs) != cpus)
            throw ChildFailure(u"tmpfs: %1 threads"_s.arg(fs.walkThreadsFor(onTmpfs)));
        if (onDiskWanted > 0 && fs.walkThreadsFor(onDisk) != onDiskWanted)
            throw ChildFailure(
                u"disk: %1 threads, wanted %2"_s.arg(fs.walkThreadsFor(onDisk)).arg(onDiskWanted));
        // A walk with the chosen threads still counts everything
        const TreeStats stats = fs.GetFolder(*fs.OpenFolder(tree.root(), false)).stats;
        if (stats.folders != 2)
            throw ChildFailure(u"the walk counted %1 folders"_s.arg(stats.folders));
        return QByteArray();
    }));
}

void WalkParallelismTest::virtualDiskIsNotTakenForSpinning()
{
    // A virtio disk says "rotational" whatever the host keeps it on, and walks many times faster
    // with many threads; the rule must not hold it to a spinning disk's few.
    TempTree tree;
    const QString node = diskNodeOf(tree.root());
    if (!node.contains(u"/virtio"_s))
        QSKIP("the temporary folder is not on a virtio disk here");
    QCOMPARE(WalkParallelism::storageUnder(QFile::encodeName(tree.root())), Storage::Other);
}

void WalkParallelismTest::fixedThreadsWin()
{
    TempTree tree;
    PosixFileSystem fs(3);
    QCOMPARE(fs.walkThreadsFor(tree.root()), 3);
    QCOMPARE(fs.walkThreadsFor(u"/dev/shm"_s), 3);
}

QTEST_GUILESS_MAIN(WalkParallelismTest)
#include "tst_walk_parallelism.moc"
