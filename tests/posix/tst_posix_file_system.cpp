// The POSIX file system service on real trees, through the doors the run uses: what counts as a
// folder or a file, opened folders and what they measure, when two lie on one filesystem or one
// inside the other, moves that never replace anything, and files that may not go.
#include "BecomeNobody.h"
#include "ChildProcess.h"
#include "FsTestHelpers.h"
#include "ImmutableGuard.h"
#include "MountNamespace.h"
#include "OtherFilesystem.h"
#include "PathBytes.h"
#include "StagedCopy.h"
#include "Strace.h"
#include "TempTree.h"
#include "TestPaths.h"
#include "TreeSnapshot.h"
#include "service/PosixFileSystem.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

#include <cerrno>
#include <optional>
#include <stdexcept>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using posix::PosixFileSystem;

using namespace Qt::StringLiterals;

namespace {

// Runs the call and gives back the code of the FsError it threw, or 0 when it threw none.
template <typename Call> int codeOf(Call&& call, QString* path = nullptr)
{
    try {
        call();
    } catch (const FsError& e) {
        if (path)
            *path = e.path();
        return e.code();
    }
    return 0;
}

// Opens a folder as the run opens a destination (a last link followed).
std::unique_ptr<FolderAnchor> opened(FileSystemService& fs, const QString& path)
{
    return fs.OpenFolder(path, true);
}

} // namespace

class PosixFileSystemTest : public QObject
{
    Q_OBJECT

private slots:
    void folderAndFileExistence_data();
    void folderAndFileExistence();
    void openedFolderGivesPathNameAndSize();
    void openingNoFolderFails_data();
    void openingNoFolderFails();
    void sameFilesystemByTheOpenedFolders();
    void namesThatAreNotUtf8AreReachedExactly();
    void answersFollowTheMountsAsTheyAreNow();
    void sameFilesystemNeedsNoMountTable();
    void sameOrInside_data();
    void sameOrInside();
    void sameOrInsideThroughBindMount();
    void moveRefusesTakenDestination_data();
    void moveRefusesTakenDestination();
    void moveWithinOneFilesystem();
    void moveIntoItselfIsNoCrossDevice();
    void moveAcrossFilesystemsIsCrossDevice();
    void moveAcrossBindMountIsCrossDevice();
    void moveWhereNoReplaceIsUnsupported();
    void publishWhereNoRenameOverAFolder();
    void copyIntoItselfIsRefused();
    void copyRemovesOnlyTheSourceOfItsOwnMove_data();
    void copyRemovesOnlyTheSourceOfItsOwnMove();
    void anchorsFollowTheFolderNotThePath_data();
    void anchorsFollowTheFolderNotThePath();
    void fileThatMayNotBeDeleted_data();
    void fileThatMayNotBeDeleted();
    void writableFileMayBeDeleted();
};

void PosixFileSystemTest::folderAndFileExistence_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("folder");
    QTest::addColumn<bool>("file");
    // FolderExistsIn(the opened tree, name): only a plain name of a folder in it.
    QTest::addColumn<bool>("folderInOpened");
    QTest::newRow("folder") << u"folder"_s << true << false << true;
    QTest::newRow("folder with trailing separator") << u"folder/"_s << true << false << false;
    QTest::newRow("file") << u"file"_s << false << true << false;
    QTest::newRow("file with trailing separator") << u"file/"_s << false << false << false;
    QTest::newRow("link to folder") << u"toFolder"_s << true << false << true;
    QTest::newRow("link to file") << u"toFile"_s << false << true << false;
    QTest::newRow("dangling link") << u"dangling"_s << false << false << false;
    QTest::newRow("fifo") << u"fifo"_s << false << false << false;
    QTest::newRow("missing") << u"missing"_s << false << false << false;
    QTest::newRow("empty text") << QString() << false << false << false;
    // The system would read these only up to the NUL, or reach the folder by way of another.
    QTest::newRow("folder with a NUL after it")
        << u"folder"_s + QChar(u'\0') << false << false << false;
    QTest::newRow("file with a NUL after it")
        << u"file"_s + QChar(u'\0') << false << false << false;
    QTest::newRow("folder by ..") << u"folder/.."_s << false << false << false;
    QTest::newRow("folder by .") << u"folder/."_s << false << false << false;
    QTest::newRow("folder below") << u"folder/inner"_s << true << false << false;
    QTest::newRow("the opened folder itself") << u"."_s << false << false << false;
    QTest::newRow("the folder above") << u".."_s << false << false << false;
}

