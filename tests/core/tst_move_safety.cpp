// Moves that never lose data, provoked on real filesystems: a source changed between its copy and
// its removal (by a hook at that moment, and by a second process writing into it all along), an
// editor saving documents while the source is removed (at a delayed unlink, and at random all
// along), the hidden name of a failed copy given to another folder during its clean-up,
// folders on the way swapped for links, a sync or a rename that the system refuses (strace's
// fault injection), a name that exists inside the copy (a destination that folds case), and runs
// killed at random moments.
#include "RunFixture.h"

#include "BecomeNobody.h"
#include "ChildProcess.h"
#include "FaultSetup.h"
#include "FsTestHelpers.h"
#include "MountNamespace.h"
#include "Strace.h"
#include "TempTree.h"
#include "TestPaths.h"
#include "TreeSnapshot.h"
#include "sys/SystemErrors.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTest>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>

using posix::systemMessage;

using namespace Qt::Literals::StringLiterals;
using namespace RunFixture;

namespace {

// The source of most tests: 3110 bytes in three folders.
QString makeAlbum(TempTree& tree)
{
    const QString album = tree.dir(u"home/album"_s);
    tree.file(u"home/album/a"_s, 3000);
    tree.file(u"home/album/deep/b"_s, 100);
    tree.file(u"home/album/deep/more/c"_s, 10);
    return album;
}

// Everything at `top` that is not a folder, as paths below it.
QStringList filesBelow(const QString& top)
{
    QStringList files;
    const TreeSnapshot snapshot = TreeSnapshot::take(bytesOf(top));
    for (const SnapshotEntry& e : snapshot.entries())
        if (e.type != 'd')
            files.append(QFile::decodeName(e.path));
    return files;
}

const char innerVariable[] = "KUMONERI_TEST_MOVE_SAFETY_INNER";

// In the run that runSelfUnderStrace starts: runs the source it was given into the destination
// it was given, with the window as `setUp` leaves it, prints the report for the outer run and
// returns true. In the outer run it does nothing and returns false.
bool ranAsInnerRun(const std::function<void(FakeRunWindow&)>& setUp = {})
{
    const QString context = qEnvironmentVariable(innerVariable);
    if (context.isEmpty())
        return false;
    const QStringList paths = context.split(u'\n');
    FakeRunWindow window;
    window.destination = paths.at(1);
    if (setUp)
        setUp(window);
    run(window, Module1::fromPaths({paths.at(0)}));
    std::printf("REPORT:%s\n", window.sourceText.toUtf8().toBase64().constData());
    std::fflush(stdout);
    return true;
}

// Runs this test program again, only the running test function with its data tag, under strace
// with the given options; the inner run (ranAsInnerRun) moves `source` into `destination`.
// Returns what it printed, or fails the test when it did not end well within the time a hung
// run would exceed.
bool runSelfUnderStrace(const QStringList& straceOptions, const QString& source,
                        const QString& destination, QByteArray& output)
{
    QProcess inner;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(innerVariable), source + u'\n' + destination);
    env.insert(u"ASAN_OPTIONS"_s, u"detect_leaks=0"_s); // the leak checker cannot run traced
    inner.setProcessEnvironment(env);
    inner.setProcessChannelMode(QProcess::MergedChannels);
    const QString thisTest = QString::fromUtf8(QTest::currentTestFunction()) + u":"_s +
                             QString::fromUtf8(QTest::currentDataTag());
    inner.start(u"strace"_s, QStringList{u"-f"_s, u"-qq"_s} + straceOptions +
                                 QStringList{thisProgramPath(), thisTest});
    // A run that claims names forever never ends: two minutes is far beyond any honest run.
    const bool finished = inner.waitForFinished(120000);
    if (!finished) {
        inner.kill();
        inner.waitForFinished(-1);
    }
    output = inner.readAll();
    return finished && inner.exitStatus() == QProcess::NormalExit && inner.exitCode() == 0;
}

// The report the inner run printed, if it got that far.
std::optional<QString> reportIn(const QByteArray& output)
{
    const qsizetype at = output.indexOf("REPORT:");
    if (at < 0)
        return std::nullopt;
    const qsizetype from = at + qsizetype(sizeof "REPORT:") - 1;
    return QString::fromUtf8(
        QByteArray::fromBase64(output.mid(from, output.indexOf('\n', at) - from)));
}

// Saves a new version of the document at path as editors do: written under a temporary name,
// then renamed over it. The temporary name is beside the document unless `temporary` is given (a
// folder of the same filesystem). False when the folder is gone.
bool saveAsEditorsDo(const QByteArray& path, const QByteArray& content, QByteArray temporary = {})
{
    if (temporary.isEmpty())
        temporary = path + ".~save";
    const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const bool written =
        ::write(fd, content.constData(), size_t(content.size())) == ssize_t(content.size());
    ::close(fd);
    return written && ::rename(temporary.constData(), path.constData()) == 0;
}

// The line of a move whose source kept entries: the count and the first entry it names.
struct KeptLine
{
    int count = -1;
    QString first;
};
KeptLine keptIn(const QString& line, const QString& source)
{
    const QString marker = u"コピーの後に変わった"_s;
    const qsizetype at = line.indexOf(marker);
    const qsizetype items = line.indexOf(u"項目が"_s, at);
    const QString named = u"に残っている: "_s;
    const qsizetype first = line.indexOf(source + named, items);
    if (at < 0 || items < 0 || first < 0 || !line.endsWith(u")\r\n"_s))
        return {};
    const qsizetype from = first + source.size() + named.size();
    return {line.mid(at + marker.size(), items - at - marker.size()).toInt(),
            line.mid(from, line.size() - 3 - from)};
}

} // namespace

class MoveSafetyTest : public QObject
{
    Q_OBJECT

private slots:
    void unchangedSourceGoesWhole();
    void entryChangedAfterTheCopyStays_data();
    void entryChangedAfterTheCopyStays();
    void folderSwappedOnTheWayIsNotFollowed_data();
    void folderSwappedOnTheWayIsNotFollowed();
    void folderClosedToTheUserStopsTheRemoval();
    void writerBesideTheMoveLosesNothing();
    void editorSaveAtADelayedUnlinkIsKept();
    void editorSavingAllAlongLosesNoVersion();
    void hiddenNameTakenDuringTheCleanUpStaysWhole();
    void refusedSystemCall_data();
    void refusedSystemCall();
    void syncAndRenameComeBeforeTheSourceGoes();
    void killedRunsLeaveNoPartialCopyUnderARealName();
    void killWhileTheHiddenCopyIsMadeLeavesALeftover_data();
    void killWhileTheHiddenCopyIsMadeLeavesALeftover();
    void copyReportsItsBytes();
};

