// The organizing run, driven through a fake window on real temporary folder trees: every kind of
// report line to the character, the free-name rule, early stops, title stamps, progress steps,
// moves across filesystems, and the faults a run must survive without losing anything.
#include "PathBytes.h"
#include "RunFixture.h"

#include "FakeRunWindow.h"
#include "FsTestHelpers.h"
#include "ImmutableGuard.h"
#include "MountNamespace.h"
#include "ScopedProcessLocale.h"
#include "TempTree.h"
#include "sys/SystemErrors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using posix::errnoError;
using posix::systemMessage;

using namespace Qt::Literals::StringLiterals;

namespace {

using namespace RunFixture;

bool isDir(const QString& path)
{
    return QFileInfo(path).isDir();
}

QString startStamp()
{
    return u"Kumoneri0.2.4...始"_s + timeOfDayText(QTime(9, 5, 7));
}

QString fullStamp()
{
    return startStamp() + u"停"_s + timeOfDayText(QTime(9, 6, 8));
}

qint64 fileSizeBytes(const QByteArray& path)
{
    struct stat st;
    return lstat(path.constData(), &st) == 0 ? qint64(st.st_size) : -1;
}

} // namespace

class OrganizeFoldersTest : public QObject
{
    Q_OBJECT

private slots:
    void everyLineKindInOneRun_data();
    void everyLineKindInOneRun();
    void limitWithAUnitInADecimalCommaLocale();
    void nameThatIsNotUtf8BesideItsLookAlike_data();
    void nameThatIsNotUtf8BesideItsLookAlike();
    void takenNamesAreSkippedInTurn();
    void counterGoesPastNineHundredNinetyNine();
    void twoSourcesOfOneName();
    void sourceAlreadyInDestinationGoesBesideItself();
    void moveOnOneFilesystemIsOneRename();
    void nameFreedByTheRunGoesToTheNextFolder();
    void manyFoldersOfOneNameTakeTheNamesInTurn();
    void destinationInsideSourceByLinkOrTrailingSeparator_data();
    void destinationInsideSourceByLinkOrTrailingSeparator();
    void earlyStopsTouchNothing_data();
    void earlyStopsTouchNothing();
    void titleStampsDoNotPileUp();
    void emptyPendingList();
    void serviceThatCannotBeCreated();
    void emptyFolderTakesTheNameJustBeforeTheMove();
    void folderThatCannotBeMeasuredIsLeftAlone();
    void droppedLinkIsNotAFolderAndNothingIsTouched_data();
    void droppedLinkIsNotAFolderAndNothingIsTouched();
    void moveAcrossFilesystemsKeepsEverything_data();
    void moveAcrossFilesystemsKeepsEverything();
    void diskFullAcrossFilesystemsEndsRunAndKeepsSource();
    void undeletableSourceAfterCopyAcrossKeepsTheCopy();
    void timeTextHasSecondsAndNoZone_data();
    void timeTextHasSecondsAndNoZone();
};

void OrganizeFoldersTest::everyLineKindInOneRun_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("moves");
    QTest::newRow("move") << u"移動"_s << true;
    QTest::newRow("copy") << u"コピー"_s << false;
    QTest::newRow("typed mode copies") << u"いどう"_s << false;
}

