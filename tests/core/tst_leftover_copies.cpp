// The hidden partial copies that killed runs leave in a destination: the next run that works
// there removes them, but never one that a live run is still filling, nor a folder of the user's
// that only carries the name's mark (one made by hand, one moved or copied in from elsewhere, a
// source of the run itself, one that holds a source), nor anything that is not a folder; and the
// entries a removal set aside and a crash left in a source.
#include "ChildProcess.h"
#include "MountNamespace.h"
#include "RunFixture.h"
#include "RunReport.h"
#include "StagedCopy.h"
#include "TempTree.h"
#include "TestPaths.h"
#include "TreeSnapshot.h"
#include "removal/SetAside.h"
#include "service/PartialFolders.h"
#include "service/PosixFileSystem.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>

#include <algorithm>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

using posix::PosixFileSystem;

using namespace Qt::Literals::StringLiterals;
using namespace RunFixture;

namespace {

// Names in the folder, hidden ones included, sorted by their characters (case counts).
QStringList namesByNameIn(const QString& folder)
{
    return QDir(folder).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

QStringList hiddenCopiesIn(const QString& folder)
{
    return namesByNameIn(folder).filter(u".kumoneri-partial-"_s);
}

// 1.2 MB in 12 files and two folders, so that a copy reports its progress a few times.
QString makeAlbum(TempTree& tree, const QString& relative)
{
    for (int i = 0; i < 12; ++i)
        tree.file(relative + u"/%1/f%2"_s.arg(i % 2).arg(i), 100000 + i);
    return tree.path(relative);
}

// A hidden copy of `source` in `destination` whose maker was killed after copying it: the copy
// is there, its lock gone with the process. Returns its name, or an empty text.
QString leaveKilledCopy(const QString& source, const QString& destination)
{
    const QStringList before = hiddenCopiesIn(destination);
    const pid_t child = ::fork();
    if (child == 0) {
        PosixFileSystem fs;
        auto copy = fs.CopyFolderAside(*fs.OpenFolder(source, false),
                                       *fs.OpenFolder(destination, true), false);
        ::kill(::getpid(), SIGKILL);
        ::_exit(1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    QStringList made = hiddenCopiesIn(destination);
    for (const QString& name : before)
        made.removeOne(name);
    return WIFSIGNALED(status) && made.size() == 1 ? made.first() : QString();
}

// A window whose run is killed as soon as the copy has reported some of its bytes.
class KillingWindow : public FakeRunWindow
{
public:
    void setEntryProgress(std::uint64_t bytesDone, std::uint64_t bytesTotal) override
    {
        if (bytesDone > 0 && bytesDone < bytesTotal)
            ::kill(::getpid(), SIGKILL);
        FakeRunWindow::setEntryProgress(bytesDone, bytesTotal);
    }
};

// The report lines of a copy of the album.
QString copied(const QString& target)
{
    return RunReport::done(target, 1200066, u"コピー"_s);
}

QString copiedUnderNewName(const QString& target)
{
    return RunReport::doneUnderNewName(target, 1200066, u"コピー"_s);
}

// A run that copies the sources into the destination.
QString copyRun(const QStringList& sources, const QString& destination)
{
    FakeRunWindow window;
    window.destination = destination;
    window.mode = u"コピー"_s;
    window.size = u"1G"_s;
    run(window, Module1::fromPaths(sources));
    return window.sourceText;
}

// A run that moves or copies the sources into the destination.
QString runOf(const QStringList& sources, const QString& destination, const QString& mode)
{
    FakeRunWindow window;
    window.destination = destination;
    window.mode = mode;
    window.size = u"1G"_s;
    run(window, Module1::fromPaths(sources));
    return window.sourceText;
}

// Every file's bytes below the folders, hidden ones included, each once per name.
QList<QByteArray> fileContentsIn(const QStringList& tops)
{
    QList<QByteArray> contents;
    for (const QString& top : tops) {
        const TreeSnapshot snapshot = TreeSnapshot::take(bytesOf(top));
        for (const SnapshotEntry& e : snapshot.entries())
            if (e.type == 'f')
                contents.append(TempTree::read(top + u'/' + QFile::decodeName(e.path)));
    }
    std::sort(contents.begin(), contents.end());
    return contents;
}

// The paths below top whose last name is one a removal gives what it sets aside.
QStringList setAsideBelow(const QString& top)
{
    QStringList found;
    const TreeSnapshot snapshot = TreeSnapshot::take(bytesOf(top));
    for (const SnapshotEntry& e : snapshot.entries()) {
        const QByteArray name = e.path.mid(e.path.lastIndexOf('/') + 1);
        if (posix::SetAside::isHiddenName(name))
            found.append(QFile::decodeName(e.path));
    }
    return found;
}

// Sets the entry `name` of the folder aside as a removal does just before it removes it, and
// returns its hidden name (empty when that failed): what a removal killed there leaves.
QString setAside(const QString& folder, const QString& name)
{
    const int dirFd = ::open(bytesOf(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    posix::SetAside aside;
    const bool taken =
        dirFd >= 0 && aside.take(dirFd, bytesOf(name)).kind == posix::SetAside::TakeResult::Taken;
    if (dirFd >= 0)
        ::close(dirFd);
    return taken ? QFile::decodeName(aside.hiddenName()) : QString();
}

} // namespace

class LeftoverCopiesTest : public QObject
{
    Q_OBJECT

private slots:
    void killedRunsCopyGoesWithTheNextRun_data()
    {
        QTest::addColumn<bool>("whileCopying"); // else: once copied, before it got its name
        QTest::newRow("killed while copying") << true;
        QTest::newRow("killed before the copy got its name") << false;
    }

    void killedRunsCopyGoesWithTheNextRun()
    {
        QFETCH(bool, whileCopying);
        // Given a copy run killed with SIGKILL, which left its hidden copy in the destination
        TempTree tree;
        const QString album = makeAlbum(tree, u"album"_s);
        const QString dst = tree.dir(u"dst"_s);
        const TreeSnapshot original = TreeSnapshot::take(bytesOf(album));
        const pid_t child = ::fork();
        if (child == 0) {
            KillingWindow window;
            window.destination = dst;
            window.mode = u"コピー"_s;
            window.size = u"1G"_s;
            run(window, Module1::fromPaths({album}), [&](InjectingFileSystem& fs) {
                if (!whileCopying)
                    fs.beforePublish = [](const QString&) { ::kill(::getpid(), SIGKILL); };
            });
            ::_exit(0);
        }
        int status = 0;
        QVERIFY(::waitpid(child, &status, 0) == child);
        QVERIFY2(WIFSIGNALED(status), "the run was not killed");
        QCOMPARE(hiddenCopiesIn(dst).size(), 1);

        // When the next run copies the album into that destination
        const QString report = copyRun({album}, dst);

        // Then the leftover is gone, the new copy is whole and the source untouched
        QCOMPARE(report, copied(dst + u"/album"_s));
        QCOMPARE(namesByNameIn(dst), QStringList{u"album"_s});
        QVERIFY(original.differenceFrom(TreeSnapshot::take(bytesOf(dst + u"/album"_s))).isEmpty());
        QVERIFY(original.differenceFrom(TreeSnapshot::take(bytesOf(album))).isEmpty());
    }

    void copyALiveRunHoldsStays()
    {
        // Given a hidden copy that another process has made and still holds, not yet named
        TempTree tree;
        const QString album = makeAlbum(tree, u"album"_s);
        const QString photos = makeAlbum(tree, u"photos"_s);
        const QString dst = tree.dir(u"dst"_s);
        int ready[2], go[2];
        QVERIFY(::pipe(ready) == 0 && ::pipe(go) == 0);
        const pid_t holder = ::fork();
        if (holder == 0) {
            ::close(ready[0]);
            ::close(go[1]);
            PosixFileSystem fs;
            auto copy =
                fs.CopyFolderAside(*fs.OpenFolder(album, false), *fs.OpenFolder(dst, true), false);
            char c = 'r';
            if (::write(ready[1], &c, 1) != 1 || ::read(go[0], &c, 1) != 1)
                ::_exit(2);
            copy->publish(u"held"_s);
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(go[0]);
        char c = 0;
        QVERIFY(::read(ready[0], &c, 1) == 1);
        const QStringList held = hiddenCopiesIn(dst);
        QCOMPARE(held.size(), 1);

        // When a run copies another folder into that destination meanwhile
        const QString report = copyRun({photos}, dst);

        // Then the held copy is still there and whole: its maker names it afterwards
        QCOMPARE(report, copied(dst + u"/photos"_s));
        QCOMPARE(hiddenCopiesIn(dst), held);
        QVERIFY(::write(go[1], &c, 1) == 1);
        int status = 0;
        QVERIFY(::waitpid(holder, &status, 0) == holder);
        QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        const TreeSnapshot original = TreeSnapshot::take(bytesOf(album));
        QVERIFY(original.differenceFrom(TreeSnapshot::take(bytesOf(dst + u"/held"_s))).isEmpty());
        QCOMPARE(namesByNameIn(dst), (QStringList{u"held"_s, u"photos"_s}));
        ::close(ready[0]);
        ::close(go[1]);
    }

    void foldersThatOnlyCarryTheMarkStay()
    {
        // Given, in a destination, a leftover of a killed run there, and beside it what only
        // looks like one: a folder named so by hand, a leftover of another folder moved in, a
        // file and a link named like leftovers; and elsewhere another leftover that the run is
        // to copy, and in the destination one more that the run is to copy too
        TempTree tree;
        const QString album = makeAlbum(tree, u"album"_s);
        const QString dst = tree.dir(u"dst"_s);
        const QString elsewhere = tree.dir(u"elsewhere"_s);
        const QString dead = leaveKilledCopy(album, dst);
        const QString source = leaveKilledCopy(album, dst);
        const QString movedIn = leaveKilledCopy(album, elsewhere);
        const QString copiedIn = leaveKilledCopy(album, elsewhere);
        QVERIFY(!dead.isEmpty() && !source.isEmpty() && !movedIn.isEmpty() && !copiedIn.isEmpty());
        QVERIFY(QDir().rename(elsewhere + u'/' + movedIn, dst + u'/' + movedIn));
        const QString byHand = u".photos.kumoneri-partial-abc123"_s;
        tree.fileWithContent(u"dst/"_s + byHand + u"/keep"_s, "mine");
        const QString file = u".notes.kumoneri-partial-x1y2z3"_s;
        tree.fileWithContent(u"dst/"_s + file, "mine too");
        const QString link = u".link.kumoneri-partial-q9w8e7"_s;
        QVERIFY(QFile::link(elsewhere + u'/' + copiedIn, dst + u'/' + link));
        const TreeSnapshot sourceBefore = TreeSnapshot::take(bytesOf(dst + u'/' + source));

        // When a run copies the two leftovers that are its sources into the destination
        const QString report = copyRun({elsewhere + u'/' + copiedIn, dst + u'/' + source}, dst);

        // Then only the dead leftover went; the sources are copied under their names (the one
        // in the destination under its next free name) and stay where they were
        QCOMPARE(report, copied(dst + u'/' + copiedIn) +
                             copiedUnderNewName(dst + u'/' + source + u"_000"_s));
        QStringList expected{byHand, copiedIn, file, link, movedIn, source, source + u"_000"_s};
        expected.sort();
        QCOMPARE(namesByNameIn(dst), expected);
        QCOMPARE(TempTree::read(dst + u'/' + byHand + u"/keep"_s), QByteArray("mine"));
        QVERIFY(sourceBefore.differenceFrom(TreeSnapshot::take(bytesOf(dst + u'/' + source)))
                    .isEmpty());
        QVERIFY(QFileInfo::exists(elsewhere + u'/' + copiedIn));

        // And a later run into the destination leaves the copy named like a leftover alone too,
        // while the leftover that was a source before is one of ours left behind, and goes
        QCOMPARE(copyRun({album}, dst), copied(dst + u"/album"_s));
        expected.removeOne(source);
        expected.append(u"album"_s);
        expected.sort();
        QCOMPARE(namesByNameIn(dst), expected);
        const TreeSnapshot original = TreeSnapshot::take(bytesOf(album));
        QVERIFY(
            original.differenceFrom(TreeSnapshot::take(bytesOf(dst + u'/' + copiedIn))).isEmpty());
    }

    void copyPublishedWhileTheCleanUpWaitsForItsLockStays_data()
    {
        QTest::addColumn<bool>("nameTakenAgain"); // by a folder of the user's, once published
        QTest::newRow("published under its real name") << false;
        QTest::newRow("published, and its hidden name given to a folder of the user's") << true;
    }

    void copyPublishedWhileTheCleanUpWaitsForItsLockStays()
    {
        QFETCH(bool, nameTakenAgain);
        // Given a hidden copy that another run is filling, which the clean-up has opened and
        // found to be ours, but not locked yet
        TempTree tree;
        const QString album = makeAlbum(tree, u"album"_s);
        const QString dst = tree.dir(u"dst"_s);
        int ready[2], go[2];
        QVERIFY(::pipe(ready) == 0 && ::pipe(go) == 0);
        const pid_t maker = ::fork();
        if (maker == 0) {
            ::close(ready[0]);
            ::close(go[1]);
            PosixFileSystem fs;
            auto copy =
                fs.CopyFolderAside(*fs.OpenFolder(album, false), *fs.OpenFolder(dst, true), false);
            char c = 'r';
            if (::write(ready[1], &c, 1) != 1 || ::read(go[0], &c, 1) != 1)
                ::_exit(2);
            copy->publish(u"big"_s);
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(go[0]);
        char c = 0;
        QVERIFY(::read(ready[0], &c, 1) == 1);
        const QStringList held = hiddenCopiesIn(dst);
        QCOMPARE(held.size(), 1);
        const QString hidden = dst + u'/' + held.first();

        // When its maker publishes it as "big" and ends (its lock going with it) just then
        bool waited = false;
        int status = 0;
        const int dstFd = ::open(bytesOf(dst).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        QVERIFY(dstFd >= 0);
        posix::PartialFolders::removeLeftovers(dstFd, bytesOf(dst), {}, 1, [&](const QByteArray&) {
            waited = ::write(go[1], &c, 1) == 1 && ::waitpid(maker, &status, 0) == maker;
            if (nameTakenAgain)
                tree.fileWithContent(u"dst/"_s + held.first() + u"/mine"_s, "the user's");
        });
        ::close(dstFd);
        ::close(ready[0]);
        ::close(go[1]);

        // Then the published copy is whole, and so is what took the hidden name
        QVERIFY2(waited, "the maker did not publish in time");
        QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        const TreeSnapshot original = TreeSnapshot::take(bytesOf(album));
        QVERIFY(original.differenceFrom(TreeSnapshot::take(bytesOf(dst + u"/big"_s))).isEmpty());
        if (nameTakenAgain)
            QCOMPARE(TempTree::read(hidden + u"/mine"_s), QByteArray("the user's"));
        else
            QCOMPARE(namesByNameIn(dst), QStringList{u"big"_s});
    }

    void leftoverHoldingASourceStays_data()
    {
        QTest::addColumn<QString>("inside");   // the source, below the leftover
        QTest::addColumn<bool>("throughLink"); // dropped as a link elsewhere that leads there
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("isFolder"); // else the line says it is none

        QTest::newRow("a folder in it, copied") << u"rescue"_s << false << u"コピー"_s << true;
        QTest::newRow("a folder in it, moved") << u"rescue"_s << false << u"移動"_s << true;
        QTest::newRow("a folder deep in it, moved")
            << u"deep/er/rescue"_s << false << u"移動"_s << true;
        QTest::newRow("a file in it") << u"rescue/f"_s << false << u"移動"_s << false;
        QTest::newRow("a link elsewhere to a folder in it")
            << u"rescue"_s << true << u"移動"_s << false;
    }

    void leftoverHoldingASourceStays()
    {
        QFETCH(QString, inside);
        QFETCH(bool, throughLink);
        QFETCH(QString, mode);
        QFETCH(bool, isFolder);
        // Given a leftover of a killed run in the destination, with something of the user's
        // inside it, which is dropped as a source into that destination
        TempTree tree;
        const QString album = makeAlbum(tree, u"album"_s);
        const QString dst = tree.dir(u"dst"_s);
        const QString leftover = leaveKilledCopy(album, dst);
        QVERIFY(!leftover.isEmpty());
        const QString rescue = dst + u'/' + leftover + u'/' + inside.section(u"/f"_s, 0, 0);
        tree.fileWithContent(rescue.mid(tree.root().size() + 1) + u"/f"_s, "keep me");
        const QString dropped = dst + u'/' + leftover + u'/' + inside;
        QString source = dropped;
        if (throughLink) {
            source = tree.path(u"link"_s);
            QVERIFY(QFile::link(dropped, source));
        }
        const TreeSnapshot albumPart = TreeSnapshot::take(bytesOf(dst + u'/' + leftover + u"/0"_s));

        // When a run moves or copies it there
        const QString report = runOf({source}, dst, mode);

        // Then the line is true, the leftover stays with what it held, and the user's file is
        // where the line says
        const QString target = dst + u"/rescue"_s;
        QCOMPARE(report,
                 isFolder ? RunReport::done(target, 7, mode) : RunReport::notAFolder(source));
        QVERIFY(
            albumPart.differenceFrom(TreeSnapshot::take(bytesOf(dst + u'/' + leftover + u"/0"_s)))
                .isEmpty());
        const bool movedOut = isFolder && mode == u"移動"_s;
        QCOMPARE(TempTree::read(rescue + u"/f"_s), movedOut ? QByteArray() : QByteArray("keep me"));
        if (isFolder)
            QCOMPARE(TempTree::read(target + u"/f"_s), QByteArray("keep me"));

        // And once it holds no source any more, the next run removes it
        if (!movedOut)
            QVERIFY(QFile::remove(rescue + u"/f"_s));
        QCOMPARE(copyRun({album}, dst), copied(dst + u"/album"_s));
        QVERIFY(!hiddenCopiesIn(dst).contains(leftover));
    }

    void leftoverPutBackFromABackup_data()
    {
        QTest::addColumn<bool>("inItsOwnFolder"); // else: in a copy of the whole destination
        QTest::newRow("put back where it was, with cp -a") << true;
        QTest::newRow("in a copy of the whole destination") << false;
    }

    void leftoverPutBackFromABackup()
    {
        QFETCH(bool, inItsOwnFolder);
        // Given a leftover of a killed run that was saved with cp -a and put back, a new folder
        // with a new inode
        TempTree tree;
        const QString album = makeAlbum(tree, u"album"_s);
        const QString dst = tree.dir(u"dst"_s);
        const QString backup = tree.dir(u"backup"_s);
        const QString leftover = leaveKilledCopy(album, dst);
        QVERIFY(!leftover.isEmpty());
        QString into = dst;
        if (inItsOwnFolder) {
            // The lost one is kept aside, so that the one put back cannot get its inode again.
            QCOMPARE(QProcess::execute(u"cp"_s, {u"-a"_s, dst + u'/' + leftover, backup}), 0);
            QVERIFY(QDir().rename(dst + u'/' + leftover, tree.path(u"lost"_s)));
            QCOMPARE(QProcess::execute(u"cp"_s, {u"-a"_s, backup + u'/' + leftover, dst}), 0);
            QVERIFY(QFileInfo(dst + u'/' + leftover).isDir());
        } else {
            into = tree.path(u"restored"_s);
            QCOMPARE(QProcess::execute(u"cp"_s, {u"-a"_s, dst, into}), 0);
        }
        const TreeSnapshot held = TreeSnapshot::take(bytesOf(into + u'/' + leftover));
        QVERIFY(held.ok());

        // When a run copies the album into the folder it stands in
        QCOMPARE(copyRun({album}, into), copied(into + u"/album"_s));

        // Then one put back where it was is one of ours again and goes; one in another folder
        // than it was made in is the user's and stays whole
        if (inItsOwnFolder) {
            QCOMPARE(namesByNameIn(into), QStringList{u"album"_s});
        } else {
            QVERIFY(
                held.differenceFrom(TreeSnapshot::take(bytesOf(into + u'/' + leftover))).isEmpty());
        }
    }

    void leftoverWhoseRemovalWasCutGoes()
    {
        // Given a leftover whose removal was killed just after it was emptied and set aside,
        // and beside it an empty folder of the user's that was set aside by a removal
        TempTree tree;
        const QString album = makeAlbum(tree, u"album"_s);
        const QString dst = tree.dir(u"dst"_s);
        const QString leftover = leaveKilledCopy(album, dst);
        QVERIFY(!leftover.isEmpty());
        QVERIFY(QDir(dst + u'/' + leftover + u"/0"_s).removeRecursively());
        QVERIFY(QDir(dst + u'/' + leftover + u"/1"_s).removeRecursively());
        QVERIFY(!setAside(dst, leftover).isEmpty());
        tree.dir(u"dst/empty"_s);
        const QString usersOwn = setAside(dst, u"empty"_s);
        QVERIFY(!usersOwn.isEmpty());

        // When the next run copies the album there
        QCOMPARE(copyRun({album}, dst), copied(dst + u"/album"_s));

        // Then the cut removal is done, and the folder of the user's is left as it was
        QCOMPARE(namesByNameIn(dst), (QStringList{usersOwn, u"album"_s}));
    }

    void entriesSetAsideByACutRemoval_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("across");        // the destination on another filesystem
        QTest::addColumn<QString>("entry");      // what was set aside: "a.txt", or the folder "sub"
        QTest::addColumn<QByteArray>("nameNow"); // what holds its name now: null for nothing
        QTest::addColumn<bool>("goes");          // the set-aside entry no longer exists afterwards
        QTest::addColumn<QString>("nameIn");     // where its own name is afterwards: src, dst, both

        const QByteArray none;
        for (const bool across : {true, false}) {
            const char* where = across ? "across filesystems" : "on one filesystem";
            QTest::addRow("file, name free, moved %s", where)
                << u"移動"_s << across << u"a.txt"_s << none << true << u"dst"_s;
            QTest::addRow("folder, name free, moved %s", where)
                << u"移動"_s << across << u"sub"_s << none << true << u"dst"_s;
            QTest::addRow("file, name free, copied %s", where)
                << u"コピー"_s << across << u"a.txt"_s << none << true << u"both"_s;
        }
        QTest::newRow("file, its name taken by the same bytes, moved across filesystems")
            << u"移動"_s << true << u"a.txt"_s << QByteArray("alpha") << true << u"dst"_s;
        QTest::newRow("file, its name taken by a newer version, moved across filesystems")
            << u"移動"_s << true << u"a.txt"_s << QByteArray("alpha, saved again") << false
            << u"dst"_s;
        QTest::newRow("file, its name taken by the same bytes, copied")
            << u"コピー"_s << false << u"a.txt"_s << QByteArray("alpha") << false << u"both"_s;
        QTest::newRow("file, its name taken by a newer version, copied")
            << u"コピー"_s << true << u"a.txt"_s << QByteArray("alpha, saved again") << false
            << u"both"_s;
    }

    void entriesSetAsideByACutRemoval()
    {
        QFETCH(QString, mode);
        QFETCH(bool, across);
        QFETCH(QString, entry);
        QFETCH(QByteArray, nameNow);
        QFETCH(bool, goes);
        QFETCH(QString, nameIn);
        const QString otherBase = across ? otherFilesystemBase() : QString();
        if (across)
            SKIP_WITHOUT_OTHER_FILESYSTEM(otherBase);
        // Given a source in which a removal was killed just after it set an entry aside (and,
        // in some, its name taken since), and beside it a file that only looks like one
        TempTree tree;
        TempTree other(otherBase);
        tree.fileWithContent(u"docs/a.txt"_s, "alpha");
        tree.fileWithContent(u"docs/sub/b.txt"_s, "beta");
        const QString byHand = u".kumoneri-removing-0-laxifu"_s;
        tree.fileWithContent(u"docs/"_s + byHand, "the user's");
        const QString docs = tree.path(u"docs"_s);
        const QString dst = across ? other.dir(u"dst"_s) : tree.dir(u"dst"_s);
        const QString hidden = setAside(docs, entry);
        QVERIFY(!hidden.isEmpty());
        if (!nameNow.isNull())
            tree.fileWithContent(u"docs/"_s + entry, nameNow);
        const QList<QByteArray> before = fileContentsIn({docs});

        // When a later run moves or copies the source
        const QString report = runOf({docs}, dst, mode);

        // Then nothing set aside is in the copy, nothing is lost, the entry has its name back
        // or went where the copy holds it, and the line says what was done
        const QString copy = dst + u"/docs"_s;
        QVERIFY2(setAsideBelow(copy).isEmpty(), qPrintable(setAsideBelow(copy).join(u' ')));
        QVERIFY(QFileInfo::exists(copy + u'/' + byHand));
        const QList<QByteArray> after = fileContentsIn({docs, copy});
        for (const QByteArray& content : before)
            QVERIFY2(after.contains(content), content.constData());
        QCOMPARE(exists(docs + u'/' + hidden), !goes);
        const bool inSource = nameIn != u"dst"_s, inCopy = nameIn != u"src"_s;
        QCOMPARE(exists(docs + u'/' + entry), inSource);
        QCOMPARE(exists(copy + u'/' + entry), inCopy);
        const QByteArray expected = nameNow.isNull() ? QByteArray("alpha") : nameNow;
        if (entry == u"a.txt"_s)
            QCOMPARE(TempTree::read(copy + u"/a.txt"_s), expected);
        else
            QCOMPARE(TempTree::read(copy + u"/sub/b.txt"_s), QByteArray("beta"));
        const std::uint64_t size = 4 + 10 + (nameNow.isNull() ? 5 : nameNow.size());
        if (goes || mode == u"コピー"_s)
            QCOMPARE(report, RunReport::done(copy, size, mode));
        else
            QVERIFY2(report.contains(docs) && report.contains(hidden), qPrintable(report));
    }
};

int main(int argc, char** argv)
{
    // Private mounts (the other filesystem) must be set up while the process has one thread.
    enterPrivateMountNamespace();
    QCoreApplication app(argc, argv);
    LeftoverCopiesTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_leftover_copies.moc"