void MoveSafetyTest::unchangedSourceGoesWhole()
{
    const QString otherBase = otherFilesystemBase();
    SKIP_WITHOUT_OTHER_FILESYSTEM(otherBase);
    // Given a source with hard links (removing one name changes the other's change time), a
    // link, a FIFO and a read-only folder
    TempTree tree;
    TempTree destinationTree(otherBase);
    const QString src = makeAlbum(tree);
    QVERIFY(::link(bytesOf(src + u"/a"_s).constData(), bytesOf(src + u"/deep/a2"_s).constData()) ==
            0);
    QVERIFY(QFile::link(u"a"_s, src + u"/link"_s));
    QVERIFY(::mkfifo(bytesOf(src + u"/pipe"_s).constData(), 0600) == 0);
    QVERIFY(::chmod(bytesOf(src + u"/deep/more"_s).constData(), 0500) == 0);
    const TreeSnapshot before = TreeSnapshot::take(bytesOf(src));

    FakeRunWindow window;
    window.destination = destinationTree.root();
    run(window, Module1::fromPaths({src}));

    // Then the move is done and the source is gone, every name of it
    const QString target = destinationTree.path(u"album"_s);
    QCOMPARE(window.sourceText, target + u" (6110byte)移動済\r\n"_s);
    QVERIFY(!exists(src));
    const QString difference = before.differenceFrom(TreeSnapshot::take(bytesOf(target)));
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
}

void MoveSafetyTest::entryChangedAfterTheCopyStays_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("stays"); // below the source, the first entry that stays
    QTest::newRow("file added") << u"add"_s << u"new.txt"_s;
    QTest::newRow("file grown") << u"grow"_s << u"a"_s;
    QTest::newRow("file replaced by a rename") << u"replace"_s << u"deep/b"_s;
    QTest::newRow("folder renamed in") << u"folder"_s << u"deep/x"_s;
    QTest::newRow("file's time changed") << u"touch"_s << u"deep/more/c"_s;
    QTest::newRow("file's mode changed") << u"chmod"_s << u"a"_s;
}

void MoveSafetyTest::entryChangedAfterTheCopyStays()
{
    QFETCH(QString, change);
    QFETCH(QString, stays);
    const QString otherBase = otherFilesystemBase();
    SKIP_WITHOUT_OTHER_FILESYSTEM(otherBase);

    // Given a source that changes after its copy was checked, just before its removal
    TempTree tree;
    TempTree destinationTree(otherBase);
    const QString src = makeAlbum(tree);
    const TreeSnapshot copied = TreeSnapshot::take(bytesOf(src));
    auto changeSource = [&](InjectingFileSystem& fs) {
        fs.beforeDelete = [&](const QString&) {
            if (change == u"add"_s) {
                tree.fileWithContent(u"home/album/new.txt"_s, "new");
            } else if (change == u"grow"_s) {
                QFile f(src + u"/a"_s);
                QVERIFY(f.open(QIODevice::Append) && f.write("+") == 1);
            } else if (change == u"replace"_s) {
                tree.fileWithContent(u"home/album/deep/b.new"_s, "replaced");
                QVERIFY(::rename(bytesOf(src + u"/deep/b.new"_s).constData(),
                                 bytesOf(src + u"/deep/b"_s).constData()) == 0);
            } else if (change == u"folder"_s) {
                tree.fileWithContent(u"home/x/inside"_s, "mine");
                QVERIFY(::rename(bytesOf(tree.path(u"home/x"_s)).constData(),
                                 bytesOf(src + u"/deep/x"_s).constData()) == 0);
            } else if (change == u"touch"_s) {
                const struct timespec times[2] = {{1000, 0}, {1000, 0}};
                QVERIFY(::utimensat(AT_FDCWD, bytesOf(src + u"/deep/more/c"_s).constData(), times,
                                    0) == 0);
            } else {
                QVERIFY(::chmod(bytesOf(src + u"/a"_s).constData(), 0600) == 0);
            }
        };
    };

    FakeRunWindow window;
    window.destination = destinationTree.root();
    run(window, Module1::fromPaths({src}), changeSource);

    // Then the copy is whole, the changed entry stays in the source, the rest went, and the
    // line says so
    const QString target = destinationTree.path(u"album"_s);
    QCOMPARE(window.sourceText, target + u" (3110byte)コピー済、移動元を削除できない("_s +
                                    u"コピーは完全、コピーの後に変わった1項目が"_s + src +
                                    u"に残っている: "_s + src + u"/"_s + stays + u")\r\n"_s);
    const QString difference = copied.differenceFrom(TreeSnapshot::take(bytesOf(target)));
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
    const QStringList left = filesBelow(src);
    QVERIFY2(left.size() == 1 && left.first().startsWith(stays), qPrintable(left.join(u' ')));
}

void MoveSafetyTest::folderSwappedOnTheWayIsNotFollowed_data()
{
    // Which folder is swapped: "source" (renamed away after the copy, their folder put in its
    // place), "parent" (the folder above the source, swapped for a link to theirs after the
    // copy) or "destination" (swapped for a link to theirs after the run opened it).
    QTest::addColumn<QString>("swapped");
    // False: the destination is a tmpfs of 64 KiB and the source holds two files of 40,000
    // bytes, so that the copy fails after its first file.
    QTest::addColumn<bool>("fits");
    // The folder in their tree that holds their file: one of the source's name where a removal
    // or a clean-up that followed the swap would reach it.
    QTest::addColumn<QString>("theirFolder");
    // "moved", "kept" (the copy is whole, the source stays and the line says so) or "failed"
    // (nothing in the destination, the source whole).
    QTest::addColumn<QString>("outcome");

    QTest::newRow("source replaced after the copy")
        << u"source"_s << true << u"album"_s << u"kept"_s;
    QTest::newRow("parent swapped for a link after the copy")
        << u"parent"_s << true << u"album"_s << u"moved"_s;
    // Their folder holds one of the source's name: the free name is looked up in the folder
    // the run opened, not through the link, so the copy is still called album.
    QTest::newRow("destination swapped for a link before the copy")
        << u"destination"_s << true << u"album"_s << u"moved"_s;
    QTest::newRow("destination swapped for a link before a copy that does not fit")
        << u"destination"_s << false << u"album"_s << u"failed"_s;
}

