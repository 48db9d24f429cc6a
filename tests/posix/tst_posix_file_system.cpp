// The POSIX file system service on real trees: what counts as a folder or a file, when one
// folder lies inside another, moves that never replace anything, and files that may not go.
#include "BecomeNobody.h"
#include "ChildProcess.h"
#include "FsTestHelpers.h"
#include "ImmutableGuard.h"
#include "MountNamespace.h"
#include "PathBytes.h"
#include "PosixFileSystem.h"
#include "TempTree.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTest>

#include <cerrno>
#include <optional>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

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

} // namespace

class PosixFileSystemTest : public QObject
{
    Q_OBJECT

private slots:
    void folderAndFileExistence_data();
    void folderAndFileExistence();
    void getFolderGivesPathNameAndSize();
    void getFolderOfNoFolderFails();
    void driveNameIsTheMountPoint();
    void namesThatAreNotUtf8AreReachedExactly();
    void driveNameSeesMountsMadeSinceTheLastAnswer();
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
    void anchorsFollowTheFolderNotThePath_data();
    void anchorsFollowTheFolderNotThePath();
    void fileThatMayNotBeDeleted_data();
    void fileThatMayNotBeDeleted();
    void writableFileIsDeleted();
};

void PosixFileSystemTest::folderAndFileExistence_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("folder");
    QTest::addColumn<bool>("file");
    QTest::newRow("folder") << u"folder"_s << true << false;
    QTest::newRow("folder with trailing separator") << u"folder/"_s << true << false;
    QTest::newRow("file") << u"file"_s << false << true;
    QTest::newRow("file with trailing separator") << u"file/"_s << false << false;
    QTest::newRow("link to folder") << u"toFolder"_s << true << false;
    QTest::newRow("link to file") << u"toFile"_s << false << true;
    QTest::newRow("dangling link") << u"dangling"_s << false << false;
    QTest::newRow("fifo") << u"fifo"_s << false << false;
    QTest::newRow("missing") << u"missing"_s << false << false;
    QTest::newRow("empty text") << QString() << false << false;
    // The system would read these only up to the NUL, or reach the folder by way of another.
    QTest::newRow("folder with a NUL after it") << u"folder"_s + QChar(u'\0') << false << false;
    QTest::newRow("file with a NUL after it") << u"file"_s + QChar(u'\0') << false << false;
    QTest::newRow("folder by ..") << u"folder/.."_s << false << false;
    QTest::newRow("folder by .") << u"folder/."_s << false << false;
}

void PosixFileSystemTest::folderAndFileExistence()
{
    QFETCH(QString, name);
    QFETCH(bool, folder);
    QFETCH(bool, file);
    TempTree tree;
    tree.dir(u"folder"_s);
    tree.file(u"file"_s, 1);
    FsTest::symlinkAt(u"folder"_s, tree.path(u"toFolder"_s));
    FsTest::symlinkAt(u"file"_s, tree.path(u"toFile"_s));
    FsTest::symlinkAt(u"nowhere"_s, tree.path(u"dangling"_s));
    ::mkfifo(QFile::encodeName(tree.path(u"fifo"_s)).constData(), 0644);

    PosixFileSystem fs;
    const QString path = name.isNull() ? QString() : tree.path(name);
    QCOMPARE(fs.FolderExists(path), folder);
    QCOMPARE(fs.FileExists(path), file);
}

void PosixFileSystemTest::getFolderGivesPathNameAndSize()
{
    TempTree tree;
    tree.file(u"photos/a"_s, 1000);
    tree.file(u"photos/sub/b"_s, 24);
    PosixFileSystem fs(2);
    const QString asked = tree.path(u"photos/"_s);
    const FolderHandle handle = fs.GetFolder(asked);
    QCOMPARE(handle.toString(), asked);
    QCOMPARE(handle.Name, u"photos"_s);
    QCOMPARE(handle.Size(), std::uint64_t(1024));
    QCOMPARE(handle.stats.files, std::uint64_t(2));
    QCOMPARE(handle.stats.folders, std::uint64_t(1));
}

void PosixFileSystemTest::getFolderOfNoFolderFails()
{
    TempTree tree;
    tree.file(u"file"_s, 1);
    PosixFileSystem fs;
    QCOMPARE(codeOf([&] { fs.GetFolder(tree.path(u"missing"_s)); }), int(FsError::NotFound));
    QCOMPARE(codeOf([&] { fs.GetFolder(tree.path(u"file"_s)); }), 1000 + ENOTDIR);
}