void PosixFileSystemTest::folderAndFileExistence()
{
    QFETCH(QString, name);
    QFETCH(bool, folder);
    QFETCH(bool, file);
    QFETCH(bool, folderInOpened);
    TempTree tree;
    tree.dir(u"folder/inner"_s);
    tree.file(u"file"_s, 1);
    FsTest::symlinkAt(u"folder"_s, tree.path(u"toFolder"_s));
    FsTest::symlinkAt(u"file"_s, tree.path(u"toFile"_s));
    FsTest::symlinkAt(u"nowhere"_s, tree.path(u"dangling"_s));
    ::mkfifo(QFile::encodeName(tree.path(u"fifo"_s)).constData(), 0644);

    PosixFileSystem fs;
    const QString path = name.isNull() ? QString() : tree.path(name);
    QCOMPARE(fs.FolderExists(path), folder);
    QCOMPARE(fs.FileExists(path), file);
    QCOMPARE(fs.FolderExistsIn(*fs.OpenFolder(tree.root(), false), name), folderInOpened);
}

void PosixFileSystemTest::openedFolderGivesPathNameAndSize()
{
    TempTree tree;
    tree.file(u"photos/a"_s, 1000);
    tree.file(u"photos/sub/b"_s, 24);
    PosixFileSystem fs(2);
    const QString asked = tree.path(u"photos/"_s);
    const FolderHandle handle = fs.GetFolder(*fs.OpenFolder(asked, false));
    QCOMPARE(handle.toString(), asked);
    QCOMPARE(handle.Name, u"photos"_s);
    QCOMPARE(handle.Size(), std::uint64_t(1024));
    QCOMPARE(handle.stats.files, std::uint64_t(2));
    QCOMPARE(handle.stats.folders, std::uint64_t(1));
}

void PosixFileSystemTest::openingNoFolderFails_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("followLastLink");
    QTest::addColumn<int>("code");
    QTest::newRow("missing") << u"missing"_s << true << int(FsError::NotFound);
    QTest::newRow("below a missing folder") << u"missing/a"_s << true << int(FsError::NotFound);
    QTest::newRow("a file") << u"file"_s << true << 1000 + ENOTDIR;
    QTest::newRow("a dangling link") << u"dangling"_s << true << int(FsError::NotFound);
    QTest::newRow("a link to a folder, as a source") << u"toFolder"_s << false << 1000 + ENOTDIR;
    QTest::newRow("empty text") << QString() << true << int(FsError::NotFound);
}

void PosixFileSystemTest::openingNoFolderFails()
{
    QFETCH(QString, name);
    QFETCH(bool, followLastLink);
    QFETCH(int, code);
    TempTree tree;
    tree.file(u"file"_s, 1);
    tree.dir(u"folder"_s);
    FsTest::symlinkAt(u"folder"_s, tree.path(u"toFolder"_s));
    FsTest::symlinkAt(u"nowhere"_s, tree.path(u"dangling"_s));
    PosixFileSystem fs;
    const QString path = name.isNull() ? QString() : tree.path(name);
    QString failedAt;
    QCOMPARE(codeOf([&] { fs.OpenFolder(path, followLastLink); }, &failedAt), code);
    QCOMPARE(failedAt, path);
}

void PosixFileSystemTest::sameFilesystemByTheOpenedFolders()
{
    // Given two folders of the temporary folder's filesystem, and one on another filesystem
    // reached both by its own path and through a link
    TempTree tree;
    tree.dir(u"a/deeper"_s);
    tree.dir(u"b"_s);
    PosixFileSystem fs;
    const auto a = opened(fs, tree.path(u"a/deeper"_s));
    const auto b = opened(fs, tree.path(u"b"_s));
    QVERIFY2(fs.IsSameFilesystem(*a, *b) && fs.IsSameFilesystem(*b, *a),
             "two folders of one filesystem seen apart");
    const QString otherBase = otherFilesystemBase();
    SKIP_WITHOUT_OTHER_FILESYSTEM(otherBase);
    TempTree there(otherBase);
    FsTest::symlinkAt(there.root(), tree.path(u"toThere"_s));
    for (const QString& path : {there.root(), tree.path(u"toThere"_s)}) {
        const auto other = opened(fs, path);
        QVERIFY2(!fs.IsSameFilesystem(*a, *other) && !fs.IsSameFilesystem(*other, *b),
                 qPrintable(path + u" seen on the temporary folder's filesystem"_s));
    }
}