void MoveSafetyTest::folderSwappedOnTheWayIsNotFollowed()
{
    QFETCH(QString, swapped);
    QFETCH(bool, fits);
    QFETCH(QString, theirFolder);
    QFETCH(QString, outcome);
    // Declared first, so that the destination's tree goes before its tmpfs.
    std::optional<TempTree> smallDisk;
    std::optional<ScopedMount> small;
    QString destinationBase;
    if (fits) {
        destinationBase = otherFilesystemBase();
        SKIP_WITHOUT_OTHER_FILESYSTEM(destinationBase);
    } else {
        smallDisk.emplace();
        small.emplace(ScopedMount::tmpfs(bytesOf(smallDisk->root()), "size=64k"));
        if (!small->ok())
            QSKIP(qPrintable(u"no small tmpfs: "_s + small->error()));
        destinationBase = smallDisk->root();
    }

    // Given a source, a destination, and a tree of someone else's that a link or a rename puts
    // on the run's way
    TempTree tree;
    TempTree destinationTree(destinationBase);
    const QString src = makeAlbum(tree);
    if (!fits) {
        tree.file(u"home/album/big/a"_s, 40000);
        tree.file(u"home/album/big/b"_s, 40000);
    }
    const TreeSnapshot copied = TreeSnapshot::take(bytesOf(src));
    const QString dst = destinationTree.dir(u"dst"_s);
    const QString theirs = tree.path(u"theirs"_s);
    tree.fileWithContent(u"theirs/"_s + theirFolder + u"/precious"_s, "keep me");
    auto swap = [&](InjectingFileSystem& fs) {
        if (swapped == u"source"_s) {
            fs.beforeDelete = [&](const QString&) {
                QVERIFY(::rename(bytesOf(src).constData(),
                                 bytesOf(tree.path(u"home/album.old"_s)).constData()) == 0);
                QVERIFY(::rename(bytesOf(theirs + u'/' + theirFolder).constData(),
                                 bytesOf(src).constData()) == 0);
            };
        } else if (swapped == u"parent"_s) {
            fs.beforeDelete = [&](const QString&) {
                QVERIFY(::rename(bytesOf(tree.path(u"home"_s)).constData(),
                                 bytesOf(tree.path(u"home.moved"_s)).constData()) == 0);
                QVERIFY(QFile::link(theirs, tree.path(u"home"_s)));
            };
        } else {
            fs.beforeCopy = [&](const QString&, const QString&) {
                QVERIFY(::rename(bytesOf(dst).constData(), bytesOf(dst + u".real"_s).constData()) ==
                        0);
                QVERIFY(QFile::link(theirs, dst));
            };
        }
    };

    FakeRunWindow window;
    window.destination = dst;
    run(window, Module1::fromPaths({src}), swap);

    // Then the line says how it ended
    const QString& line = window.sourceText;
    if (outcome == u"moved"_s) {
        QCOMPARE(line, dst + u"/album (3110byte)移動済\r\n"_s);
    } else if (outcome == u"kept"_s) {
        QCOMPARE(line, dst + u"/album (3110byte)コピー済、移動元を削除できない("_s +
                           u"コピーは完全、コピーの後に変わった1項目が"_s + src +
                           u"に残っている: "_s + src + u")\r\n"_s);
    } else {
        QVERIFY2(line.startsWith(u"移動先に (album) が書き込めませんでした。("_s + dst +
                                 u"/.album.kumoneri-partial-"_s) &&
                     line.endsWith(u": "_s + systemMessage(ENOSPC) + u")"_s),
                 qPrintable(line));
    }
    // and the run stayed with the folders it opened: their folder holds its file and nothing
    // else, wherever it is now
    const QString theirsNow = swapped == u"source"_s ? src : theirs + u'/' + theirFolder;
    QCOMPARE(namesIn(theirsNow), QStringList{u"precious"_s});
    QCOMPARE(TempTree::read(theirsNow + u"/precious"_s), QByteArray("keep me"));
    QCOMPARE(namesIn(theirs), swapped == u"source"_s ? QStringList() : QStringList{theirFolder});
    // the folder that was copied is gone after a move, else whole where it is now, and no
    // hidden name of the removal is left beside it
    const QString sourceNow = swapped == u"source"_s   ? tree.path(u"home/album.old"_s)
                              : swapped == u"parent"_s ? tree.path(u"home.moved/album"_s)
                                                       : src;
    if (outcome == u"moved"_s) {
        QVERIFY(!exists(sourceNow));
    } else {
        const QString difference = copied.differenceFrom(TreeSnapshot::take(bytesOf(sourceNow)));
        QVERIFY2(difference.isEmpty(), qPrintable(difference));
    }
    const QStringList beside = namesIn(QFileInfo(sourceNow).path());
    for (const QString& name : beside)
        QVERIFY2(!name.startsWith(u'.'), qPrintable(beside.join(u' ')));
    // and the destination it opened holds the whole copy, or after a failed one nothing at all
    const QString destinationNow = swapped == u"destination"_s ? dst + u".real"_s : dst;
    const QStringList made = namesIn(destinationNow);
    if (outcome == u"failed"_s) {
        QVERIFY2(made.isEmpty(), qPrintable(made.join(u' ')));
    } else {
        QVERIFY2(made == QStringList{u"album"_s}, qPrintable(made.join(u' ')));
        const QString difference =
            copied.differenceFrom(TreeSnapshot::take(bytesOf(destinationNow + u"/album"_s)));
        QVERIFY2(difference.isEmpty(), qPrintable(difference));
    }
}

void MoveSafetyTest::folderClosedToTheUserStopsTheRemoval()
{
    if (::geteuid() != 0)
        QSKIP("needs root to give the tree to the user nobody");
    const QString otherBase = otherFilesystemBase();
    SKIP_WITHOUT_OTHER_FILESYSTEM(otherBase);
    // Given a source of the user nobody with a folder inside that belongs to root, which nobody
    // may read but not change
    TempTree tree;
    TempTree destinationTree(otherBase);
    const QString src = makeAlbum(tree);
    const QString closed = tree.path(u"home/album/deep/more"_s);
    for (const QString& path : {tree.root(), destinationTree.root()})
        QVERIFY(::chmod(bytesOf(path).constData(), 0777) == 0);
    for (const QString& path :
         {tree.path(u"home"_s), src, src + u"/a"_s, src + u"/deep"_s, src + u"/deep/b"_s})
        QVERIFY(::chown(bytesOf(path).constData(), 65534, 65534) == 0);

    // When nobody moves it
    const ChildResult child = runInChild([&] {
        becomeNobody();
        FakeRunWindow window;
        window.destination = destinationTree.root();
        run(window, Module1::fromPaths({src}));
        return window.sourceText.toUtf8();
    });
    VERIFY_CHILD(child);
    const std::optional<QByteArray> report = child.output;

    // Then the copy is whole, the line says so and where the rest stayed, and the closed
    // folder keeps its file
    const QString target = destinationTree.path(u"album"_s);
    const QString line = QString::fromUtf8(*report);
    QVERIFY2(line.startsWith(target + u" (3110byte)コピー済、移動元を削除できない("_s + closed),
             qPrintable(line));
    QVERIFY2(line.endsWith(u"。コピーは完全、移動元の残りは"_s + src + u"にある)\r\n"_s),
             qPrintable(line));
    QCOMPARE(TempTree::read(closed + u"/c"_s).size(), 10);
    QCOMPARE(TempTree::read(target + u"/deep/more/c"_s).size(), 10);
}

