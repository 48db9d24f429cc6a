// Measuring trees: the size and counts agree with find on trees full of links, odd names and
// odd entries, on one thread and on several, and any part that cannot be read fails the whole.
#include "BecomeNobody.h"
#include "ChildProcess.h"
#include "DeepChain.h"
#include "FsTestHelpers.h"
#include "TempTree.h"
#include "TestPaths.h"
#include "service/PosixFileSystem.h"

#include <QFile>
#include <QTest>

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using posix::PosixFileSystem;

using namespace Qt::StringLiterals;

namespace {

// Each value stands for one tree that build() makes and for one pair of rows in
// measurementAgreesWithFind_data(). A new value needs both: without a case, build() falls through
// to all-zero counts, and without a row the shape never runs.
enum class Shape {
    NestedFolders,
    LinksOutOfTheTree,
    LinkLoops,
    DanglingLink,
    HardLinks,
    Fifo,
    InvalidUtf8Names,
    DeeperThanPathMax,
    WideTree,
};

// Used for building the chain, for removing it and as the expected number of folders, so the three
// cannot drift apart.
constexpr int chainLevels = 30;
const QByteArray chainName(200, 'n'); // 30 × 201 bytes: well past PATH_MAX

// Takes the path as raw bytes because a name that is not valid UTF-8 would not survive a trip
// through QString. The checks return only from this helper: they mark the test as failed, but
// build() carries on.
void writeBytes(const QByteArray& at, int bytes)
{
    const int fd = ::open(at.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    QVERIFY2(fd >= 0, at.constData());
    const QByteArray content(bytes, 'b');
    QCOMPARE(::write(fd, content.constData(), std::size_t(bytes)), ssize_t(bytes));
    ::close(fd);
}

// Measures the folder at top as the run does: opened once (a last link not followed), then
// measured through the opened folder on `threads` threads.
TreeStats measureByDoor(const QString& top, int threads)
{
    PosixFileSystem fs(threads);
    // The opened folder is a temporary that lives until the end of the full expression, so it
    // stays open for the whole measurement. Failures leave here as FsError.
    return fs.GetFolder(*fs.OpenFolder(top, false)).stats;
}

// Builds the shape below top and returns what the measurement must count, worked out by hand.
TreeStats build(Shape shape, TempTree& tree, const QString& top)
{
    switch (shape) {
    case Shape::NestedFolders:
        tree.file(u"top/a/one"_s, 100);
        tree.file(u"top/a/b/two"_s, 2000);
        tree.file(u"top/a/b/c/empty"_s, 0);
        tree.dir(u"top/e"_s);
        // The order is bytes, files, folders. 100 + 2000 + 0 bytes make 2100, the empty file still
        // counts as a file, and the folders are a, a/b, a/b/c and e: top itself is not counted.
        return {2100, 3, 4};
    case Shape::LinksOutOfTheTree:
        tree.file(u"outside/big"_s, 1 << 20);
        tree.file(u"outside/folder/inner"_s, 500);
        tree.file(u"top/own"_s, 10);
        FsTest::symlinkAt(tree.path(u"outside/big"_s), top + u"/toBig"_s);
        FsTest::symlinkAt(u"../outside/folder"_s, top + u"/toFolder"_s);
        // A link counts as a file of zero bytes, whatever it points to. So own, toBig and toFolder
        // make three files, and neither the 1 MiB nor the 500 bytes outside may show up.
        return {10, 3, 0};
    case Shape::LinkLoops:
        tree.file(u"top/a/f"_s, 5);
        FsTest::symlinkAt(u"self"_s, top + u"/self"_s);
        FsTest::symlinkAt(u".."_s, top + u"/up"_s);
        FsTest::symlinkAt(u"../.."_s, top + u"/a/back"_s);
        // The files are f and the three links, the one folder is a. A walk that followed "up"
        // would enter top again from within itself.
        return {5, 4, 1};
    case Shape::DanglingLink:
        tree.file(u"top/f"_s, 7);
        FsTest::symlinkAt(u"nowhere"_s, top + u"/gone"_s);
        return {7, 2, 0};
    case Shape::HardLinks: {
        const QString first = tree.file(u"top/h1"_s, 300);
        tree.dir(u"top/sub"_s);
        FsTest::hardLinkAt(first, top + u"/sub/h2"_s);
        FsTest::hardLinkAt(first, top + u"/h3"_s);
        // Hard links are not merged by inode: three names of 300 bytes each make 900.
        return {900, 3, 1};
    }
    case Shape::Fifo:
        tree.file(u"top/f"_s, 1);
        ::mkfifo(QFile::encodeName(top + u"/pipe"_s).constData(), 0644);
        // The pipe counts as a file of zero bytes. Opening a FIFO for reading normally blocks
        // until a writer comes, so a walk that opened it could hang.
        return {1, 2, 0};
    case Shape::InvalidUtf8Names: {
        const QByteArray base = QFile::encodeName(tree.dir(u"top"_s));
        // The literal is split because a hex escape takes in every hex digit that follows:
        // unsplit, the b, a and d of "bad" would become part of \xfe.
        writeBytes(base + "/\xff\xfe"
                          "bad",
                   42);
        ::mkdir((base + "/\xc3(").constData(), 0755);
        writeBytes(base + "/\xc3(/inner", 8);
        return {50, 2, 1};
    }
    case Shape::DeeperThanPathMax:
        tree.file(u"top/shallow"_s, 3);
        // The 77 bytes at the bottom and the 3 of the shallow file give the 80 expected below.
        // QFAIL cannot be used here, as it holds a bare return and this function returns a value.
        if (makeDeepChain(bytesOf(top), chainName, chainLevels, QByteArray(77, 'd')).isEmpty())
            QTest::qFail("could not build the deep chain", __FILE__, __LINE__);
        return {80, 2, chainLevels};
    case Shape::WideTree: {
        // Enough folders at several levels for the walk to hand work between threads.
        TreeStats expected;
        for (int a = 0; a < 30; ++a) {
            for (int b = 0; b < 10; ++b) {
                for (int f = 0; f < 3; ++f) {
                    // Each file gets a size of its own, from 0 up to 2992 for a=29, b=9, f=2, so
                    // mixing up two files changes the byte total even where the file count still
                    // fits.
                    const int bytes = a * 100 + b * 10 + f;
                    tree.file(u"top/%1/%2/f%3"_s.arg(a).arg(b).arg(f), std::uint64_t(bytes));
                    expected.bytes += std::uint64_t(bytes);
                }
            }
        }
        // 30 × 10 × 3 files, and 30 outer plus 30 × 10 inner folders.
        return {expected.bytes, 900, 330};
    }
    }
    return {};
}

QString statsText(const TreeStats& s)
{
    return u"%1 bytes, %2 files, %3 folders"_s.arg(s.bytes).arg(s.files).arg(s.folders);
}

} // namespace

class TreeMeasureTest : public QObject
{
    Q_OBJECT

private slots:
    void measurementAgreesWithFind_data();
    void measurementAgreesWithFind();
    void unreadablePartFailsTheWhole_data();
    void unreadablePartFailsTheWhole();
    void runningOutOfDescriptorsFailsTheWhole_data();
    void runningOutOfDescriptorsFailsTheWhole();
    void topThatIsNoFolderFails_data();
    void topThatIsNoFolderFails();
};

void TreeMeasureTest::measurementAgreesWithFind_data()
{
    QTest::addColumn<Shape>("shape");
    QTest::addColumn<int>("threads");
    const std::pair<const char*, Shape> shapes[] = {
        {"nested folders", Shape::NestedFolders},
        {"links out of the tree count nothing", Shape::LinksOutOfTheTree},
        {"link loops are not followed", Shape::LinkLoops},
        {"dangling link", Shape::DanglingLink},
        {"every name of a hard link counts", Shape::HardLinks},
        {"fifo is not opened", Shape::Fifo},
        {"names that are not UTF-8", Shape::InvalidUtf8Names},
        {"deeper than PATH_MAX", Shape::DeeperThanPathMax},
        {"wide tree", Shape::WideTree},
    };
    for (const auto& [name, shape] : shapes) {
        for (int threads : {1, 4})
            QTest::addRow("%s, %d thread(s)", name, threads) << shape << threads;
    }
}

// The result is held against two independent answers, find's and the one worked out by hand, so a
// wrong idea of what counts must fool both to pass.
void TreeMeasureTest::measurementAgreesWithFind()
{
    QFETCH(Shape, shape);
    QFETCH(int, threads);
    TempTree tree;
    const QString top = tree.dir(u"top"_s);
    const TreeStats expected = build(shape, tree, top);
    // Declared after the tree, so it runs before the tree's destructor, and also when a check
    // below returns early.
    const auto cleanup = qScopeGuard([&] {
        if (shape == Shape::DeeperThanPathMax)
            removeDeepChain(bytesOf(top), chainName, chainLevels);
    });
    // Makes sure the shape still tests what it claims: 30 × 201 is 6030 bytes, against a PATH_MAX
    // of 4096 on Linux.
    if (shape == Shape::DeeperThanPathMax)
        QVERIFY(bytesOf(top).size() + chainLevels * (chainName.size() + 1) > PATH_MAX);

    TreeStats measured;
    try {
        measured = measureByDoor(top, threads);
    } catch (const FsError& e) {
        QFAIL(qPrintable(u"measurement failed: "_s + FsTest::describe(e)));
    }
    const TreeStats oracle = FsTest::findStats(top);
    QVERIFY2(measured == oracle,
             qPrintable(u"measured "_s + statsText(measured) + u", find "_s + statsText(oracle)));
    QVERIFY2(measured == expected, qPrintable(u"measured "_s + statsText(measured) +
                                              u", expected "_s + statsText(expected)));
}

void TreeMeasureTest::unreadablePartFailsTheWhole_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("failingPart");
    QTest::addColumn<int>("threads");
    for (int threads : {1, 4}) {
        // Without read permission the folder cannot even be opened for listing, so the failure
        // names the folder itself.
        QTest::addRow("folder without any permission, %d thread(s)", threads)
            << 0000 << u"top/m/locked"_s << threads;
        // Read permission lets the folder be listed, but without search permission its entries
        // cannot be examined, so the failure names the file inside.
        QTest::addRow("folder readable but not searchable, %d thread(s)", threads)
            << 0644 << u"top/m/locked/inside"_s << threads;
    }
}