void PosixFileSystemTest::driveNameIsTheMountPoint()
{
    TempTree tree;
    const QString folder = tree.dir(u"a"_s);
    PosixFileSystem fs;
    QCOMPARE(fs.GetDriveName(folder), fs.GetDriveName(tree.root()));
    struct stat onTmp, onShm;
    if (::stat(QFile::encodeName(folder).constData(), &onTmp) == 0 &&
        ::stat("/dev/shm", &onShm) == 0 && onTmp.st_dev != onShm.st_dev) {
        QCOMPARE(fs.GetDriveName(u"/dev/shm"_s), u"/dev/shm"_s);
        QVERIFY(fs.GetDriveName(folder) != fs.GetDriveName(u"/dev/shm"_s));
    }
    QCOMPARE(codeOf([&] { fs.GetDriveName(tree.path(u"missing"_s)); }), int(FsError::NotFound));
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
    const FolderHandle handle = fs.GetFolder(folder);
    QCOMPARE(PathBytes::encode(handle.Name), QByteArray("\xFF"));
    QCOMPARE(fs.GetDriveName(folder), fs.GetDriveName(tree.root()));
    QVERIFY(fs.IsSameOrInside(folder, tree.root()));

    // and a failure names the exact path, put into words with U+FFFD.
    QString failedAt;
    const QString missing = PathBytes::decode(root + "/\xFF/\xFE");
    QCOMPARE(codeOf([&] { fs.GetFolder(missing); }, &failedAt), int(FsError::NotFound));
    QCOMPARE(PathBytes::encode(failedAt), root + "/\xFF/\xFE");
    try {
        fs.DeleteFile(missing);
        QFAIL("a missing file was deleted");
    } catch (const FsError& error) {
        QVERIFY2(error.describe().startsWith(tree.root() + u"/\uFFFD/\uFFFD: "_s),
                 qPrintable(error.describe()));
    }
}