void MoveSafetyTest::writerBesideTheMoveLosesNothing()
{
    const QString otherBase = otherFilesystemBase();
    SKIP_WITHOUT_OTHER_FILESYSTEM(otherBase);
    for (int round = 0; round < 5; ++round) {
        // Given a source that another process keeps writing new files into
        TempTree tree;
        TempTree destinationTree(otherBase);
        const QString src = tree.dir(u"album"_s);
        for (int i = 0; i < 400; ++i)
            tree.file(u"album/old/%1"_s.arg(i), 500);
        const QByteArray srcBytes = bytesOf(src);
        int report[2];
        QVERIFY(::pipe(report) == 0);
        const pid_t writer = ::fork();
        QVERIFY(writer >= 0);
        if (writer == 0) {
            ::close(report[0]);
            static const char content[100] = {};
            for (int i = 0;; ++i) {
                char name[64];
                std::snprintf(name, sizeof name, "%s/w%05d", srcBytes.constData(), i);
                const int fd = ::open(name, O_WRONLY | O_CREAT | O_EXCL, 0644);
                if (fd < 0)
                    ::_exit(0);
                const bool whole = ::write(fd, content, sizeof content) == sizeof content;
                ::close(fd);
                // The writer tells which files it completed.
                if (!whole || ::write(report[1], &i, sizeof i) != sizeof i)
                    ::_exit(1);
                ::usleep(300);
            }
        }
        ::close(report[1]);

        FakeRunWindow window;
        window.destination = destinationTree.root();
        window.size = u"1G"_s;
        run(window, Module1::fromPaths({src}));
        ::kill(writer, SIGKILL);
        ::waitpid(writer, nullptr, 0);
        int completed = -1;
        for (int i; ::read(report[0], &i, sizeof i) == sizeof i;)
            completed = i;
        ::close(report[0]);

        // Then every file it completed is whole in the source or in the copy
        const QString target = destinationTree.path(u"album"_s);
        QVERIFY2(window.sourceText.startsWith(target + u" ("_s), qPrintable(window.sourceText));
        for (int i = 0; i <= completed; ++i) {
            const QString name = u"/w%1"_s.arg(i, 5, 10, QLatin1Char('0'));
            const bool kept = TempTree::read(src + name).size() == 100 ||
                              TempTree::read(target + name).size() == 100;
            QVERIFY2(kept, qPrintable(u"round %1 lost %2"_s.arg(round).arg(name)));
        }
        for (int i = 0; i < 400; ++i)
            QCOMPARE(TempTree::read(target + u"/old/%1"_s.arg(i)).size(), 500);
    }
}

void MoveSafetyTest::editorSaveAtADelayedUnlinkIsKept()
{
    if (ranAsInnerRun([](FakeRunWindow& window) { window.size = u"1G"_s; }))
        return;
    SKIP_WITHOUT_STRACE();
    const QString otherBase = otherFilesystemBase();
    SKIP_WITHOUT_OTHER_FILESYSTEM(otherBase);

    // Given a folder of 300 documents, moved across filesystems by a run whose fifth unlink
    // waits one and a half seconds, and an editor that saves a new version of every document
    // as soon as the removal has begun
    TempTree tree;
    TempTree destinationTree(otherBase);
    const QString src = tree.dir(u"album"_s);
    for (int i = 0; i < 300; ++i)
        tree.fileWithContent(u"album/doc%1"_s.arg(i), "old");
    const QString dst = destinationTree.dir(u"dst"_s);
    std::atomic<bool> saved{false};
    std::thread editor([&] {
        QElapsedTimer waited;
        waited.start();
        while (namesIn(src).size() == 300 && waited.elapsed() < 60000)
            ::usleep(500);
        ::usleep(100000); // well inside the delayed unlink
        bool all = true;
        for (int i = 0; i < 300; ++i)
            all = saveAsEditorsDo(bytesOf(src + u"/doc%1"_s.arg(i)), "new") && all;
        saved = all;
    });

    QByteArray output;
    const bool ended = runSelfUnderStrace(
        {u"-o"_s, u"/dev/null"_s, u"-e"_s, u"inject=unlinkat:delay_enter=1500000:when=5"_s}, src,
        dst, output);
    editor.join();
    QVERIFY2(ended, output.constData());
    QVERIFY2(saved, "the editor could not save every document");
    const std::optional<QString> reported = reportIn(output);
    QVERIFY2(reported, output.constData());
    const QString& report = *reported;

    // Then every new version is in the source under its name, and the line says what stayed
    for (int i = 0; i < 300; ++i)
        QCOMPARE(TempTree::read(src + u"/doc%1"_s.arg(i)), QByteArray("new"));
    QVERIFY2(report.startsWith(dst + u"/album (900byte)コピー済、移動元を削除できない("_s),
             qPrintable(report));
    const KeptLine kept = keptIn(report, src);
    QVERIFY2(kept.count > 0 && exists(kept.first), qPrintable(report));
    QCOMPARE(filesBelow(dst + u"/album"_s).size(), 300);
}