void PosixFileSystemTest::namesThatAreNotUtf8AreReachedExactly()
{
    // Given a folder named by the byte 0xFF beside a file named "\uFFFD", which reads the same
    TempTree tree;
    const QByteArray root = PathBytes::encode(tree.root());
    QCOMPARE(::mkdir((root + "/\xFF").constData(), 0755), 0);
    tree.fileWithContent(u"\uFFFD"_s, "look-alike");
    const QString folder = PathBytes::decode(root + "/\xFF");
    const QString lookAlike = tree.path(u"\uFFFD"_s);
    PosixFileSystem fs;

    // Then each text reaches its own entry
    QVERIFY(fs.FolderExists(folder));
    QVERIFY(!fs.FileExists(folder));
    QVERIFY(!fs.FolderExists(lookAlike));
    QVERIFY(fs.FileExists(lookAlike));
    const auto anchor = fs.OpenFolder(folder, false);
    const FolderHandle handle = fs.GetFolder(*anchor);
    QCOMPARE(PathBytes::encode(handle.Name), QByteArray("\xFF"));
    const auto top = opened(fs, tree.root());
    QVERIFY(fs.IsSameFilesystem(*anchor, *top));
    QVERIFY(fs.IsSameOrInside(*anchor, *top));

    // and a failure names the exact path, put into words with U+FFFD.
    QString failedAt;
    const QString missing = PathBytes::decode(root + "/\xFF/\xFE");
    QCOMPARE(codeOf([&] { fs.OpenFolder(missing, false); }, &failedAt), int(FsError::NotFound));
    QCOMPARE(PathBytes::encode(failedAt), root + "/\xFF/\xFE");
    try {
        fs.CheckFileDeletable(missing);
        QFAIL("a missing file may be deleted");
    } catch (const FsError& error) {
        QVERIFY2(error.describe().startsWith(tree.root() + u"/\uFFFD/\uFFFD: "_s),
                 qPrintable(error.describe()));
    }
}

void PosixFileSystemTest::answersFollowTheMountsAsTheyAreNow()
{
    // Given one service, and folders opened before and after mounts change under them
    TempTree tree;
    const QString work = tree.dir(u"work/a"_s);
    const QString spaced = tree.dir(u"with space\tand tab"_s);
    const QString view = tree.dir(u"view"_s);
    VERIFY_CHILD(runInChild([&] {
        if (QString why; !enterPrivateMountNamespace(&why))
            throw ChildSkip(why);
        PosixFileSystem fs;
        const auto workFolder = opened(fs, work);
        const auto spacedBefore = opened(fs, spaced);
        if (fs.IsSameOrInside(*opened(fs, view), *workFolder))
            throw ChildFailure(u"view seen inside work before any mount"_s);
        // When work is shown again at view by a bind mount (one device, two mount points), and a
        // tmpfs appears whose name holds a space and a tab
        const ScopedMount bound =
            ScopedMount::bind(QFile::encodeName(tree.path(u"work"_s)), QFile::encodeName(view));
        if (!bound.ok())
            throw ChildSkip(bound.error());
        std::optional<ScopedMount> disk(ScopedMount::tmpfs(QFile::encodeName(spaced), "size=64k"));
        if (!disk->ok())
            throw ChildSkip(disk->error());
        // Then folders opened now answer for what they are now
        const auto viewA = opened(fs, view + u"/a"_s);
        if (!fs.IsSameOrInside(*viewA, *workFolder))
            throw ChildFailure(u"view/a not seen inside work"_s);
        if (!fs.IsSameFilesystem(*viewA, *workFolder))
            throw ChildFailure(u"a bind mount seen as another filesystem"_s);
        const auto spacedFolder = opened(fs, spaced);
        if (fs.IsSameFilesystem(*spacedFolder, *workFolder))
            throw ChildFailure(u"the new tmpfs seen as the first filesystem"_s);
        // And a folder opened before the tmpfs answers for the folder it opened, which the
        // tmpfs now covers, until it is opened again
        if (!fs.IsSameFilesystem(*spacedBefore, *workFolder))
            throw ChildFailure(u"the covered folder seen on the tmpfs"_s);
        disk.reset();
        if (!fs.IsSameFilesystem(*opened(fs, spaced), *workFolder))
            throw ChildFailure(u"after umount, the folder is still seen on the tmpfs"_s);
        return QByteArray();
    }));
}

void PosixFileSystemTest::sameFilesystemNeedsNoMountTable()
{
    // In a chroot the mount table has no entry for "/"; without a table at all, two folders of
    // one filesystem are still one filesystem and a move between them is a rename.
    TempTree tree;
    tree.file(u"src/kept"_s, 10);
    tree.dir(u"into"_s);
    VERIFY_CHILD(runInChild([&] {
        const ScopedMount hidden = ScopedMount::tmpfs("/proc", "size=64k");
        if (!hidden.ok())
            throw ChildSkip(hidden.error());
        if (QFile::exists(u"/proc/self/mountinfo"_s))
            throw ChildSkip(u"the mount table is still there"_s);
        PosixFileSystem fs;
        const auto source = fs.OpenFolder(tree.path(u"src"_s), false);
        const auto destination = opened(fs, tree.path(u"into"_s));
        if (!fs.IsSameFilesystem(*source, *destination))
            throw ChildFailure(u"one filesystem seen as two without the mount table"_s);
        struct stat before, after;
        ::stat(QFile::encodeName(tree.path(u"src/kept"_s)).constData(), &before);
        fs.MoveFolder(*source, *destination, u"moved"_s);
        if (::stat(QFile::encodeName(tree.path(u"into/moved/kept"_s)).constData(), &after) != 0 ||
            after.st_ino != before.st_ino)
            throw ChildFailure(u"the folder was not renamed"_s);
        return QByteArray();
    }));
}

