// Lines that say only what is so, where a run used to say more: two runs moving one folder at
// once (each must count as left in the source only what really stays there, never what the
// other removed), and a destination whose way up cannot be read while the run asks whether it
// lies inside the source (a refusal that names the path and the system's reason, never
// "inside"), and a copy that reads back otherwise than it was copied (the run ends, and the line
// names the copy and both counts).
#include "RunFixture.h"

#include "BecomeNobody.h"
#include "ChildProcess.h"
#include "MountNamespace.h"
#include "TempTree.h"
#include "TreeSnapshot.h"
#include "sys/SystemErrors.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QRegularExpression>
#include <QTest>

#include <cerrno>
#include <latch>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using posix::errnoError;
using posix::systemMessage;

using namespace Qt::Literals::StringLiterals;
using namespace RunFixture;

namespace {

// Entries below the folder at any depth, hidden ones included; none when it is gone.
QStringList entriesBelow(const QString& folder)
{
    QStringList found;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        found << it.next();
    return found;
}

// How many entries a line says stayed in the source because they changed after the copy (0 when
// it says none did).
int changedLeftIn(const QString& line)
{
    static const QRegularExpression said(u"コピーの後に変わった(\\d+)項目が"_s);
    const QRegularExpressionMatch match = said.match(line);
    return match.hasMatch() ? match.captured(1).toInt() : 0;
}

enum class InsideFault { WayUpNotSearchable, ShareGone };

} // namespace

Q_DECLARE_METATYPE(InsideFault)

class TrueLinesTest : public QObject
{
    Q_OBJECT

private slots:
    void twoRunsMovingOneFolderCountOnlyWhatStays_data();
    void twoRunsMovingOneFolderCountOnlyWhatStays();
    void insideCheckThatCannotBeAnsweredRefusesWithTheReason_data();
    void insideCheckThatCannotBeAnsweredRefusesWithTheReason();
    void copyReadBackOtherwiseEndsTheRunSayingWhatDiffers_data();
    void copyReadBackOtherwiseEndsTheRunSayingWhatDiffers();
};

void TrueLinesTest::twoRunsMovingOneFolderCountOnlyWhatStays_data()
{
    QTest::addColumn<bool>("oneDestination"); // both runs into one folder, or each into its own
    QTest::addColumn<int>("round");
    for (int round = 0; round < 3; ++round) {
        QTest::addRow("one destination, round %d", round) << true << round;
        QTest::addRow("two destinations, round %d", round) << false << round;
    }
}