void OrganizeFoldersTest::everyLineKindInOneRun()
{
    QFETCH(QString, mode);
    QFETCH(bool, moves);

    // Given a tree with one source of each kind and a limit of 1K
    TempTree tree;
    const QString dst = tree.dir(u"outer/dst"_s);
    tree.file(u"outer/notes"_s, 10);
    tree.file(u"src/exact/a"_s, 1000);
    tree.file(u"src/exact/sub/b"_s, 24);
    tree.file(u"src/over/a"_s, 1025);
    const QString memo = tree.file(u"src/memo.txt"_s, 3);
    const QString gone = tree.path(u"src/gone"_s);

    FakeRunWindow window;
    window.destination = dst;
    window.size = u"1K"_s;
    window.mode = mode;
    const QStringList sources = {tree.path(u"src/exact"_s), tree.path(u"src/over"_s), memo, gone,
                                 tree.path(u"outer"_s)};

    // When the run works through them
    run(window, Module1::fromPaths(sources));

    // Then each has its line, to the character
    const QString expected =
        dst + u"/exact (1024byte)"_s + mode + u"済\r\n"_s + tree.path(u"src/over"_s) +
        u" (1025byte) "_s + mode + u"しない(設定容量を超えている)\r\n"_s + memo +
        u"はフォルダではありません\r\n"_s + gone + u"はフォルダではありません\r\n"_s +
        // measured when its turn comes: its 10 bytes and the 1024 just put into its dst
        tree.path(u"outer"_s) + u" (1034byte) "_s + mode + u"しない("_s + mode + u"元の中に"_s +
        mode + u"先がある)\r\n"_s;
    QVERIFY2(window.sourceText == expected,
             qPrintable(u"got:\n"_s + window.sourceText + u"\nwanted:\n"_s + expected));
    QCOMPARE(window.windowTitle, fullStamp());
    QCOMPARE(window.progressMax, 5);
    QCOMPARE(window.progressValues, (QList<int>{1, 2, 3, 4, 5}));
    QCOMPARE(window.progressVisibility, (QList<bool>{true, false}));

    // And only the qualifying folder was moved or copied, whole
    QCOMPARE(TempTree::read(dst + u"/exact/sub/b"_s).size(), 24);
    QCOMPARE(isDir(tree.path(u"src/exact"_s)), !moves);
    QVERIFY(isDir(tree.path(u"src/over"_s)));
    QVERIFY(exists(memo));
    QVERIFY(!exists(dst + u"/outer"_s));
}

void OrganizeFoldersTest::limitWithAUnitInADecimalCommaLocale()
{
    // Given the process in de_DE, where the C library writes 1.5 as "1,5", and a limit of 1K
    const ScopedProcessLocale german(u"de_DE.UTF-8"_s);
    if (!german.isActive())
        QSKIP(qPrintable(german.why()));
    QCOMPARE(ScopedProcessLocale::decimalPoint(), u","_s);
    TempTree tree;
    const QString dst = tree.dir(u"dst"_s);
    tree.file(u"src/big/a"_s, 2000);
    tree.file(u"src/small/a"_s, 1000);
    FakeRunWindow window;
    window.destination = dst;
    window.size = u"1K"_s;

    // When the run works through a folder of 2,000 bytes and one of 1,000
    run(window, Module1::fromPaths({tree.path(u"src/big"_s), tree.path(u"src/small"_s)}));

    // Then only the small one is moved, and the sizes are written without separators
    QCOMPARE(window.sourceText, tree.path(u"src/big"_s) +
                                    u" (2000byte) 移動しない(設定容量を超えている)\r\n"_s + dst +
                                    u"/small (1000byte)移動済\r\n"_s);
    QCOMPARE(TempTree::read(tree.path(u"src/big/a"_s)).size(), 2000);
    QVERIFY(!exists(dst + u"/big"_s));
    QCOMPARE(TempTree::read(dst + u"/small/a"_s).size(), 1000);
}

void OrganizeFoldersTest::nameThatIsNotUtf8BesideItsLookAlike_data()
{
    QTest::addColumn<QByteArray>("dropped"); // the name of the folder that is dropped
    QTest::addColumn<QByteArray>("sibling"); // the name of the one beside it
    QTest::addColumn<bool>("acrossFilesystems");
    const QByteArray invalidByte("\xFF");
    const QByteArray replacementCharacter("\xEF\xBF\xBD");
    QTest::newRow("the single invalid byte moves") << invalidByte << replacementCharacter << false;
    QTest::newRow("the folder named U+FFFD moves") << replacementCharacter << invalidByte << false;
    QTest::newRow("the single invalid byte moves to another filesystem")
        << invalidByte << replacementCharacter << true;
}