void PosixFileSystemTest::sameOrInside_data()
{
    QTest::addColumn<QString>("inner");
    QTest::addColumn<QString>("outer");
    QTest::addColumn<bool>("inside");
    QTest::newRow("same folder") << u"work"_s << u"work"_s << true;
    QTest::newRow("subfolder") << u"work/a/b"_s << u"work"_s << true;
    QTest::newRow("trailing separators") << u"work/a/"_s << u"work/"_s << true;
    QTest::newRow("parent is not inside its child") << u"work"_s << u"work/a"_s << false;
    QTest::newRow("sibling with a common prefix") << u"workshop"_s << u"work"_s << false;
    QTest::newRow("text inside, link out") << u"work/toWorkshop"_s << u"work"_s << false;
    QTest::newRow("link that leads inside") << u"toWorkA"_s << u"work"_s << true;
    QTest::newRow("outer given as a link") << u"work/a"_s << u"toWork"_s << true;
    QTest::newRow("link that leads elsewhere") << u"toWorkshop"_s << u"work"_s << false;
    QTest::newRow("everything is below the root") << u"work"_s << u"/"_s << true;
}

void PosixFileSystemTest::sameOrInside()
{
    QFETCH(QString, inner);
    QFETCH(QString, outer);
    QFETCH(bool, inside);
    TempTree tree;
    tree.dir(u"work/a/b"_s);
    tree.dir(u"workshop"_s);
    FsTest::symlinkAt(tree.path(u"work/a"_s), tree.path(u"toWorkA"_s));
    FsTest::symlinkAt(u"work"_s, tree.path(u"toWork"_s));
    FsTest::symlinkAt(u"workshop"_s, tree.path(u"toWorkshop"_s));
    FsTest::symlinkAt(u"../workshop"_s, tree.path(u"work/toWorkshop"_s));
    const auto full = [&](const QString& p) { return p.startsWith(u'/') ? p : tree.path(p); };
    PosixFileSystem fs;
    QCOMPARE(fs.IsSameOrInside(*opened(fs, full(inner)), *opened(fs, full(outer))), inside);
}

void PosixFileSystemTest::sameOrInsideThroughBindMount()
{
    // Given the folder work mounted a second time at view (a bind mount: no link to resolve)
    TempTree tree;
    tree.dir(u"work/a"_s);
    tree.dir(u"view"_s);
    tree.dir(u"other"_s);
    const QString work = tree.path(u"work"_s);
    const QString view = tree.path(u"view"_s);
    VERIFY_CHILD(runInChild([&] {
        const ScopedMount bound =
            ScopedMount::bind(QFile::encodeName(work), QFile::encodeName(view));
        if (!bound.ok())
            throw ChildSkip(bound.error());
        PosixFileSystem fs;
        const auto inside = [&](const QString& inner, const QString& outer) {
            return fs.IsSameOrInside(*opened(fs, inner), *opened(fs, outer));
        };
        if (!inside(view + u"/a"_s, work))
            throw ChildFailure(u"view/a not seen inside work"_s);
        if (!inside(work + u"/a"_s, view))
            throw ChildFailure(u"work/a not seen inside view"_s);
        if (inside(tree.path(u"other"_s), view))
            throw ChildFailure(u"other seen inside view"_s);
        return QByteArray();
    }));
}

void PosixFileSystemTest::moveRefusesTakenDestination_data()
{
    QTest::addColumn<QString>("obstacle");
    QTest::newRow("empty folder") << u"empty folder"_s;
    QTest::newRow("folder with contents") << u"full folder"_s;
    QTest::newRow("file") << u"file"_s;
    QTest::newRow("dangling link") << u"dangling link"_s;
}

void PosixFileSystemTest::moveRefusesTakenDestination()
{
    QFETCH(QString, obstacle);
    // Given a source folder and a destination name that something already holds
    TempTree tree;
    tree.file(u"src/kept"_s, 10);
    const QString destination = tree.path(u"dst"_s);
    if (obstacle == u"empty folder"_s)
        tree.dir(u"dst"_s);
    else if (obstacle == u"full folder"_s)
        tree.file(u"dst/theirs"_s, 5);
    else if (obstacle == u"file"_s)
        tree.file(u"dst"_s, 5);
    else
        FsTest::symlinkAt(u"nowhere"_s, destination);
    struct stat before;
    QVERIFY(::lstat(QFile::encodeName(destination).constData(), &before) == 0);

    // When the folder is moved there, the move is refused and nothing is replaced
    PosixFileSystem fs;
    const auto source = fs.OpenFolder(tree.path(u"src"_s), false);
    const auto into = opened(fs, tree.root());
    QString path;
    QCOMPARE(codeOf([&] { fs.MoveFolder(*source, *into, u"dst"_s); }, &path),
             int(FsError::AlreadyExists));
    QCOMPARE(path, destination);
    struct stat after;
    QVERIFY(::lstat(QFile::encodeName(destination).constData(), &after) == 0);
    QVERIFY2(after.st_ino == before.st_ino, "the destination was replaced");
    QCOMPARE(TempTree::read(tree.path(u"src/kept"_s)), QByteArray(10, 'x'));
    if (obstacle == u"full folder"_s)
        QCOMPARE(TempTree::read(tree.path(u"dst/theirs"_s)), QByteArray(5, 'x'));
}