void TrueLinesTest::twoRunsMovingOneFolderCountOnlyWhatStays()
{
    QFETCH(bool, oneDestination);
    const QString otherBase = otherFilesystemBase();
    SKIP_WITHOUT_OTHER_FILESYSTEM(otherBase);

    // Given an album of 120 files in 12 folders, and two runs that move it at once, both
    // copies made before either removes anything
    TempTree tree;
    TempTree destinationTree(otherBase);
    const QString album = tree.dir(u"album"_s);
    for (int folder = 0; folder < 12; ++folder)
        for (int file = 0; file < 10; ++file)
            tree.file(u"album/d%1/sub/f%2"_s.arg(folder).arg(file), 100 + file);
    const QString first = destinationTree.dir(u"first"_s);
    const QString second = oneDestination ? first : destinationTree.dir(u"second"_s);
    std::latch bothCopied(2);
    const auto removeTogether = [&](InjectingFileSystem& fs) {
        fs.beforeDelete = [&](const QString&) { bothCopied.arrive_and_wait(); };
    };
    FakeRunWindow one;
    FakeRunWindow other;
    one.destination = first;
    other.destination = second;
    std::thread otherRun([&] { run(other, Module1::fromPaths({album}), removeTogether); });
    run(one, Module1::fromPaths({album}), removeTogether);
    otherRun.join();

    // Then each line that says entries changed after the copy stayed finds them there; nothing
    // did change, so at most what the other run still held when it ended stays, and every file
    // is in a copy whole
    const QStringList left = entriesBelow(album);
    for (const QString& line : {one.sourceText, other.sourceText}) {
        QVERIFY2((line.endsWith(u"\r\n"_s) && !line.contains(u"できない("_s)) ||
                     changedLeftIn(line) > 0,
                 qPrintable(line));
        QVERIFY2(changedLeftIn(line) <= left.size(),
                 qPrintable(line + u"but the source holds: "_s + left.join(u", "_s)));
    }
    QVERIFY2(left.isEmpty() || changedLeftIn(one.sourceText) + changedLeftIn(other.sourceText) > 0,
             qPrintable(u"stays unsaid: "_s + left.join(u", "_s)));
    const QStringList copies =
        QDir(first).entryList(QDir::Dirs | QDir::NoDotAndDotDot) +
        (oneDestination ? QStringList()
                        : QDir(second).entryList(QDir::Dirs | QDir::NoDotAndDotDot));
    QCOMPARE(copies.size(), 2);
    for (const QString& copy : QDir(first).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        QCOMPARE(TempTree::read(first + u'/' + copy + u"/d11/sub/f9"_s).size(), 109);
}

void TrueLinesTest::insideCheckThatCannotBeAnsweredRefusesWithTheReason_data()
{
    QTest::addColumn<InsideFault>("fault");
    QTest::addColumn<int>("reason"); // errno
    // The way up from the destination passes a folder that may not be searched any more.
    QTest::newRow("way up not searchable") << InsideFault::WayUpNotSearchable << EACCES;
    // A share whose server went away answers every call with this.
    QTest::newRow("share gone") << InsideFault::ShareGone << ENOTCONN;
}

void TrueLinesTest::insideCheckThatCannotBeAnsweredRefusesWithTheReason()
{
    QFETCH(InsideFault, fault);
    QFETCH(int, reason);

    // Given two sources, and a destination whose way up fails from the moment the run has
    // measured the first
    TempTree tree;
    const QString src = tree.dir(u"src/album"_s);
    tree.file(u"src/album/a"_s, 10);
    tree.file(u"src/later/b"_s, 3);
    const QString later = tree.path(u"src/later"_s);
    const QString closed = tree.dir(u"shares/closed"_s);
    const QString dst = tree.dir(u"shares/closed/dst"_s);
    const auto failOnTheWayUp = [&](InjectingFileSystem& fs) {
        fs.beforeGetFolder = [&](const QString& path) {
            if (path != src)
                return;
            if (fault == InsideFault::WayUpNotSearchable)
                QVERIFY(::chmod(QFile::encodeName(closed).constData(), 0) == 0);
        };
        if (fault == InsideFault::ShareGone)
            fs.beforeInsideCheck = [&](const QString& inner) { throw errnoError(reason, inner); };
    };

    // When the run moves both (as nobody, for whom the mode bits hold)
    const auto work = [&] {
        FakeRunWindow window;
        window.destination = dst;
        run(window, Module1::fromPaths({src, later}), failOnTheWayUp);
        return window.sourceText.toUtf8();
    };
    QString report;
    if (fault == InsideFault::WayUpNotSearchable) {
        // Root hands the tree to nobody, whom the child becomes; a user owns it already and
        // stays who it is.
        if (::geteuid() == 0)
            for (const QString& path : {tree.root(), tree.path(u"src"_s), src, src + u"/a"_s, later,
                                        later + u"/b"_s, tree.path(u"shares"_s), closed, dst})
                QVERIFY(::chown(QFile::encodeName(path).constData(), nobodyUid, nogroupGid) == 0);
        const ChildResult child = runInChild([&] {
            becomeNobody();
            return work();
        });
        ::chmod(QFile::encodeName(closed).constData(), 0755);
        VERIFY_CHILD(child);
        report = QString::fromUtf8(child.output);
    } else {
        report = QString::fromUtf8(work());
    }

    // Then each is refused with the destination and the system's reason, and stays whole where
    // it was; nothing is in the destination
    const QString why = u"移動できない("_s + dst + u": "_s + systemMessage(reason) + u")\r\n"_s;
    QCOMPARE(report, src + u" (10byte) "_s + why + later + u" (3byte) "_s + why);
    QCOMPARE(TempTree::read(src + u"/a"_s).size(), 10);
    QCOMPARE(TempTree::read(later + u"/b"_s).size(), 3);
    QCOMPARE(QDir(dst).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList());
}

void TrueLinesTest::copyReadBackOtherwiseEndsTheRunSayingWhatDiffers_data()
{
    QTest::addColumn<QString>("change"); // made in the hidden copy before it is checked
    QTest::addColumn<int>("itemsLess");  // how many items fewer the copy then holds
    QTest::addColumn<int>("bytesMore");  // and how many bytes more
    QTest::newRow("a file gone from the copy") << u"remove sub/b"_s << 1 << -3;
    QTest::newRow("a file of the copy grown") << u"grow a"_s << 0 << 5;
}

void TrueLinesTest::copyReadBackOtherwiseEndsTheRunSayingWhatDiffers()
{
    QFETCH(QString, change);
    QFETCH(int, itemsLess);
    QFETCH(int, bytesMore);
    const QString otherBase = otherFilesystemBase();
    SKIP_WITHOUT_OTHER_FILESYSTEM(otherBase);

    // Given two sources, and a destination on another filesystem whose copy of the first reads
    // back otherwise than it was written (a medium that lost or changed it)
    TempTree tree;
    TempTree destinationTree(otherBase);
    const auto [src, later] = makeTwoSources(tree);
    const QString dst = destinationTree.dir(u"dst"_s);
    const TreeSnapshot before = TreeSnapshot::take(bytesOf(src));
    const auto changeTheCopy = [&](InjectingFileSystem& fs) {
        fs.beforeCheck = [&](const QString& destination) {
            const QStringList hidden =
                QDir(destination).entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
            QCOMPARE(hidden.size(), 1);
            const QString copy = destination + u'/' + hidden.first();
            if (change == u"remove sub/b"_s) {
                QVERIFY(QFile::remove(copy + u"/sub/b"_s));
            } else {
                QFile grown(copy + u"/a"_s);
                QVERIFY(grown.open(QIODevice::Append) && grown.write("12345") == 5);
            }
        };
    };

    // When the run moves both
    FakeRunWindow window;
    window.destination = dst;
    run(window, Module1::fromPaths({src, later}), changeTheCopy);
    const QString report = window.sourceText;

    // Then the run ends with the failed write, naming the copy and what it held against what
    // was copied; the first source is whole, the second not reached, nothing is left behind
    const QRegularExpression counts(
        u"^移動先に \\(album\\) が書き込めませんでした。\\("_s + QRegularExpression::escape(dst) +
        u"/\\.album\\.kumoneri-partial-[^:]+: 読み直したコピーの中身がコピーしたものと違う"
        u"\\(コピー: (\\d+)項目 (\\d+)byte、読み直し: (\\d+)項目 (\\d+)byte\\)\\)$"_s);
    const QRegularExpressionMatch said = counts.match(report);
    QVERIFY2(said.hasMatch(), qPrintable(report));
    QCOMPARE(said.captured(1).toInt() - said.captured(3).toInt(), itemsLess);
    QCOMPARE(said.captured(4).toLongLong() - said.captured(2).toLongLong(), bytesMore);
    QCOMPARE(said.captured(2).toLongLong(), 13);
    const QString changed = TreeSnapshot::take(bytesOf(src)).differenceFrom(before);
    QVERIFY2(changed.isEmpty(), qPrintable(changed));
    QCOMPARE(TempTree::read(later + u"/c"_s).size(), 2);
    QCOMPARE(entriesBelow(dst), QStringList());
}

int main(int argc, char** argv)
{
    // Private mounts must be set up while the process has one thread.
    enterPrivateMountNamespace();
    QCoreApplication app(argc, argv);
    TrueLinesTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_true_lines.moc"