void OrganizeFoldersTest::nameThatIsNotUtf8BesideItsLookAlike()
{
    QFETCH(QByteArray, dropped);
    QFETCH(QByteArray, sibling);
    QFETCH(bool, acrossFilesystems);
    const QString otherBase = acrossFilesystems ? otherFilesystemBase() : QString();
    if (acrossFilesystems)
        SKIP_WITHOUT_OTHER_FILESYSTEM(otherBase);

    // Given a folder named by one byte that is not UTF-8 and, beside it, a folder named "\uFFFD",
    // which reads the same once the byte is shown; the dropped one holds 100 bytes, the other 200
    TempTree sourceTree;
    TempTree destinationTree(otherBase);
    const QByteArray src = PathBytes::encode(sourceTree.dir(u"src"_s));
    // The destination's own name is not UTF-8 either.
    const QByteArray dst = PathBytes::encode(destinationTree.root()) + "/dst\xFE";
    QCOMPARE(mkdir(dst.constData(), 0755), 0);
    QVERIFY(FsTest::byteFolderWithFile(src + '/' + dropped, 100));
    QVERIFY(FsTest::byteFolderWithFile(src + '/' + sibling, 200));
    FakeRunWindow window;
    window.destination = PathBytes::decode(dst);

    // When the run moves the dropped one, its path as the drop hands it over
    run(window, Module1::fromPaths({PathBytes::decode(src + '/' + dropped)}));

    // Then exactly that folder has moved, and the report shows the bytes as people read them
    QCOMPARE(window.sourceText,
             PathBytes::shown(PathBytes::decode(dst + '/' + dropped)) + u" (100byte)移動済\r\n"_s);
    QVERIFY(window.sourceText.contains(u"/dst\uFFFD/\uFFFD (100byte)"_s));
    QCOMPARE(fileSizeBytes(dst + '/' + dropped + "/f"), 100);
    QVERIFY(!entryExists(src + '/' + dropped));
    QCOMPARE(fileSizeBytes(src + '/' + sibling + "/f"), 200);
    QVERIFY(!entryExists(dst + '/' + sibling));
}

void OrganizeFoldersTest::takenNamesAreSkippedInTurn()
{
    TempTree tree;
    const QString dst = tree.dir(u"dst"_s);
    tree.dir(u"dst/photos"_s);
    tree.dir(u"dst/photos_000"_s);
    tree.dir(u"dst/photos_001"_s);
    // A file takes no name in the test, but the claim sees it and goes on to the next name.
    const QString fileInTheWay = tree.fileWithContent(u"dst/photos_002"_s, "keep me");
    tree.file(u"src/photos/p.jpg"_s, 2048);

    FakeRunWindow window;
    window.destination = dst;
    run(window, Module1::fromPaths({tree.path(u"src/photos"_s)}));

    QCOMPARE(window.sourceText, dst + u"/photos_003 (2048byte) Rename後移動\r\n"_s);
    QCOMPARE(TempTree::read(fileInTheWay), QByteArray("keep me"));
    QVERIFY(isDir(dst + u"/photos_003"_s));
    QVERIFY(QDir(dst + u"/photos"_s).isEmpty());
}

void OrganizeFoldersTest::counterGoesPastNineHundredNinetyNine()
{
    TempTree tree;
    const QString dst = tree.dir(u"dst"_s);
    tree.dir(u"dst/a"_s);
    for (int i = 0; i <= 999; ++i)
        tree.dir(u"dst/a_%1"_s.arg(i, 3, 10, QLatin1Char('0')));
    tree.dir(u"src/a"_s);

    FakeRunWindow window;
    window.destination = dst;
    run(window, Module1::fromPaths({tree.path(u"src/a"_s)}));

    QCOMPARE(window.sourceText, dst + u"/a_1000 (0byte) Rename後移動\r\n"_s);
}

void OrganizeFoldersTest::twoSourcesOfOneName()
{
    TempTree tree;
    const QString dst = tree.dir(u"dst"_s);
    tree.file(u"one/photos/a"_s, 5);
    tree.file(u"two/photos/b"_s, 7);

    FakeRunWindow window;
    window.destination = dst;
    window.mode = u"コピー"_s;
    run(window, Module1::fromPaths({tree.path(u"one/photos"_s), tree.path(u"two/photos"_s)}));

    QCOMPARE(window.sourceText, dst + u"/photos (5byte)コピー済\r\n"_s + dst +
                                    u"/photos_000 (7byte) Rename後コピー\r\n"_s);
    QVERIFY(exists(dst + u"/photos/a"_s));
    QVERIFY(exists(dst + u"/photos_000/b"_s));
    QVERIFY(exists(tree.path(u"one/photos/a"_s)));
}