void PosixFileSystemTest::moveWithinOneFilesystem()
{
    TempTree tree;
    tree.file(u"src/sub/kept"_s, 10);
    tree.dir(u"into"_s);
    PosixFileSystem fs;
    const auto source = fs.OpenFolder(tree.path(u"src"_s), false);
    const auto into = opened(fs, tree.path(u"into"_s));
    QVERIFY(fs.IsSameFilesystem(*source, *into));
    fs.MoveFolder(*source, *into, u"moved"_s);
    QVERIFY(!fs.FolderExists(tree.path(u"src"_s)));
    QCOMPARE(TempTree::read(tree.path(u"into/moved/sub/kept"_s)), QByteArray(10, 'x'));
}

void PosixFileSystemTest::moveIntoItselfIsNoCrossDevice()
{
    // The system answers EINVAL here, as it does for a filesystem that cannot rename without
    // replacing; only the latter may send the caller on the copy route.
    TempTree tree;
    tree.file(u"work/sub/kept"_s, 10);
    PosixFileSystem fs;
    const auto source = fs.OpenFolder(tree.path(u"work"_s), false);
    const auto into = opened(fs, tree.path(u"work/sub"_s));
    const int code = codeOf([&] { fs.MoveFolder(*source, *into, u"x"_s); });
    QVERIFY2(code != 0 && code != FsError::CrossDevice, qPrintable(QString::number(code)));
    QCOMPARE(TempTree::read(tree.path(u"work/sub/kept"_s)), QByteArray(10, 'x'));
}

void PosixFileSystemTest::moveAcrossFilesystemsIsCrossDevice()
{
    const QString otherBase = otherFilesystemBase();
    SKIP_WITHOUT_OTHER_FILESYSTEM(otherBase);
    TempTree here;
    TempTree there(otherBase);
    here.file(u"src/kept"_s, 10);
    PosixFileSystem fs;
    const auto source = fs.OpenFolder(here.path(u"src"_s), false);
    const auto into = opened(fs, there.root());
    QVERIFY(!fs.IsSameFilesystem(*source, *into));
    QCOMPARE(codeOf([&] { fs.MoveFolder(*source, *into, u"dst"_s); }), int(FsError::CrossDevice));
    QCOMPARE(TempTree::read(here.path(u"src/kept"_s)), QByteArray(10, 'x'));
    QVERIFY(!entryExists(there.path(u"dst"_s)));
}

void PosixFileSystemTest::moveAcrossBindMountIsCrossDevice()
{
    // Both mounts show one filesystem (equal st_dev), yet the rename between them fails: the
    // rename, not the device, has the final word.
    TempTree tree;
    tree.file(u"src/kept"_s, 10);
    tree.dir(u"target"_s);
    tree.dir(u"mount"_s);
    VERIFY_CHILD(runInChild([&] {
        const ScopedMount bound = ScopedMount::bind(QFile::encodeName(tree.path(u"target"_s)),
                                                    QFile::encodeName(tree.path(u"mount"_s)));
        if (!bound.ok())
            throw ChildSkip(bound.error());
        PosixFileSystem fs;
        const auto source = fs.OpenFolder(tree.path(u"src"_s), false);
        const auto into = opened(fs, tree.path(u"mount"_s));
        if (!fs.IsSameFilesystem(*source, *into))
            throw ChildFailure(u"a bind mount of one filesystem seen as another"_s);
        const int code = codeOf([&] { fs.MoveFolder(*source, *into, u"moved"_s); });
        if (code != FsError::CrossDevice)
            throw ChildFailure(u"expected CrossDevice, got code %1"_s.arg(code));
        if (!fs.FileExists(tree.path(u"src/kept"_s)))
            throw ChildFailure(u"the source changed"_s);
        return QByteArray();
    }));
}