void PosixFileSystemTest::driveNameSeesMountsMadeSinceTheLastAnswer()
{
    // Given a service that has already answered (and so keeps the mount table)
    TempTree tree;
    const QString work = tree.dir(u"work/a"_s);
    const QString spaced = tree.dir(u"with space\tand tab"_s);
    const QString view = tree.dir(u"view"_s);
    VERIFY_CHILD(runInChild([&] {
        if (QString why; !enterPrivateMountNamespace(&why))
            throw ChildSkip(why);
        PosixFileSystem fs;
        const QString before = fs.GetDriveName(work);
        if (fs.IsSameOrInside(view, work))
            throw ChildFailure(u"view seen inside work before any mount"_s);
        // When work is shown again at view by a bind mount (one device, two mount points), and a
        // tmpfs appears whose name holds a space and a tab (escaped in the table)
        if (::mount(QFile::encodeName(tree.path(u"work"_s)).constData(),
                    QFile::encodeName(view).constData(), nullptr, MS_BIND, nullptr) != 0)
            throw ChildSkip(u"bind mount refused"_s);
        if (::mount("none", QFile::encodeName(spaced).constData(), "tmpfs", 0, "size=64k") != 0)
            throw ChildSkip(u"tmpfs mount refused"_s);
        // Then each is its own drive at once, and what was there before keeps its answer
        if (fs.GetDriveName(view + u"/a"_s) != view)
            throw ChildFailure(u"bind mount: %1"_s.arg(fs.GetDriveName(view + u"/a"_s)));
        if (!fs.IsSameOrInside(view + u"/a"_s, work))
            throw ChildFailure(u"view/a not seen inside work"_s);
        if (fs.GetDriveName(spaced + u"/."_s) != spaced)
            throw ChildFailure(u"new tmpfs: %1"_s.arg(fs.GetDriveName(spaced)));
        if (fs.GetDriveName(work) != before || fs.GetDriveName(tree.root()) != before)
            throw ChildFailure(u"the first filesystem now gives %1"_s.arg(fs.GetDriveName(work)));
        // And a link into the new mount answers for where it leads
        FsTest::symlinkAt(spaced, tree.path(u"toSpaced"_s));
        if (fs.GetDriveName(tree.path(u"toSpaced"_s)) != spaced)
            throw ChildFailure(
                u"through a link: %1"_s.arg(fs.GetDriveName(tree.path(u"toSpaced"_s))));
        // And once the bind mount is gone, view is a plain folder of the first filesystem again
        if (::umount(QFile::encodeName(view).constData()) != 0)
            throw ChildSkip(u"umount refused"_s);
        if (fs.GetDriveName(view) != before)
            throw ChildFailure(u"after umount: %1"_s.arg(fs.GetDriveName(view)));
        if (fs.IsSameOrInside(view, work))
            throw ChildFailure(u"view still seen inside work after umount"_s);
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
    QTest::newRow("dot-dot out to the sibling") << u"work/../workshop"_s << u"work"_s << false;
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
    const auto full = [&](const QString& p) { return p.startsWith(u'/') ? p : tree.path(p); };
    PosixFileSystem fs;
    QCOMPARE(fs.IsSameOrInside(full(inner), full(outer)), inside);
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
        if (!fs.IsSameOrInside(view + u"/a"_s, work))
            throw ChildFailure(u"view/a not seen inside work"_s);
        if (!fs.IsSameOrInside(work + u"/a"_s, view))
            throw ChildFailure(u"work/a not seen inside view"_s);
        if (fs.IsSameOrInside(tree.path(u"other"_s), view))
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
    QString path;
    QCOMPARE(codeOf([&] { fs.MoveFolder(tree.path(u"src"_s), destination); }, &path),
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
    fs.MoveFolder(tree.path(u"src"_s), tree.path(u"into/moved"_s));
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
    const int code =
        codeOf([&] { fs.MoveFolder(tree.path(u"work"_s), tree.path(u"work/sub/x"_s)); });
    QVERIFY2(code != 0 && code != FsError::CrossDevice, qPrintable(QString::number(code)));
    QCOMPARE(TempTree::read(tree.path(u"work/sub/kept"_s)), QByteArray(10, 'x'));
}

void PosixFileSystemTest::moveAcrossFilesystemsIsCrossDevice()
{
    TempTree here;
    TempTree there(u"/dev/shm"_s);
    struct stat a, b;
    if (!there.isValid() || ::stat(QFile::encodeName(here.root()).constData(), &a) != 0 ||
        ::stat(QFile::encodeName(there.root()).constData(), &b) != 0 || a.st_dev == b.st_dev)
        QSKIP("/dev/shm is not another filesystem than the temporary folder here");
    here.file(u"src/kept"_s, 10);
    PosixFileSystem fs;
    QCOMPARE(codeOf([&] { fs.MoveFolder(here.path(u"src"_s), there.path(u"dst"_s)); }),
             int(FsError::CrossDevice));
    QCOMPARE(TempTree::read(here.path(u"src/kept"_s)), QByteArray(10, 'x'));
    QVERIFY(!fs.FolderExists(there.path(u"dst"_s)));
}

void PosixFileSystemTest::moveAcrossBindMountIsCrossDevice()
{
    // Both mounts show one filesystem (equal st_dev), yet the rename between them fails.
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
        const int code =
            codeOf([&] { fs.MoveFolder(tree.path(u"src"_s), tree.path(u"mount/moved"_s)); });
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
        for (const QString& destination : {u"/absent"_s, u"/emptyFolder"_s}) {
            const int code = codeOf([&] { fs.MoveFolder(root + u"/src"_s, root + destination); });
            QVERIFY2(code == FsError::CrossDevice,
                     qPrintable(u"%1: code %2"_s.arg(destination).arg(code)));
        }
        return;
    }
    QProcess probe;
    probe.start(u"strace"_s, {u"-qq"_s, u"-o"_s, u"/dev/null"_s, u"true"_s});
    if (!probe.waitForFinished(-1) || probe.exitStatus() != QProcess::NormalExit ||
        probe.exitCode() != 0)
        QSKIP("strace cannot trace here (missing, or ptrace not allowed)");

    TempTree tree;
    tree.file(u"src/kept"_s, 10);
    tree.dir(u"emptyFolder"_s);
    QProcess run;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"KUMONERI_TEST_RENAME_EINVAL"_s, tree.root());
    env.insert(u"ASAN_OPTIONS"_s, u"detect_leaks=0"_s); // the leak checker cannot run traced
    run.setProcessEnvironment(env);
    run.setProcessChannelMode(QProcess::MergedChannels);
    run.start(u"strace"_s,
              {u"-f"_s, u"-qq"_s, u"-o"_s, u"/dev/null"_s, u"-e"_s,
               u"inject=renameat2:error=EINVAL"_s, QCoreApplication::applicationFilePath(),
               u"moveWhereNoReplaceIsUnsupported"_s});
    QVERIFY(run.waitForFinished(-1));
    QVERIFY2(run.exitStatus() == QProcess::NormalExit && run.exitCode() == 0,
             run.readAll().constData());
    QCOMPARE(TempTree::read(tree.path(u"src/kept"_s)), QByteArray(10, 'x'));
    PosixFileSystem fs;
    QVERIFY2(!fs.FolderExists(tree.path(u"absent"_s)), "moved by a plain rename");
    QVERIFY2(fs.FolderExists(tree.path(u"emptyFolder"_s)), "the empty folder was replaced");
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
    const auto destination = fs.OpenFolder(tree.path(u"dst"_s), true);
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
        const int deleted = codeOf([&] { fs.DeleteFile(file); }, &path);
        if (deleted != code || path != file)
            throw ChildFailure(
                u"DeleteFile: code %1 at %2, expected %3"_s.arg(deleted).arg(path).arg(code));
        return QByteArray();
    }));
    if (obstacle != u"missing"_s)
        QCOMPARE(TempTree::read(file), QByteArray("Size=1M\r\n"));
}

void PosixFileSystemTest::writableFileIsDeleted()
{
    TempTree tree;
    const QString file = tree.fileWithContent(u"kumoneri.ini"_s, "Size=1M\r\n");
    PosixFileSystem fs;
    fs.CheckFileDeletable(file);
    QVERIFY2(fs.FileExists(file), "the check removed the file");
    fs.DeleteFile(file);
    QVERIFY(!fs.FileExists(file));
}

QTEST_GUILESS_MAIN(PosixFileSystemTest)
#include "tst_posix_file_system.moc"