void OrganizeFoldersTest::sourceAlreadyInDestinationGoesBesideItself()
{
    TempTree tree;
    const QString dst = tree.dir(u"dst"_s);
    tree.file(u"dst/photos/a"_s, 9);

    FakeRunWindow window;
    window.destination = dst;
    run(window, Module1::fromPaths({dst + u"/photos"_s}));

    QCOMPARE(window.sourceText, dst + u"/photos_000 (9byte) Rename後移動\r\n"_s);
    QVERIFY(!exists(dst + u"/photos"_s));
    QVERIFY(exists(dst + u"/photos_000/a"_s));
}

void OrganizeFoldersTest::moveOnOneFilesystemIsOneRename()
{
    // The same folder, not a copy of it, arrives: decided by the opened folders alone, so a
    // system without a mount table entry for "/" (a chroot) still renames.
    TempTree tree;
    const QString dst = tree.dir(u"dst"_s);
    tree.file(u"src/photos/a"_s, 4);
    struct stat before, after;
    QVERIFY(stat(bytesOf(tree.path(u"src/photos"_s)).constData(), &before) == 0);

    FakeRunWindow window;
    window.destination = dst;
    run(window, Module1::fromPaths({tree.path(u"src/photos"_s)}));

    QCOMPARE(window.sourceText, dst + u"/photos (4byte)移動済\r\n"_s);
    QVERIFY(stat(bytesOf(dst + u"/photos"_s).constData(), &after) == 0);
    QCOMPARE(after.st_ino, before.st_ino);
}

void OrganizeFoldersTest::nameFreedByTheRunGoesToTheNextFolder()
{
    // Given photos and photos_000 in the destination, and three pending folders: one from
    // outside, photos_000 itself, and one more from outside
    TempTree tree;
    const QString dst = tree.dir(u"dst"_s);
    tree.file(u"dst/photos/a"_s, 1);
    tree.file(u"dst/photos_000/b"_s, 2);
    tree.file(u"one/photos/c"_s, 3);
    tree.file(u"two/photos/d"_s, 4);

    FakeRunWindow window;
    window.destination = dst;
    run(window, Module1::fromPaths({tree.path(u"one/photos"_s), dst + u"/photos_000"_s,
                                    tree.path(u"two/photos"_s)}));

    // Then moving photos_000 aside frees its name, and the last folder takes it
    QCOMPARE(window.sourceText, dst + u"/photos_001 (3byte) Rename後移動\r\n"_s + dst +
                                    u"/photos_000_000 (2byte) Rename後移動\r\n"_s + dst +
                                    u"/photos_000 (4byte) Rename後移動\r\n"_s);
    QCOMPARE(TempTree::read(dst + u"/photos_000/d"_s), QByteArray(4, 'x'));
    QCOMPARE(TempTree::read(dst + u"/photos_000_000/b"_s), QByteArray(2, 'x'));
}

void OrganizeFoldersTest::manyFoldersOfOneNameTakeTheNamesInTurn()
{
    // Given 1,002 pending folders all called same, and same_500 already taken
    TempTree tree;
    const QString dst = tree.dir(u"dst"_s);
    tree.dir(u"dst/same_500"_s);
    QStringList sources;
    for (int i = 0; i < 1002; ++i) {
        const QString relative = u"src/%1/same"_s.arg(i);
        tree.file(relative + u"/f"_s, 1);
        sources << tree.path(relative);
    }

    FakeRunWindow window;
    window.destination = dst;
    window.mode = u"コピー"_s;
    run(window, Module1::fromPaths(sources));

    // Then each takes the first free name in order, past the taken one and past same_999
    const QStringList lines = window.sourceText.split(u"\r\n"_s);
    QCOMPARE(lines.size(), 1003);
    QCOMPARE(lines.first(), dst + u"/same (1byte)コピー済"_s);
    QCOMPARE(lines.at(1), dst + u"/same_000 (1byte) Rename後コピー"_s);
    QCOMPARE(lines.at(500), dst + u"/same_499 (1byte) Rename後コピー"_s);
    QCOMPARE(lines.at(501), dst + u"/same_501 (1byte) Rename後コピー"_s);
    QCOMPARE(lines.at(1000), dst + u"/same_1000 (1byte) Rename後コピー"_s);
    QCOMPARE(lines.at(1001), dst + u"/same_1001 (1byte) Rename後コピー"_s);
    QCOMPARE(QDir(dst).count(), 2u + 1003u);
    QVERIFY(exists(sources.last() + u"/f"_s));
}

