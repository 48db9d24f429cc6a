// One entry that the destination refuses, or that cannot be read, ends only that entry: a file
// too large for the medium, a name it refuses, a FIFO it cannot make (with the empty file it
// leaves in its place), a name of a hard-linked file that cannot be opened. Each stays in the
// source with its reason on the line, the rest moves, a link the medium made though it
// answered an error counts as moved, and a hard link it kept as a file of its own is noted. A
// destination that refuses every file still ends the run. The medium's answers come from
// RefusedCalls, by the entry's name.
#include "RunFixture.h"

#include "NothingLost.h"
#include "RefusedCalls.h"

#include "MountNamespace.h"
#include "TempTree.h"
#include "TreeSnapshot.h"
#include "sys/SystemErrors.h"

#include <QCoreApplication>
#include <QTest>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;
using namespace RunFixture;
using posix::systemMessage;
using RefusedCalls::Refusal;

Q_DECLARE_METATYPE(Refusal)

namespace {

// The album: two plain files, a "huge" one, a name FAT refuses, a FIFO, a dangling link and two
// names of one file. Empty when it could not be made.
QString makeAlbum(TempTree& tree)
{
    const QString album = tree.dir(u"album"_s);
    tree.file(u"album/a.txt"_s, 3000, 'a');
    tree.file(u"album/sub/b.txt"_s, 200, 'b');
    tree.file(u"album/video/huge.bin"_s, 70000, 'h');
    tree.file(u"album/why?.txt"_s, 10, 'w');
    tree.file(u"album/sub/first-name"_s, 500, 'f');
    const QByteArray a = bytesOf(album);
    const bool made =
        ::mkfifo((a + "/sub/fifo").constData(), 0640) == 0 &&
        ::symlink("nowhere", (a + "/dangling").constData()) == 0 &&
        ::link((a + "/sub/first-name").constData(), (a + "/second-name").constData()) == 0;
    return made ? album : QString();
}

} // namespace

class EntryRefusalsTest : public QObject
{
    Q_OBJECT

private slots:
    void refusedEntryStaysAndTheRestMoves_data();
    void refusedEntryStaysAndTheRestMoves();
    void cleanup() { RefusedCalls::disarm(); }
};

void EntryRefusalsTest::refusedEntryStaysAndTheRestMoves_data()
{
    QTest::addColumn<Refusal>("refusal");
    QTest::addColumn<QByteArray>("name"); // the entry's last name, "*" for all
    QTest::addColumn<int>("error");
    QTest::addColumn<int>("threads"); // 0: the program's own choice
    // "left out" (the rest moved, these stay), "moved" (all of it) or "failed write"
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<QString>("says");      // the words of the line before the source path
    QTest::addColumn<QStringList>("stays"); // below the album; the first is named by the line

    const QString notHeld = u"移動先に置けない1項目が"_s;
    for (const int threads : {1, 0}) {
        const QString on = threads == 1 ? u", 1 thread"_s : u", the program's threads"_s;
        QTest::newRow(qPrintable(u"file too large (EFBIG)"_s + on))
            << Refusal::Bytes << QByteArray("huge.bin") << EFBIG << threads << u"left out"_s
            << notHeld << QStringList{u"video/huge.bin"_s};
        QTest::newRow(qPrintable(u"file over 4 GiB on fusefat (EPERM on its bytes)"_s + on))
            << Refusal::Bytes << QByteArray("huge.bin") << EPERM << threads << u"left out"_s
            << notHeld << QStringList{u"video/huge.bin"_s};
        QTest::newRow(qPrintable(u"name fusefat refuses (EPERM)"_s + on))
            << Refusal::Create << QByteArray("why?.txt") << EPERM << threads << u"left out"_s
            << notHeld << QStringList{u"why?.txt"_s};
        QTest::newRow(qPrintable(u"name ntfs-3g refuses (EINVAL)"_s + on))
            << Refusal::Create << QByteArray("why?.txt") << EINVAL << threads << u"left out"_s
            << notHeld << QStringList{u"why?.txt"_s};
        QTest::newRow(qPrintable(u"FIFO exfat-fuse cannot make (EIO, a file left)"_s + on))
            << Refusal::SpecialLeavingFile << QByteArray("fifo") << EIO << threads << u"left out"_s
            << notHeld << QStringList{u"sub/fifo"_s};
        QTest::newRow(qPrintable(u"FIFO refused (EPERM, a file left)"_s + on))
            << Refusal::SpecialLeavingFile << QByteArray("fifo") << EPERM << threads
            << u"left out"_s << notHeld << QStringList{u"sub/fifo"_s};
        QTest::newRow(qPrintable(u"FIFO unsupported (ENOSYS, a file left)"_s + on))
            << Refusal::SpecialLeavingFile << QByteArray("fifo") << ENOSYS << threads
            << u"left out"_s << notHeld << QStringList{u"sub/fifo"_s};
        QTest::newRow(qPrintable(u"link made though ENOENT was answered"_s + on))
            << Refusal::LinkMadeAnyway << QByteArray("dangling") << ENOENT << threads << u"moved"_s
            << QString() << QStringList();
        // Both names arrive, as two files: moved, and the line says the link was not kept.
        QTest::newRow(qPrintable(u"hard link kept as a separate file"_s + on))
            << Refusal::LinkSplit << QByteArray("*") << 0 << threads << u"moved"_s
            << u"(移動先で保てない: ハードリンク)"_s << QStringList();
        // Of a file's two names the one that cannot be opened stays, and so does the other,
        // so that the name left has its file.
        QTest::newRow(qPrintable(u"one name of a hard-linked file unreadable (EACCES)"_s + on))
            << Refusal::Read << QByteArray("second-name") << EACCES << threads << u"left out"_s
            << u"移動元から読めない1項目が"_s << QStringList{u"second-name"_s, u"sub/first-name"_s};
        QTest::newRow(qPrintable(u"a plain file unreadable (EIO)"_s + on))
            << Refusal::Read << QByteArray("a.txt") << EIO << threads << u"left out"_s
            << u"移動元から読めない1項目が"_s << QStringList{u"a.txt"_s};
        // A medium that refuses every file refuses the run's check of it too.
        QTest::newRow(qPrintable(u"every file refused (EPERM)"_s + on))
            << Refusal::Create << QByteArray("*") << EPERM << threads << u"failed write"_s
            << systemMessage(EPERM) << QStringList();
        QTest::newRow(qPrintable(u"the bytes of every file refused (EPERM)"_s + on))
            << Refusal::Bytes << QByteArray("*") << EPERM << threads << u"failed write"_s
            << systemMessage(EPERM) << QStringList();
    }
}