void MoveSafetyTest::editorSavingAllAlongLosesNoVersion()
{
    const QString otherBase = otherFilesystemBase();
    SKIP_WITHOUT_OTHER_FILESYSTEM(otherBase);
    int roundsWithKept = 0;
    for (int round = 0; round < 40; ++round) {
        // Given a folder of 300 documents and an editor that keeps saving new versions of
        // random ones, telling which saves it completed
        TempTree tree;
        TempTree destinationTree(otherBase);
        const QString src = tree.dir(u"album"_s);
        for (int i = 0; i < 300; ++i)
            tree.fileWithContent(u"album/doc%1"_s.arg(i), "doc" + QByteArray::number(i) + " v0");
        const QByteArray srcBytes = bytesOf(src);
        // Its temporary files are kept outside the folder, so that the copy never meets one
        // that is renamed away before it can be read.
        const QByteArray temporary = bytesOf(tree.dir(u"editor"_s)) + "/.~save";
        int completed[2];
        QVERIFY(::pipe(completed) == 0);
        const pid_t editor = ::fork();
        QVERIFY(editor >= 0);
        if (editor == 0) {
            ::close(completed[0]);
            QRandomGenerator random(quint32(round) * 7919u + 1u);
            for (int version = 1;; ++version) {
                const int doc = int(random.bounded(300));
                const QByteArray path = srcBytes + "/doc" + QByteArray::number(doc);
                if (saveAsEditorsDo(
                        path, "doc" + QByteArray::number(doc) + " v" + QByteArray::number(version),
                        temporary)) {
                    const int record[2] = {doc, version};
                    if (::write(completed[1], record, sizeof record) != sizeof record)
                        ::_exit(1);
                }
                ::usleep(50);
            }
        }
        ::close(completed[1]);

        // When the folder is moved to another filesystem meanwhile
        ::usleep(2000);
        FakeRunWindow window;
        window.destination = destinationTree.root();
        window.size = u"1G"_s;
        run(window, Module1::fromPaths({src}));
        ::kill(editor, SIGKILL);
        ::waitpid(editor, nullptr, 0);
        QList<int> lastVersion(300, 0);
        for (int record[2]; ::read(completed[0], record, sizeof record) == sizeof record;)
            lastVersion[record[0]] = record[1];
        ::close(completed[0]);

        // Then the last saved version of every document, or a later one whose save the kill
        // cut short of telling, is in the source or in the copy, and a source that stayed is
        // named with what stayed in it
        const QString target = destinationTree.path(u"album"_s);
        const auto versionAt = [](const QString& path, int doc) {
            const QByteArray content = TempTree::read(path);
            const QByteArray stem = "doc" + QByteArray::number(doc) + " v";
            return content.startsWith(stem) ? content.mid(stem.size()).toInt() : -1;
        };
        for (int doc = 0; doc < 300; ++doc) {
            const QString name = u"/doc%1"_s.arg(doc);
            const int newest = std::max(versionAt(src + name, doc), versionAt(target + name, doc));
            QVERIFY2(newest >= lastVersion[doc],
                     qPrintable(u"round %1 lost doc%2 v%3 (newest found: v%4)"_s.arg(round)
                                    .arg(doc)
                                    .arg(lastVersion[doc])
                                    .arg(newest)));
        }
        const QString& line = window.sourceText;
        if (exists(src)) {
            const KeptLine kept = keptIn(line, src);
            QVERIFY2(kept.count > 0 && exists(kept.first),
                     qPrintable(u"round %1: "_s.arg(round) + line));
            ++roundsWithKept;
        } else {
            QCOMPARE(line, target + u" ("_s + line.section(u'(', 1).section(u')', 0, 0) +
                               u")移動済\r\n"_s);
        }
    }
    qInfo("of 40 moves beside an editor, %d kept something in the source", roundsWithKept);
}

void MoveSafetyTest::hiddenNameTakenDuringTheCleanUpStaysWhole()
{
    if (ranAsInnerRun())
        return;
    SKIP_WITHOUT_STRACE();
    const QString otherBase = otherFilesystemBase();
    SKIP_WITHOUT_OTHER_FILESYSTEM(otherBase);

    // Given a move whose copy fails at the sync, so that its hidden copy is cleaned up with
    // every unlink slowed down, and someone who renames the hidden copy away as soon as it
    // appears and puts a folder of their own under its name
    TempTree tree;
    TempTree destinationTree(otherBase);
    const QString src = makeAlbum(tree);
    const TreeSnapshot before = TreeSnapshot::take(bytesOf(src));
    const QString dst = destinationTree.dir(u"dst"_s);
    const QString theirs = destinationTree.fileWithContent(u"theirs/precious"_s, "keep me");
    QString hidden;
    std::thread swapper([&] {
        const auto hiddenNow = [&] {
            for (const QString& name : namesIn(dst))
                if (name.startsWith(u".album.kumoneri-partial-"_s))
                    return name;
            return QString();
        };
        QElapsedTimer waited;
        waited.start();
        while (hiddenNow().isEmpty() && waited.elapsed() < 60000)
            ::usleep(200);
        // The copy renames its folder once more at once, to the name that marks it as ours;
        // the clean-up, slowed down, lasts well over a second.
        ::usleep(100000);
        hidden = hiddenNow();
        if (hidden.isEmpty())
            return;
        const QByteArray at = bytesOf(dst + u'/' + hidden);
        if (::rename(at.constData(), bytesOf(dst + u"/moved-away"_s).constData()) != 0 ||
            ::rename(bytesOf(destinationTree.path(u"theirs"_s)).constData(), at.constData()) != 0)
            hidden.clear();
    });

    QByteArray output;
    const bool ended =
        runSelfUnderStrace({u"-o"_s, u"/dev/null"_s, u"-e"_s, u"inject=syncfs:error=EIO"_s, u"-e"_s,
                            u"inject=unlinkat:delay_enter=300000"_s},
                           src, dst, output);
    swapper.join();
    QVERIFY2(ended, output.constData());
    QVERIFY2(!hidden.isEmpty(), "the hidden copy was never seen, or could not be swapped");
    const std::optional<QString> reported = reportIn(output);
    QVERIFY2(reported, output.constData());
    const QString& report = *reported;

    // Then the folder under the hidden name is theirs, whole; ours was emptied through its
    // descriptor where it was moved to; the line names the hidden copy it could not remove
    QCOMPARE(TempTree::read(dst + u'/' + hidden + u"/precious"_s), QByteArray("keep me"));
    QCOMPARE(namesIn(dst + u'/' + hidden), QStringList{u"precious"_s});
    QCOMPARE(namesIn(dst + u"/moved-away"_s), QStringList());
    // (after the failed write's own entry and reason)
    QCOMPARE(report, u"移動先に (album) が書き込めませんでした。("_s + dst + u'/' + hidden +
                         u": "_s + systemMessage(EIO) + u")(未完成のコピーを削除できない: "_s +
                         dst + u'/' + hidden + u": "_s + systemMessage(ENOENT) + u")"_s);
    const QString difference = before.differenceFrom(TreeSnapshot::take(bytesOf(src)));
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
    (void)theirs;
}