void OrganizeFoldersTest::destinationInsideSourceByLinkOrTrailingSeparator_data()
{
    QTest::addColumn<QString>("sourceRelative");
    QTest::addColumn<QString>("destinationRelative");
    QTest::addColumn<bool>("inside");
    QTest::newRow("destination is the source") << u"work"_s << u"work"_s << true;
    QTest::newRow("destination deep inside") << u"work"_s << u"work/a/b"_s << true;
    QTest::newRow("common prefix is not inside") << u"work"_s << u"workshop"_s << false;
    QTest::newRow("source with trailing separator") << u"work/"_s << u"work/a/b"_s << true;
    QTest::newRow("destination through a link into the source") << u"work"_s << u"link/b"_s << true;
}

void OrganizeFoldersTest::destinationInsideSourceByLinkOrTrailingSeparator()
{
    QFETCH(QString, sourceRelative);
    QFETCH(QString, destinationRelative);
    QFETCH(bool, inside);

    TempTree tree;
    tree.file(u"work/f"_s, 4);
    tree.dir(u"work/a/b"_s);
    tree.dir(u"workshop"_s);
    QVERIFY(QFile::link(tree.path(u"work/a"_s), tree.path(u"link"_s)));

    FakeRunWindow window;
    window.destination = tree.path(destinationRelative);
    window.mode = u"コピー"_s;
    const QString source = tree.path(sourceRelative);
    run(window, Module1::fromPaths({source}));

    if (inside) {
        QCOMPARE(window.sourceText,
                 source + u" (4byte) コピーしない(コピー元の中にコピー先がある)\r\n"_s);
        QCOMPARE(QDir(tree.path(u"work/a/b"_s)).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
                 QStringList());
    } else {
        QCOMPARE(window.sourceText, window.destination + u"/work (4byte)コピー済\r\n"_s);
    }
}

void OrganizeFoldersTest::earlyStopsTouchNothing_data()
{
    QTest::addColumn<bool>("destinationExists");
    QTest::addColumn<QString>("size");
    QTest::addColumn<QString>("message");
    QTest::newRow("destination removed") << false << u"1M"_s << u"移動先フォルダが存在しません"_s;
    QTest::newRow("size text made invalid") << true << u"1MB"_s << u"容量設定が不正です"_s;
    QTest::newRow("both wrong: destination first")
        << false << u"x"_s << u"移動先フォルダが存在しません"_s;
}

void OrganizeFoldersTest::earlyStopsTouchNothing()
{
    QFETCH(bool, destinationExists);
    QFETCH(QString, size);
    QFETCH(QString, message);

    TempTree tree;
    const QString dst = destinationExists ? tree.dir(u"dst"_s) : tree.path(u"dst"_s);
    tree.file(u"src/a/f"_s, 1);

    FakeRunWindow window;
    window.destination = dst;
    window.size = size;
    run(window, Module1::fromPaths({tree.path(u"src/a"_s)}));

    QCOMPARE(window.sourceText, message);
    QCOMPARE(window.windowTitle, startStamp());
    QVERIFY(window.progressVisibility.isEmpty());
    QVERIFY(window.progressValues.isEmpty());
    QVERIFY(exists(tree.path(u"src/a/f"_s)));
}