void PosixFileSystemTest::moveWhereNoReplaceIsUnsupported()
{
    // A filesystem that cannot rename without replacing answers EINVAL. This test runs itself
    // again under strace, which makes every renameat2 fail that way; the inner run checks that
    // the move is refused as CrossDevice (the caller then copies) and that nothing moved.
    const QByteArray inner = qgetenv("KUMONERI_TEST_RENAME_EINVAL");
    if (!inner.isEmpty()) {
        const QString root = QFile::decodeName(inner);
        PosixFileSystem fs;
        const auto into = opened(fs, root);
        for (const QString& destination : {u"absent"_s, u"emptyFolder"_s}) {
            const auto source = fs.OpenFolder(root + u"/src"_s, false);
            const int code = codeOf([&] { fs.MoveFolder(*source, *into, destination); });
            QVERIFY2(code == FsError::CrossDevice,
                     qPrintable(u"%1: code %2"_s.arg(destination).arg(code)));
        }
        return;
    }
    SKIP_WITHOUT_STRACE();

    TempTree tree;
    tree.file(u"src/kept"_s, 10);
    tree.dir(u"emptyFolder"_s);
    QProcess run;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"KUMONERI_TEST_RENAME_EINVAL"_s, tree.root());
    env.insert(u"ASAN_OPTIONS"_s, u"detect_leaks=0"_s); // the leak checker cannot run traced
    run.setProcessEnvironment(env);
    run.setProcessChannelMode(QProcess::MergedChannels);
    run.start(u"strace"_s, {u"-f"_s, u"-qq"_s, u"-o"_s, u"/dev/null"_s, u"-e"_s,
                            u"inject=renameat2:error=EINVAL"_s, thisProgramPath(),
                            u"moveWhereNoReplaceIsUnsupported"_s});
    QVERIFY(run.waitForFinished(-1));
    QVERIFY2(run.exitStatus() == QProcess::NormalExit && run.exitCode() == 0,
             run.readAll().constData());
    QCOMPARE(TempTree::read(tree.path(u"src/kept"_s)), QByteArray(10, 'x'));
    PosixFileSystem fs;
    QVERIFY2(!fs.FolderExists(tree.path(u"absent"_s)), "moved by a plain rename");
    QVERIFY2(fs.FolderExists(tree.path(u"emptyFolder"_s)), "the empty folder was replaced");
}

void PosixFileSystemTest::publishWhereNoRenameOverAFolder()
{
    // A filesystem with neither RENAME_NOREPLACE (EINVAL) nor a rename over an empty folder
    // (fusefat: EPERM) still gets its copy published, by a plain rename to a name seen free,
    // and never over anything. This test runs itself again under strace, which makes every
    // renameat2 fail with EINVAL and every other renameat (the one over the claimed name) with
    // EPERM; the inner run publishes a copy to a free name and to names that are taken.
    const QByteArray inner = qgetenv("KUMONERI_TEST_NO_RENAME_OVER");
    if (!inner.isEmpty()) {
        const QString root = QFile::decodeName(inner);
        PosixFileSystem fs;
        const auto into = opened(fs, root + u"/into"_s);
        const auto source = fs.OpenFolder(root + u"/src"_s, false);
        // As a run does: a taken name, then the next, until one is free.
        const auto copy = fs.CopyFolderAside(*source, *into, false);
        for (const QString& taken : {u"emptyFolder"_s, u"fullFolder"_s, u"aFile"_s}) {
            const int code = codeOf([&] { copy->publish(taken); });
            QVERIFY2(code == FsError::AlreadyExists,
                     qPrintable(u"%1: code %2"_s.arg(taken).arg(code)));
        }
        copy->publish(u"published"_s);
        return;
    }
    SKIP_WITHOUT_STRACE();

    TempTree tree;
    tree.fileWithContent(u"src/kept"_s, "kept\n");
    tree.fileWithContent(u"src/sub/deeper"_s, "deeper\n");
    tree.dir(u"into/emptyFolder"_s);
    tree.fileWithContent(u"into/fullFolder/mine"_s, "mine\n");
    tree.fileWithContent(u"into/aFile"_s, "a file\n");
    QProcess run;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"KUMONERI_TEST_NO_RENAME_OVER"_s, tree.root());
    env.insert(u"ASAN_OPTIONS"_s, u"detect_leaks=0"_s); // the leak checker cannot run traced
    run.setProcessEnvironment(env);
    run.setProcessChannelMode(QProcess::MergedChannels);
    run.start(u"strace"_s, {u"-f"_s, u"-qq"_s, u"-o"_s, u"/dev/null"_s, u"-e"_s,
                            u"inject=renameat2:error=EINVAL"_s, u"-e"_s,
                            u"inject=renameat:error=EPERM:when=1+2"_s, thisProgramPath(),
                            u"publishWhereNoRenameOverAFolder"_s});
    QVERIFY(run.waitForFinished(-1));
    QVERIFY2(run.exitStatus() == QProcess::NormalExit && run.exitCode() == 0,
             run.readAll().constData());
    // The copy is there whole, what was taken is as it was, and no hidden copy is left.
    QCOMPARE(TempTree::read(tree.path(u"into/published/kept"_s)), QByteArray("kept\n"));
    QCOMPARE(TempTree::read(tree.path(u"into/published/sub/deeper"_s)), QByteArray("deeper\n"));
    QCOMPARE(TempTree::read(tree.path(u"into/fullFolder/mine"_s)), QByteArray("mine\n"));
    QCOMPARE(TempTree::read(tree.path(u"into/aFile"_s)), QByteArray("a file\n"));
    QCOMPARE(QDir(tree.path(u"into/emptyFolder"_s))
                 .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{});
    QCOMPARE(QDir(tree.path(u"into"_s))
                 .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             (QStringList{u"aFile"_s, u"emptyFolder"_s, u"fullFolder"_s, u"published"_s}));
}