void EntryRefusalsTest::refusedEntryStaysAndTheRestMoves()
{
    QFETCH(Refusal, refusal);
    QFETCH(QByteArray, name);
    QFETCH(int, error);
    QFETCH(int, threads);
    QFETCH(QString, outcome);
    QFETCH(QString, says);
    QFETCH(QStringList, stays);
    const QString otherBase = otherFilesystemBase();
    SKIP_WITHOUT_OTHER_FILESYSTEM(otherBase);

    // Given the album and an empty destination on another filesystem that refuses one entry
    TempTree tree;
    TempTree destinationTree(otherBase);
    const QString src = makeAlbum(tree);
    QVERIFY2(!src.isEmpty(), "the album could not be made");
    const QString dst = destinationTree.dir(u"dst"_s);
    const TreeSnapshot before = TreeSnapshot::take(bytesOf(src));

    // When the album is moved there
    FakeRunWindow window;
    window.destination = dst;
    RefusedCalls::arm(refusal, name, error);
    OrganizeFolders(
        window, Module1::fromPaths({src}),
        [threads] { return std::make_unique<posix::PosixFileSystem>(threads); },
        clockOf({QTime(9, 5, 7), QTime(9, 6, 8)}));
    RefusedCalls::disarm();
    const QString line = window.sourceText;

    // Then nothing is lost and the line is true; what was refused stays in the source, named
    // with its reason, nothing of it is in the copy, and all else moved
    const QString broken = NothingLost::brokenRule(before, src, dst, line);
    QVERIFY2(broken.isEmpty(), qPrintable(broken + u"; line: "_s + line));
    const QString target = dst + u"/album"_s;
    if (outcome == u"failed write"_s) {
        QVERIFY2(line.startsWith(u"移動先に (album) が書き込めませんでした。("_s) &&
                     line.contains(says),
                 qPrintable(line));
        return;
    }
    if (outcome == u"moved"_s) {
        QVERIFY2(line.startsWith(target + u" ("_s) && line.endsWith(u"移動済"_s + says + u"\r\n"_s),
                 qPrintable(line));
        QVERIFY(!exists(src));
        return;
    }
    const QString first = src + u'/' + stays.first();
    const QString reason =
        u"("_s + says + src + u"に残っている: "_s + first + u": "_s + systemMessage(error);
    QVERIFY2(line.startsWith(target + u" ("_s) &&
                 line.contains(u"byte)コピー済、移動元を削除できない"_s + reason),
             qPrintable(line));
    for (const QString& kept : stays) {
        QVERIFY2(exists(src + u'/' + kept), qPrintable(u"not kept: "_s + kept));
        if (kept == stays.first())
            QVERIFY2(!exists(target + u'/' + kept), qPrintable(u"in the copy: "_s + kept));
    }
    for (const SnapshotEntry& e : before.entries()) {
        const QString path = QString::fromUtf8(e.path);
        if (e.type == 'd' || stays.contains(path))
            continue;
        QVERIFY2(!exists(src + u'/' + path), qPrintable(u"not moved: "_s + path));
    }
}

int main(int argc, char** argv)
{
    // Private mounts must be set up while the process has one thread.
    enterPrivateMountNamespace();
    QCoreApplication app(argc, argv);
    EntryRefusalsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_entry_refusals.moc"