void OrganizeFoldersTest::titleStampsDoNotPileUp()
{
    TempTree tree;
    FakeRunWindow window;
    window.destination = tree.dir(u"dst"_s);
    const Module1 nothing = Module1::fromPaths({});

    run(window, nothing, {}, clockOf({QTime(23, 59, 58), QTime(23, 59, 59)}));
    run(window, nothing);

    QCOMPARE(window.windowTitle, fullStamp());
}

void OrganizeFoldersTest::emptyPendingList()
{
    TempTree tree;
    FakeRunWindow window;
    window.destination = tree.dir(u"dst"_s);
    window.sourceText = u"old report"_s;
    run(window, Module1::fromPaths({}));

    QCOMPARE(window.sourceText, QString());
    QCOMPARE(window.windowTitle, fullStamp());
    QCOMPARE(window.progressMax, 0);
    QVERIFY(window.progressValues.isEmpty());
    QVERIFY(!window.progressVisible);
}

void OrganizeFoldersTest::serviceThatCannotBeCreated()
{
    FakeRunWindow window;
    window.sourceText = u"old"_s;
    OrganizeFolders(window, Module1::fromPaths({u"/nowhere"_s}),
                    []() -> std::unique_ptr<FileSystemService> {
                        throw FsError(FsError::ServiceUnavailable, 0, u"no service"_s);
                    });
    QCOMPARE(window.sourceText, u"no service"_s);
    QCOMPARE(window.windowTitle, u"Kumoneri0.2.4"_s);
}

void OrganizeFoldersTest::emptyFolderTakesTheNameJustBeforeTheMove()
{
    // Given a free name that another program takes with an empty folder between the run's test
    // and its move
    TempTree tree;
    const QString dst = tree.dir(u"dst"_s);
    tree.file(u"src/photos/a"_s, 3);
    bool raced = false;
    auto takeNameFirst = [&](InjectingFileSystem& fs) {
        fs.beforeMove = [&](const QString&, const QString& destination) {
            if (!raced)
                raced = QDir().mkdir(destination);
        };
    };

    FakeRunWindow window;
    window.destination = dst;
    run(window, Module1::fromPaths({tree.path(u"src/photos"_s)}), takeNameFirst);

    // Then the move does not replace it but goes on to the next name
    QVERIFY(raced);
    QCOMPARE(window.sourceText, dst + u"/photos_000 (3byte) Rename後移動\r\n"_s);
    QVERIFY(QDir(dst + u"/photos"_s).isEmpty());
    QVERIFY(exists(dst + u"/photos_000/a"_s));
}

void OrganizeFoldersTest::folderThatCannotBeMeasuredIsLeftAlone()
{
    TempTree tree;
    const QString dst = tree.dir(u"dst"_s);
    const QString locked = tree.path(u"src/locked"_s);
    tree.file(u"src/locked/secret/a"_s, 3);
    tree.file(u"src/fine/a"_s, 4);
    auto unreadable = [&](InjectingFileSystem& fs) {
        fs.beforeGetFolder = [&](const QString& path) {
            if (path == locked)
                throw errnoError(EACCES, locked + u"/secret"_s);
        };
    };

    FakeRunWindow window;
    window.destination = dst;
    run(window, Module1::fromPaths({locked, tree.path(u"src/fine"_s)}), unreadable);

    QCOMPARE(window.sourceText, locked + u" 移動しない(容量を測れない: "_s + locked +
                                    u"/secret: "_s + systemMessage(EACCES) + u")\r\n"_s + dst +
                                    u"/fine (4byte)移動済\r\n"_s);
    QVERIFY(exists(locked + u"/secret/a"_s));
    QVERIFY(!exists(dst + u"/locked"_s));
}

void OrganizeFoldersTest::droppedLinkIsNotAFolderAndNothingIsTouched_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("otherFilesystem");
    QTest::newRow("move") << u"移動"_s << false;
    QTest::newRow("copy") << u"コピー"_s << false;
    QTest::newRow("move to another filesystem") << u"移動"_s << true;
}

