// The hidden partial copies that killed runs leave in a destination: the next run that works
// there removes them, but never one that a live run is still filling, nor a folder of the user's
// that only carries the name's mark (one made by hand, one moved or copied in from elsewhere, a
// source of the run itself), nor anything that is not a folder.
#include "ChildProcess.h"
#include "PosixFileSystem.h"
#include "RunFixture.h"
#include "RunReport.h"
#include "StagedCopy.h"
#include "TempTree.h"
#include "TestPaths.h"
#include "TreeSnapshot.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <csignal>
#include <cstdio>
#include <sys/wait.h>
#include <unistd.h>

using posix::PosixFileSystem;

using namespace Qt::Literals::StringLiterals;
using namespace RunFixture;

namespace {

// Names in the folder, hidden ones included, sorted.
QStringList namesIn(const QString& folder)
{
    return QDir(folder).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

QStringList hiddenCopiesIn(const QString& folder)
{
    return namesIn(folder).filter(u".kumoneri-partial-"_s);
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
        QCOMPARE(namesIn(dst), QStringList{u"album"_s});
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
        QCOMPARE(namesIn(dst), (QStringList{u"held"_s, u"photos"_s}));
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
        QCOMPARE(namesIn(dst), expected);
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
        QCOMPARE(namesIn(dst), expected);
        const TreeSnapshot original = TreeSnapshot::take(bytesOf(album));
        QVERIFY(
            original.differenceFrom(TreeSnapshot::take(bytesOf(dst + u'/' + copiedIn))).isEmpty());
    }
};

QTEST_GUILESS_MAIN(LeftoverCopiesTest)
#include "tst_leftover_copies.moc"