void MoveSafetyTest::refusedSystemCall_data()
{
    QTest::addColumn<QString>("injection"); // for strace -e
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("acrossFilesystems");
    // "failed write", "copy kept" (whole under its name, the source whole too, and the line
    // says so: its words after the size are `says`, "@" standing for the destination folder and
    // "#" for the source), "refused", "done", or "left out" (copied without the entry, which
    // stays)
    QTest::addColumn<QString>("outcome");
    // What the line says after its start: the system's reason of a failed write, the words
    // about the entry left out, or a note of metadata not kept.
    QTest::addColumn<QString>("says");
    // For "left out": the entry of the album that stays in the source.
    QTest::addColumn<QString>("leftOut");

    QTest::newRow("sync of the destination fails")
        << u"inject=syncfs:error=EIO"_s << u"移動"_s << true << u"failed write"_s
        << systemMessage(EIO) + u")"_s << QString();
    // The rename is made, but whether it survives a crash is in doubt: the source stays.
    QTest::newRow("sync of the destination folder fails")
        << u"inject=fsync:error=EIO"_s << u"移動"_s << true << u"copy kept"_s
        << u"コピー済、移動元を削除できない(@: "_s + systemMessage(EIO) +
               u"。コピーは完全、移動元の残りは#にある)"_s
        << QString();
    QTest::newRow("sync of the destination folder fails for a copy")
        << u"inject=fsync:error=EIO"_s << u"コピー"_s << true << u"copy kept"_s
        << u"コピー済(@: "_s + systemMessage(EIO) + u")"_s << QString();
    QTest::newRow("sync of the destination folder interrupted, always")
        << u"inject=fsync:error=EINTR"_s << u"移動"_s << true << u"copy kept"_s
        << u"コピー済、移動元を削除できない(@: "_s + systemMessage(EINTR) +
               u"。コピーは完全、移動元の残りは#にある)"_s
        << QString();
    // Asked again, the sync goes through: the move is done.
    QTest::newRow("sync of the destination folder interrupted once")
        << u"inject=fsync:error=EINTR:when=1"_s << u"移動"_s << true << u"done"_s << QString()
        << QString();
    QTest::newRow("destination full during the copy")
        << u"inject=copy_file_range:error=ENOSPC"_s << u"移動"_s << true << u"failed write"_s
        << systemMessage(ENOSPC) + u")"_s << QString();
    // A destination that folds case answers EEXIST for a second name inside the copy.
    QTest::newRow("name exists inside a move's copy")
        << u"inject=mkdirat:error=EEXIST:when=2+"_s << u"移動"_s << true << u"left out"_s
        << u"移動先に置けない1項目が"_s << u"deep"_s;
    QTest::newRow("name exists inside a copy on one filesystem")
        << u"inject=mkdirat:error=EEXIST:when=2+"_s << u"コピー"_s << false << u"left out"_s
        << u"コピー先に置けない1項目が"_s << u"deep"_s;
    // A stick: no symbolic links (ENOSYS), no hard links (EPERM).
    QTest::newRow("destination without symbolic links")
        << u"inject=symlinkat:error=ENOSYS"_s << u"移動"_s << true << u"left out"_s
        << u"移動先に置けない1項目が"_s << u"deep/link"_s;
    QTest::newRow("destination without hard links")
        << u"inject=linkat:error=EPERM"_s << u"移動"_s << true << u"left out"_s
        << u"移動先に置けない1項目が"_s << u"deep/b|deep/more/a2"_s;
    // sshfs as a source: readlinkat answers EPERM for a link.
    QTest::newRow("link of the source that cannot be read")
        << u"inject=readlinkat:error=EPERM"_s << u"移動"_s << true << u"left out"_s
        << u"移動元から読めない1項目が"_s << u"deep/link"_s;
    // A GNOME SMB share: every fchmod answers EOPNOTSUPP.
    QTest::newRow("destination that refuses modes")
        << u"inject=fchmod:error=EOPNOTSUPP"_s << u"移動"_s << true << u"done"_s
        << u"(移動先で保てない: アクセス権)"_s << QString();
    QTest::newRow("destination that refuses extended attributes")
        << u"inject=fsetxattr:error=EOPNOTSUPP"_s << u"コピー"_s << true << u"done"_s
        << u"(コピー先で保てない: 拡張属性、ACL)"_s << QString();
    // sshfs: times of a link set through it, on a dangling one ENOENT.
    QTest::newRow("destination that refuses the times of a link")
        << u"inject=utimensat:error=ENOENT"_s << u"移動"_s << true << u"done"_s
        << u"(移動先で保てない: 時刻)"_s << QString();
    // name_000 of a long name is too long for the destination: only this entry ends.
    QTest::newRow("name too long at the rename")
        << u"inject=renameat2:error=ENAMETOOLONG"_s << u"移動"_s << true << u"refused"_s
        << systemMessage(ENAMETOOLONG) + u")"_s << QString();
    QTest::newRow("copy where renaming without replacing is unsupported")
        << u"inject=renameat2:error=EINVAL"_s << u"コピー"_s << false << u"done"_s << QString()
        << QString();
    QTest::newRow("move where renaming without replacing is unsupported")
        << u"inject=renameat2:error=EINVAL"_s << u"移動"_s << false << u"done"_s << QString()
        << QString();
}