void OrganizeFoldersTest::droppedLinkIsNotAFolderAndNothingIsTouched()
{
    QFETCH(QString, mode);
    QFETCH(bool, otherFilesystem);
    const QString otherBase = otherFilesystem ? otherFilesystemBase() : QString();
    if (otherFilesystem)
        SKIP_WITHOUT_OTHER_FILESYSTEM(otherBase);

    // Given a dropped link to a folder, which the file manager shows as a folder
    TempTree tree;
    TempTree destinationTree(otherBase);
    tree.file(u"real/sub/f"_s, 6);
    const QString link = tree.path(u"link"_s);
    QVERIFY(QFile::link(tree.path(u"real"_s), link));

    FakeRunWindow window;
    window.destination = destinationTree.root();
    window.mode = mode;
    run(window, Module1::fromPaths({link, link + u"/"_s}));

    // Then it is no folder of its own, with or without a trailing separator: neither the link
    // nor what it points at is moved, copied or removed, and nothing reaches the destination
    QCOMPARE(window.sourceText,
             link + u"はフォルダではありません\r\n"_s + link + u"/はフォルダではありません\r\n"_s);
    QCOMPARE(TempTree::read(tree.path(u"real/sub/f"_s)).size(), 6);
    QCOMPARE(QFileInfo(link).symLinkTarget(), tree.path(u"real"_s));
    QVERIFY(QDir(destinationTree.root())
                .isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot));
}

void OrganizeFoldersTest::moveAcrossFilesystemsKeepsEverything_data()
{
    QTest::addColumn<QString>("mode");
    QTest::newRow("move") << u"移動"_s;
    QTest::newRow("copy") << u"コピー"_s;
}

void OrganizeFoldersTest::moveAcrossFilesystemsKeepsEverything()
{
    QFETCH(QString, mode);
    const QString otherBase = otherFilesystemBase();
    SKIP_WITHOUT_OTHER_FILESYSTEM(otherBase);

    // Given a source with a link, a FIFO and a name that is not UTF-8, and a destination on
    // another filesystem
    TempTree sourceTree;
    TempTree destinationTree(otherBase);
    const QString src = sourceTree.dir(u"album"_s);
    sourceTree.file(u"album/a.jpg"_s, 3000);
    sourceTree.file(u"album/deep/b.jpg"_s, 100);
    QVERIFY(QFile::link(u"a.jpg"_s, sourceTree.path(u"album/link"_s)));
    QCOMPARE(mkfifo(QFile::encodeName(sourceTree.path(u"album/pipe"_s)).constData(), 0600), 0);
    const QByteArray oddName = QFile::encodeName(src) + "/caf\xe9";
    {
        FILE* f = fopen(oddName.constData(), "w");
        QVERIFY(f);
        fputs("12345", f);
        fclose(f);
    }

    FakeRunWindow window;
    window.destination = destinationTree.root();
    window.mode = mode;
    run(window, Module1::fromPaths({src}));

    // Then the copy holds everything, and only a move removed the source
    const QString target = destinationTree.path(u"album"_s);
    QCOMPARE(window.sourceText, target + u" (3105byte)"_s + mode + u"済\r\n"_s);
    QCOMPARE(TempTree::read(target + u"/deep/b.jpg"_s).size(), 100);
    QCOMPARE(QFileInfo(target + u"/link"_s).symLinkTarget(), target + u"/a.jpg"_s);
    struct stat st;
    QCOMPARE(lstat(QFile::encodeName(target + u"/pipe"_s).constData(), &st), 0);
    QVERIFY(S_ISFIFO(st.st_mode));
    const QByteArray oddCopy = QFile::encodeName(target) + "/caf\xe9";
    QCOMPARE(lstat(oddCopy.constData(), &st), 0);
    QCOMPARE(st.st_size, off_t(5));
    QCOMPARE(exists(src), mode != u"移動"_s);
}