void PosixFileSystemTest::copyIntoItselfIsRefused()
{
    // Given a destination inside the source, reached through a link so that no text shows it
    TempTree tree;
    tree.file(u"work/sub/kept"_s, 10);
    FsTest::symlinkAt(tree.path(u"work/sub"_s), tree.path(u"toSub"_s));
    PosixFileSystem fs;
    const auto source = fs.OpenFolder(tree.path(u"work"_s), false);
    const auto into = opened(fs, tree.path(u"toSub"_s));

    // When it is copied there, the copy is refused before anything is made
    QString path;
    QCOMPARE(codeOf([&] { fs.CopyFolderAside(*source, *into, false); }, &path), 1000 + EINVAL);
    QCOMPARE(path, tree.path(u"toSub"_s));
    QCOMPARE(QDir(tree.path(u"work/sub"_s))
                 .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{u"kept"_s});
}

void PosixFileSystemTest::copyRemovesOnlyTheSourceOfItsOwnMove_data()
{
    QTest::addColumn<bool>("forMove");
    QTest::addColumn<bool>("published");
    QTest::addColumn<bool>("sameAnchor"); // false: the source opened a second time
    QTest::addColumn<bool>("removed");
    QTest::newRow("published copy of a move") << true << true << true << true;
    QTest::newRow("copy made for a copy") << false << true << true << false;
    QTest::newRow("copy of a move not published yet") << true << false << true << false;
    QTest::newRow("another anchor of the same source") << true << true << false << false;
}

void PosixFileSystemTest::copyRemovesOnlyTheSourceOfItsOwnMove()
{
    QFETCH(bool, forMove);
    QFETCH(bool, published);
    QFETCH(bool, sameAnchor);
    QFETCH(bool, removed);

    // Given a source copied aside into a destination, published or not
    TempTree tree;
    tree.fileWithContent(u"src/kept"_s, "kept\n");
    tree.fileWithContent(u"src/sub/deeper"_s, "deeper\n");
    tree.dir(u"into"_s);
    const QByteArray sourceBytes = QFile::encodeName(tree.path(u"src"_s));
    const TreeSnapshot before = TreeSnapshot::take(sourceBytes);
    PosixFileSystem fs;
    const auto source = fs.OpenFolder(tree.path(u"src"_s), false);
    const auto again = fs.OpenFolder(tree.path(u"src"_s), false);
    const auto into = opened(fs, tree.path(u"into"_s));
    const auto copy = fs.CopyFolderAside(*source, *into, forMove);
    if (published)
        copy->publish(u"copied"_s);

    // When the copy is asked to remove its source
    const FolderAnchor& asked = sameAnchor ? *source : *again;
    bool refused = false;
    try {
        const SourceLeftovers left = fs.RemoveCopiedSource(asked, *copy);
        QCOMPARE(left.entries, std::uint64_t(0));
    } catch (const std::logic_error&) {
        refused = true;
    }

    // Then only the published copy of a move removes it; any other ask is the caller's fault,
    // no failure of the filesystem, and leaves the source whole
    QCOMPARE(refused, !removed);
    if (removed) {
        QVERIFY2(!QFileInfo::exists(tree.path(u"src"_s)), "the source stayed");
        QCOMPARE(TempTree::read(tree.path(u"into/copied/sub/deeper"_s)), QByteArray("deeper\n"));
    } else {
        QCOMPARE(TreeSnapshot::take(sourceBytes).differenceFrom(before), QString());
    }
}

void PosixFileSystemTest::anchorsFollowTheFolderNotThePath_data()
{
    QTest::addColumn<QString>("swap");
    QTest::addColumn<int>("moveCode"); // what the anchored move then gives
    QTest::newRow("nothing swapped") << u"none"_s << 0;
    QTest::newRow("source renamed away, another folder in its place")
        << u"replace source"_s << int(FsError::NotFound);
    QTest::newRow("folder above the source swapped for a link") << u"link parent"_s << 0;
}