void TreeMeasureTest::unreadablePartFailsTheWhole()
{
    QFETCH(int, mode);
    QFETCH(QString, failingPart);
    QFETCH(int, threads);
    // Given a tree that an unprivileged user can read except for one folder deep in it
    TempTree tree;
    // Readable folders beside the locked one give the other threads work that succeeds, which must
    // not hide the one failure.
    for (int i = 0; i < 20; ++i)
        tree.file(u"top/%1/f"_s.arg(i), 10);
    tree.file(u"top/m/locked/inside"_s, 10);
    // Must come before the chmod, so that the restrictive mode is the last one set.
    FsTest::openUpForOthers(tree.root());
    QVERIFY(::chmod(QFile::encodeName(tree.path(u"top/m/locked"_s)).constData(), mode_t(mode)) ==
            0);

    // When that user measures it, the measurement fails and names the part it could not read
    const QString top = tree.path(u"top"_s);
    const QString expectedPath = tree.path(failingPart);
    // The rights are given up in a child, so this process keeps its own for the tests that follow
    // and for removing the tree.
    VERIFY_CHILD(runInChild([&] {
        becomeNobody();
        try {
            const TreeStats s = measureByDoor(top, threads);
            throw ChildFailure(u"measured "_s + statsText(s) + u" instead of failing"_s);
        } catch (const FsError& e) {
            if (e.code() != FsError::PermissionDenied || e.path() != expectedPath)
                throw ChildFailure(u"expected code 70 at %1, got "_s.arg(expectedPath) +
                                   FsTest::describe(e));
        }
        return QByteArray();
    }));
}