void OrganizeFoldersTest::diskFullAcrossFilesystemsEndsRunAndKeepsSource()
{
    TempTree smallDisk;
    const ScopedMount small = ScopedMount::tmpfs(QFile::encodeName(smallDisk.root()), "size=64k");
    if (!small.ok())
        QSKIP(qPrintable(u"no small tmpfs: "_s + small.error()));

    // Given a small entry that fits, a big one that cannot, and one after it
    TempTree tree;
    tree.file(u"src/small/a"_s, 1000);
    tree.file(u"src/big/a"_s, 40000);
    tree.file(u"src/big/b"_s, 40000);
    tree.file(u"src/later/a"_s, 10);
    const QString dst = smallDisk.root();

    FakeRunWindow window;
    window.destination = dst;
    run(window, Module1::fromPaths({tree.path(u"src/small"_s), tree.path(u"src/big"_s),
                                    tree.path(u"src/later"_s)}));

    // Then the run ends at the big one with the failed-write message, nothing half-written left
    // with the entry whose write failed and the system's reason after the message
    const QString ended =
        dst + u"/small (1000byte)移動済\r\n"_s + u"移動先に (big) が書き込めませんでした。("_s;
    QVERIFY2(window.sourceText.startsWith(ended) &&
                 window.sourceText.endsWith(u": "_s + systemMessage(ENOSPC) + u")"_s),
             qPrintable(window.sourceText));
    QCOMPARE(window.windowTitle, startStamp());
    QVERIFY(window.progressVisible);
    QCOMPARE(window.progressValues, (QList<int>{1, 2}));
    QVERIFY(!exists(dst + u"/big"_s));
    QCOMPARE(TempTree::read(tree.path(u"src/big/a"_s)).size(), 40000);
    QCOMPARE(TempTree::read(tree.path(u"src/big/b"_s)).size(), 40000);
    QVERIFY(exists(tree.path(u"src/later/a"_s)));
    QVERIFY(!exists(tree.path(u"src/small"_s)));
}

void OrganizeFoldersTest::undeletableSourceAfterCopyAcrossKeepsTheCopy()
{
    const QString otherBase = otherFilesystemBase();
    SKIP_WITHOUT_OTHER_FILESYSTEM(otherBase);
    TempTree sourceTree;
    TempTree destinationTree(otherBase);
    const QString src = sourceTree.dir(u"docs"_s);
    sourceTree.file(u"docs/a"_s, 10);
    const QString pinned = sourceTree.file(u"docs/pinned"_s, 20);
    const ImmutableGuard pin(QFile::encodeName(pinned));
    if (!pin.ok())
        QSKIP(qPrintable(pin.error()));

    FakeRunWindow window;
    window.destination = destinationTree.root();
    run(window, Module1::fromPaths({src}));

    const QString target = destinationTree.path(u"docs"_s);
    QVERIFY2(window.sourceText.startsWith(target + u" (30byte)コピー済、移動元を削除できない("_s),
             qPrintable(window.sourceText));
    QVERIFY(window.sourceText.contains(pinned));
    // The reason says that the copy is whole and where the rest stayed.
    QVERIFY2(
        window.sourceText.endsWith(u"。コピーは完全、移動元の残りは"_s + src + u"にある)\r\n"_s),
        qPrintable(window.sourceText));
    QCOMPARE(TempTree::read(target + u"/a"_s).size(), 10);
    QCOMPARE(TempTree::read(target + u"/pinned"_s).size(), 20);
    QVERIFY(exists(pinned));
}

void OrganizeFoldersTest::timeTextHasSecondsAndNoZone_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("expected");
    QTest::newRow("Japanese") << u"ja_JP"_s << u"9:05:07"_s;
    QTest::newRow("C") << u"C"_s << u"09:05:07"_s;
    QTest::newRow("German") << u"de_DE"_s << u"09:05:07"_s;
    QTest::newRow("US English") << u"en_US"_s << u"9:05:07 AM"_s;
}

void OrganizeFoldersTest::timeTextHasSecondsAndNoZone()
{
    QFETCH(QString, locale);
    QFETCH(QString, expected);
    QCOMPARE(timeOfDayText(QTime(9, 5, 7), QLocale(locale)), expected);
}

int main(int argc, char** argv)
{
    // Private mounts must be set up while the process has one thread.
    enterPrivateMountNamespace();
    OrganizeFoldersTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_organize_folders.moc"