void PosixFileSystemTest::anchorsFollowTheFolderNotThePath()
{
    QFETCH(QString, swap);
    QFETCH(int, moveCode);
    // Given a source and a destination opened as anchors, and then a swap on the source's path
    TempTree tree;
    tree.file(u"home/src/kept"_s, 10);
    tree.file(u"elsewhere/src/other"_s, 20);
    tree.dir(u"dst"_s);
    PosixFileSystem fs;
    const auto source = fs.OpenFolder(tree.path(u"home/src"_s), false);
    const auto destination = opened(fs, tree.path(u"dst"_s));
    const auto rename = [&](const QString& from, const QString& to) {
        QVERIFY(::rename(QFile::encodeName(tree.path(from)).constData(),
                         QFile::encodeName(tree.path(to)).constData()) == 0);
    };
    if (swap == u"replace source"_s) {
        rename(u"home/src"_s, u"home/src.old"_s);
        tree.file(u"home/src/new"_s, 5);
    } else if (swap == u"link parent"_s) {
        rename(u"home"_s, u"home.moved"_s);
        FsTest::symlinkAt(tree.path(u"elsewhere"_s), tree.path(u"home"_s));
    }

    // When it is measured and moved through the anchors
    const std::uint64_t size = fs.GetFolder(*source).Size();
    const int code = codeOf([&] { fs.MoveFolder(*source, *destination, u"moved"_s); });

    // Then both reach the folder that was opened, or the move is refused; nothing else moves
    QCOMPARE(size, std::uint64_t(10));
    QCOMPARE(code, moveCode);
    QCOMPARE(fs.FolderExists(tree.path(u"dst/moved"_s)), moveCode == 0);
    if (moveCode == 0)
        QCOMPARE(TempTree::read(tree.path(u"dst/moved/kept"_s)).size(), 10);
    QCOMPARE(TempTree::read(tree.path(u"elsewhere/src/other"_s)).size(), 20);
}

void PosixFileSystemTest::fileThatMayNotBeDeleted_data()
{
    QTest::addColumn<QString>("obstacle");
    QTest::addColumn<int>("code");
    QTest::newRow("missing file") << u"missing"_s << int(FsError::NotFound);
    QTest::newRow("immutable file") << u"immutable"_s << int(FsError::PermissionDenied);
    QTest::newRow("read-only file of an unprivileged user")
        << u"read-only file"_s << int(FsError::PermissionDenied);
    QTest::newRow("folder closed to an unprivileged user")
        << u"read-only folder"_s << int(FsError::PermissionDenied);
}

void PosixFileSystemTest::fileThatMayNotBeDeleted()
{
    QFETCH(QString, obstacle);
    QFETCH(int, code);
    TempTree tree;
    const QString folder = tree.dir(u"settings"_s);
    const QString file = tree.path(u"settings/kumoneri.ini"_s);
    if (obstacle != u"missing"_s)
        tree.fileWithContent(u"settings/kumoneri.ini"_s, "Size=1M\r\n");
    bool unprivileged = false;
    std::optional<ImmutableGuard> pinned;
    if (obstacle == u"immutable"_s) {
        pinned.emplace(QFile::encodeName(file));
        if (!pinned->ok())
            QSKIP(qPrintable(pinned->error()));
    } else if (obstacle == u"read-only file"_s) {
        unprivileged = true;
        ::chmod(QFile::encodeName(folder).constData(), 0777);
        ::chmod(QFile::encodeName(file).constData(), 0444);
    } else if (obstacle == u"read-only folder"_s) {
        unprivileged = true;
        ::chmod(QFile::encodeName(file).constData(), 0666);
    }
    FsTest::openUpForOthers(folder);
    if (obstacle == u"read-only folder"_s)
        ::chmod(QFile::encodeName(folder).constData(), 0555);

    // In a child, so that the unprivileged cases can give up root for good.
    VERIFY_CHILD(runInChild([&] {
        if (unprivileged)
            becomeNobody();
        PosixFileSystem fs;
        QString path;
        const int checked = codeOf([&] { fs.CheckFileDeletable(file); }, &path);
        if (checked != code || path != file)
            throw ChildFailure(
                u"CheckFileDeletable: code %1 at %2, expected %3"_s.arg(checked).arg(path).arg(
                    code));
        return QByteArray();
    }));
    if (obstacle != u"missing"_s)
        QCOMPARE(TempTree::read(file), QByteArray("Size=1M\r\n"));
}

void PosixFileSystemTest::writableFileMayBeDeleted()
{
    TempTree tree;
    const QString file = tree.fileWithContent(u"kumoneri.ini"_s, "Size=1M\r\n");
    FsTest::symlinkAt(u"nowhere"_s, tree.path(u"dangling"_s));
    PosixFileSystem fs;
    fs.CheckFileDeletable(file);
    // A link is removed, not what it points at: only its folder decides
    fs.CheckFileDeletable(tree.path(u"dangling"_s));
    QCOMPARE(TempTree::read(file), QByteArray("Size=1M\r\n"));
}

QTEST_GUILESS_MAIN(PosixFileSystemTest)
#include "tst_posix_file_system.moc"