void MoveSafetyTest::refusedSystemCall()
{
    QFETCH(QString, injection);
    QFETCH(QString, mode);
    QFETCH(bool, acrossFilesystems);
    QFETCH(QString, outcome);
    QFETCH(QString, says);
    QFETCH(QString, leftOut);

    if (ranAsInnerRun([&](FakeRunWindow& window) { window.mode = mode; }))
        return;
    SKIP_WITHOUT_STRACE();
    const QString otherBase = acrossFilesystems ? otherFilesystemBase() : QString();
    if (acrossFilesystems)
        SKIP_WITHOUT_OTHER_FILESYSTEM(otherBase);

    // Given a source with a link, a second name of a file and an extended attribute, a
    // destination, and one kind of system call the system refuses
    TempTree tree;
    TempTree destinationTree(otherBase);
    const QString src = makeAlbum(tree);
    QVERIFY(QFile::link(u"../a"_s, src + u"/deep/link"_s));
    QVERIFY(::link(bytesOf(src + u"/deep/b"_s).constData(),
                   bytesOf(src + u"/deep/more/a2"_s).constData()) == 0);
    if (::setxattr(bytesOf(src + u"/a"_s).constData(), "user.xdg.tags", "tax-2024", 8, 0) != 0)
        QSKIP("the temporary folder's filesystem holds no user attributes");
    // An ACL that gives the user nobody rw- and the owning group nothing: mode 0660 shows its
    // mask, not what the group has.
    const QByteArray acl = FsTest::aclGranting(65534, 6, 0);
    QVERIFY(::setxattr(bytesOf(src + u"/deep/b"_s).constData(), "system.posix_acl_access",
                       acl.constData(), std::size_t(acl.size()), 0) == 0);
    const TreeSnapshot before = TreeSnapshot::take(bytesOf(src));
    const QString dst = destinationTree.dir(u"dst"_s);

    // When the run works under that refusal
    QByteArray output;
    const bool ended =
        runSelfUnderStrace({u"-o"_s, u"/dev/null"_s, u"-e"_s, injection}, src, dst, output);
    QVERIFY2(ended, output.constData());
    const std::optional<QString> reported = reportIn(output);
    QVERIFY2(reported, output.constData());
    const QString report = reported->trimmed();

    // Then it ends as a failed write, a refused entry, done, or done without the entry left
    // out; nothing half made stays in the destination, and the source is whole unless the move
    // was done, when only what was left out stays
    const QString target = dst + u"/album"_s;
    const QString size = u" (3210byte)"_s;
    if (outcome == u"copy kept"_s) {
        QCOMPARE(report, target + size + QString(says).replace(u"@"_s, dst).replace(u"#"_s, src));
    } else if (outcome.startsWith(u"failed write"_s)) {
        QVERIFY2(report.startsWith(mode + u"先に (album) が書き込めませんでした。("_s) &&
                     report.endsWith(says),
                 qPrintable(report));
    } else if (outcome == u"refused"_s) {
        QVERIFY2(report.startsWith(src + size + u" "_s + mode + u"できない("_s) &&
                     report.endsWith(says),
                 qPrintable(report));
    } else if (outcome == u"left out"_s) {
        const QString words = mode == u"移動"_s ? u"コピー済、移動元を削除できない("_s + says + src
                                                : u"コピー済("_s + says + src;
        const QString start = target + size + words + u"に残っている: "_s + src + u"/"_s;
        bool named = false;
        for (const QString& name : leftOut.split(u'|'))
            named = named || report.startsWith(start + name + u": "_s);
        QVERIFY2(named, qPrintable(report));
    } else {
        QCOMPARE(report, target + size + mode + u"済"_s + says);
    }
    if (outcome == u"done"_s || outcome == u"left out"_s || outcome == u"copy kept"_s) {
        QVERIFY(exists(target + u"/a"_s));
        QCOMPARE(namesIn(dst), QStringList{u"album"_s});
    } else {
        // Nothing, or a hidden copy that could not be removed (a clean-up that renames is
        // refused too) and that the line names
        for (const QString& left : namesIn(dst))
            QVERIFY2(left.contains(u".kumoneri-partial-"_s) && report.contains(left),
                     qPrintable(report));
    }
    if (outcome == u"left out"_s) {
        // The entry left out is not in the copy and is still in the source (of a file's two
        // names, both stay, and the copy holds one), everything else is in the copy; a move
        // removed everything else.
        const QStringList names = leftOut.split(u'|');
        int copied = 0;
        for (const QString& name : names) {
            QVERIFY2(exists(src + u"/"_s + name), qPrintable(name));
            copied += exists(target + u"/"_s + name) ? 1 : 0;
        }
        QCOMPARE(copied, int(names.size()) - 1);
        for (const SnapshotEntry& e : before.entries()) {
            const QString path = QFile::decodeName(e.path);
            bool aboveOrBelow = path == u"."_s;
            for (const QString& name : names)
                aboveOrBelow = aboveOrBelow || path == name || path.startsWith(name + u"/"_s) ||
                               name.startsWith(path + u"/"_s);
            if (aboveOrBelow)
                continue;
            QVERIFY2(exists(target + u"/"_s + path), qPrintable(u"not copied: "_s + path));
            if (mode == u"移動"_s)
                QVERIFY2(!exists(src + u"/"_s + path), qPrintable(u"not removed: "_s + path));
        }
    } else if (outcome != u"done"_s || mode != u"移動"_s) {
        const QString difference = before.differenceFrom(TreeSnapshot::take(bytesOf(src)));
        QVERIFY2(difference.isEmpty(), qPrintable(difference));
    } else {
        QVERIFY(!exists(src));
    }
    if (outcome == u"done"_s) {
        // Everything is in the copy; what the destination refused is only not kept, and a file
        // whose ACL was not kept gives its owning group no more than the ACL gave it
        for (const SnapshotEntry& e : before.entries())
            QVERIFY2(exists(target + u"/"_s + QFile::decodeName(e.path)), e.path.constData());
        struct stat st;
        QVERIFY(::stat(bytesOf(target + u"/deep/b"_s).constData(), &st) == 0);
        if (report.contains(u"ACL"_s))
            QCOMPARE(int(st.st_mode & 070), 0);
        else if (!report.contains(u"アクセス権"_s))
            QVERIFY(
                FsTest::keptAttributesOf(bytesOf(target + u"/deep/b"_s)).contains("acl_access"));
    }
}

void MoveSafetyTest::syncAndRenameComeBeforeTheSourceGoes()
{
    if (ranAsInnerRun())
        return;
    SKIP_WITHOUT_STRACE();
    const QString otherBase = otherFilesystemBase();
    SKIP_WITHOUT_OTHER_FILESYSTEM(otherBase);

    // Given a move across filesystems, traced
    TempTree tree;
    TempTree destinationTree(otherBase);
    const QString src = makeAlbum(tree);
    const QString dst = destinationTree.dir(u"dst"_s);
    const QString log = tree.path(u"trace"_s);
    QByteArray output;
    QVERIFY2(runSelfUnderStrace({u"-o"_s, log, u"-e"_s,
                                 u"trace=mkdirat,syncfs,renameat2,renameat,fsync,unlinkat"_s},
                                src, dst, output),
             output.constData());

    // Then the copy is made under a hidden temporary name, synced, renamed to its name without
    // replacing anything, and that rename made durable, all before the first removal
    const QList<QByteArray> calls = TempTree::read(log).split('\n');
    qsizetype claim = -1, sync = -1, rename = -1, durable = -1, firstRemoval = -1;
    for (qsizetype i = 0; i < calls.size(); ++i) {
        const QByteArray& c = calls[i];
        if (claim < 0 && c.contains("mkdirat(") && c.contains("\".album.kumoneri-partial-"))
            claim = i;
        else if (claim >= 0 && sync < 0 && c.contains("syncfs(") && c.endsWith("= 0"))
            sync = i;
        else if (rename < 0 && c.contains("renameat2(") && c.contains("RENAME_NOREPLACE") &&
                 c.contains("\"album\"") && c.endsWith("= 0"))
            rename = i;
        else if (rename >= 0 && durable < 0 && c.contains("fsync(") && c.endsWith("= 0"))
            durable = i;
        else if (firstRemoval < 0 && c.contains("unlinkat(") && !c.contains("kumoneri-partial"))
            firstRemoval = i;
    }
    const QString order = u"claim %1, sync %2, rename %3, durable %4, first removal %5"_s.arg(claim)
                              .arg(sync)
                              .arg(rename)
                              .arg(durable)
                              .arg(firstRemoval);
    QVERIFY2(claim >= 0 && claim < sync && sync < rename && rename < durable &&
                 durable < firstRemoval,
             qPrintable(order));
    QVERIFY(!exists(src));
}