void TreeMeasureTest::runningOutOfDescriptorsFailsTheWhole_data()
{
    QTest::addColumn<int>("threads");
    QTest::newRow("1 thread") << 1;
    QTest::newRow("4 threads") << 4;
}

void TreeMeasureTest::runningOutOfDescriptorsFailsTheWhole()
{
    QFETCH(int, threads);
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizers' own checks open pipes; with the table full they report phantom faults.
    QSKIP("needs free descriptors that the sanitizers take for themselves");
#endif
    TempTree tree;
    for (int i = 0; i < 10; ++i)
        tree.file(u"top/%1/sub/f"_s.arg(i), 10);
    const QString top = tree.path(u"top"_s);
    VERIFY_CHILD(runInChild([&] {
        // The top opened first; then every lower descriptor number taken, and room for two
        // more: the top's listing and one folder below. Opening the next folder must fail.
        PosixFileSystem fs(threads);
        const std::unique_ptr<FolderAnchor> anchor = fs.OpenFolder(top, false);
        int highest = 0;
        for (int fd = 0; fd < 1024; ++fd) {
            if (::fcntl(fd, F_GETFD) >= 0)
                highest = fd;
        }
        int probe = -1;
        // open() hands out the lowest free number, so the loop fills every gap up to the highest
        // one in use. With 0, 1, 2 and 5 open it takes 3, 4 and then 6, where it stops. The
        // descriptors are kept open on purpose and go when the child ends.
        while ((probe = ::open("/dev/null", O_RDONLY)) >= 0 && probe < highest) {
        }
        if (probe < 0)
            throw ChildSkip(u"cannot fill the descriptor table"_s);
        // The limit is one above the highest number allowed. With probe at 6 it becomes 8, and
        // once probe is closed exactly 6 and 7 are free.
        const rlimit limit{rlim_t(probe + 2), rlim_t(probe + 2)};
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
            throw ChildSkip(u"cannot lower the descriptor limit"_s);
        ::close(probe);
        try {
            const TreeStats s = fs.GetFolder(*anchor).stats;
            throw ChildFailure(u"measured "_s + statsText(s) + u" instead of failing"_s);
        } catch (const FsError& e) {
            // The slash rules out a failure at the top itself. Which folder below runs out first
            // is left open, since it depends on listing order and threads.
            if (e.sysErrno() != EMFILE || !e.path().startsWith(top + u'/'))
                throw ChildFailure(u"expected EMFILE below the top, got "_s + FsTest::describe(e));
        }
        return QByteArray();
    }));
}

void TreeMeasureTest::topThatIsNoFolderFails_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("code");
    QTest::newRow("missing") << u"missing"_s << int(FsError::NotFound);
    // ENOTDIR is expected as 1000 plus the errno, which makes 1020 on Linux, while a missing
    // folder has a named code.
    QTest::newRow("a file") << u"file"_s << 1000 + ENOTDIR;
}

void TreeMeasureTest::topThatIsNoFolderFails()
{
    QFETCH(QString, name);
    QFETCH(int, code);
    TempTree tree;
    tree.file(u"file"_s, 10);
    try {
        measureByDoor(tree.path(name), 2);
        QFAIL("measured something that is no folder");
    } catch (const FsError& e) {
        // Opening and measuring happen in one call, so either may throw, but the error must carry
        // the very path that was asked for.
        QVERIFY2(e.code() == code && e.path() == tree.path(name), qPrintable(FsTest::describe(e)));
    }
}

QTEST_GUILESS_MAIN(TreeMeasureTest)
#include "tst_tree_measure.moc"