void MoveSafetyTest::killedRunsLeaveNoPartialCopyUnderARealName()
{
    const QString otherBase = otherFilesystemBase();
    SKIP_WITHOUT_OTHER_FILESYSTEM(otherBase);
    TempTree tree;
    TempTree destinationTree(otherBase);
    const QString src = tree.dir(u"album"_s);
    const QString dst = destinationTree.dir(u"dst"_s);
    // 200 files in 20 folders: a kill lands inside a file, between files and between folders
    // alike, and 16 moves of it take seconds on a busy machine
    const auto makeSource = [&] {
        for (int i = 0; i < 200; ++i)
            tree.file(u"album/%1/%2"_s.arg(i % 20).arg(i), 2000 + i);
    };
    makeSource();
    const auto moveInChild = [&]() -> pid_t {
        const pid_t child = ::fork();
        if (child == 0) {
            FakeRunWindow window;
            window.destination = dst;
            window.size = u"1G"_s;
            run(window, Module1::fromPaths({src}));
            ::_exit(0);
        }
        return child;
    };

    // How long one whole move takes here, so that the kills fall anywhere inside one
    QElapsedTimer timer;
    timer.start();
    pid_t child = moveInChild();
    QVERIFY(child > 0);
    ::waitpid(child, nullptr, 0);
    const qint64 wholeRunUs = std::max<qint64>(timer.nsecsElapsed() / 1000, 1000);

    int partialSeen = 0, wholeSeen = 0;
    for (int round = 0; round < 15; ++round) {
        // Given a fresh source and an empty destination
        QDir(dst).removeRecursively();
        QDir(src).removeRecursively();
        QVERIFY(QDir().mkpath(dst) && QDir().mkpath(src));
        makeSource();
        const TreeSnapshot original = TreeSnapshot::take(bytesOf(src));

        // When the move is killed at a random moment
        child = moveInChild();
        QVERIFY(child > 0);
        ::usleep(useconds_t(QRandomGenerator::global()->bounded(wholeRunUs)));
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);

        // Then a folder under a real name is a whole copy, and every file is whole in the
        // source or in that copy
        bool copyWhole = false;
        for (const QString& name : namesIn(dst)) {
            if (name.startsWith(u".album.kumoneri-partial-"_s)) {
                ++partialSeen;
                continue;
            }
            QCOMPARE(name, u"album"_s);
            const QString difference =
                original.differenceFrom(TreeSnapshot::take(bytesOf(dst + u"/album"_s)));
            QVERIFY2(difference.isEmpty(), qPrintable(u"round %1: "_s.arg(round) + difference));
            copyWhole = true;
            ++wholeSeen;
        }
        for (const SnapshotEntry& e : original.entries()) {
            if (e.type != 'f')
                continue;
            const QString path = QFile::decodeName(e.path);
            const bool inSource = TempTree::read(src + u"/"_s + path).size() == e.size;
            QVERIFY2(inSource || copyWhole, qPrintable(u"round %1 lost %2"_s.arg(round).arg(path)));
        }
    }
    qInfo("of 15 killed runs, %d left a partial copy under its temporary name, %d a whole copy",
          partialSeen, wholeSeen);
}

void MoveSafetyTest::killWhileTheHiddenCopyIsMadeLeavesALeftover_data()
{
    QTest::addColumn<QString>("killedAt"); // strace: the call at whose start SIGKILL comes
    QTest::newRow("made, not yet locked") << u"flock:when=1"_s;
    QTest::newRow("locked, nothing written yet") << u"mkdirat:when=2"_s;
}

void MoveSafetyTest::killWhileTheHiddenCopyIsMadeLeavesALeftover()
{
    if (ranAsInnerRun([](FakeRunWindow& window) { window.mode = u"コピー"_s; }))
        return;
    SKIP_WITHOUT_STRACE();
    QFETCH(QString, killedAt);
    // Given a copy run killed with SIGKILL while it made its hidden copy
    TempTree tree;
    const QString src = makeAlbum(tree);
    const QString dst = tree.dir(u"dst"_s);
    QByteArray output;
    QVERIFY2(!runSelfUnderStrace({u"-o"_s, u"/dev/null"_s, u"-e"_s,
                                  u"inject="_s + killedAt.replace(u":"_s, u":signal=KILL:"_s)},
                                 src, dst, output),
             "the run was not killed");
    const QStringList left = namesIn(dst);
    QVERIFY2(left.size() == 1 && left.first().startsWith(u".album.kumoneri-partial-"_s),
             qPrintable(left.join(u' ')));

    // When the next run copies the album there
    FakeRunWindow window;
    window.destination = dst;
    window.mode = u"コピー"_s;
    run(window, Module1::fromPaths({src}));

    // Then what the killed run left is gone, and the copy is whole
    QCOMPARE(namesIn(dst), QStringList{u"album"_s});
    const TreeSnapshot original = TreeSnapshot::take(bytesOf(src));
    const QString difference =
        original.differenceFrom(TreeSnapshot::take(bytesOf(dst + u"/album"_s)));
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
}

void MoveSafetyTest::copyReportsItsBytes()
{
    // Given a copy of 3 MiB in files of 1 MiB, and a move on one filesystem
    TempTree tree;
    const QString dst = tree.dir(u"dst"_s);
    for (int i = 0; i < 3; ++i)
        tree.file(u"big/%1"_s.arg(i), 1024 * 1024);
    tree.file(u"small/a"_s, 10);

    FakeRunWindow copying;
    copying.destination = dst;
    copying.mode = u"コピー"_s;
    copying.size = u"1G"_s;
    run(copying, Module1::fromPaths({tree.path(u"big"_s)}));
    FakeRunWindow moving;
    moving.destination = dst;
    run(moving, Module1::fromPaths({tree.path(u"small"_s)}));

    // Then the copy reports growing byte counts against the size, ending with all of it, and
    // the move reports itself done at once
    const std::uint64_t size = 3 * 1024 * 1024;
    QVERIFY2(copying.entryProgress.size() >= 2,
             qPrintable(u"%1 reports"_s.arg(copying.entryProgress.size())));
    std::uint64_t last = 0;
    for (const auto& [done, total] : copying.entryProgress) {
        QCOMPARE(total, size);
        QVERIFY(done >= last && done <= size);
        last = done;
    }
    QCOMPARE(last, size);
    QCOMPARE(moving.entryProgress, (QList<std::pair<std::uint64_t, std::uint64_t>>{{10, 10}}));
}

int main(int argc, char** argv)
{
    // Private mounts must be set up while the process has one thread.
    enterPrivateMountNamespace();
    QCoreApplication app(argc, argv);
    MoveSafetyTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_move_safety.moc"
