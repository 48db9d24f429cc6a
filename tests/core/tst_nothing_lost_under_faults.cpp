// A move across filesystems loses nothing and says only what is true, whatever call of the copy,
// its check, its sync or the removal of the source fails: every system call of those paths made
// to fail (strace's fault injection, attached when the run starts) at several of its calls, on
// one walk thread and on the program's own count, and a real unreadable block (a btrfs image
// with a damaged file) moved to another filesystem. After every run each file of the source is
// either still in the source as it was or in the copy as it was, and what the line says stayed
// did stay.
#include "RunFixture.h"

#include "NothingLost.h"

#include "ChildProcess.h"
#include "MountNamespace.h"
#include "Strace.h"
#include "TempTree.h"
#include "TestPaths.h"
#include "TreeSnapshot.h"
#include "sys/SystemErrors.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <utility>
#include <vector>

using namespace Qt::Literals::StringLiterals;
using namespace RunFixture;

namespace {

const char caseVariable[] = "KUMONERI_TEST_FAULT_CASE";

// The source of the injected runs, in folder `album` of base: 72 files of 1 to 9000 bytes in
// eight folders (so that a 59th call of a kind exists on one thread), two names of one file, a
// symbolic link, a dangling one, a FIFO, an empty file, a file with an extended attribute and,
// as root, files of another owner. Empty when the tree could not be made.
QString makeSource(TempTree& tree)
{
    const QString album = tree.dir(u"album"_s);
    for (int folder = 0; folder < 8; ++folder)
        for (int file = 0; file < 9; ++file)
            tree.file(u"album/d%1/f%2"_s.arg(folder).arg(file),
                      std::uint64_t(1 + (folder * 9 + file) * 125), char('a' + file));
    tree.file(u"album/empty"_s, 0);
    const QByteArray a = bytesOf(album);
    bool made = ::link((a + "/d0/f1").constData(), (a + "/d3/second-name").constData()) == 0 &&
                ::symlink("../d0/f2", (a + "/d1/link").constData()) == 0 &&
                ::symlink("nowhere", (a + "/d2/dangling").constData()) == 0 &&
                ::mkfifo((a + "/d4/fifo").constData(), 0640) == 0 &&
                ::setxattr((a + "/d5/f5").constData(), "user.xdg.tags", "kept", 4, 0) == 0;
    if (::geteuid() == 0)
        made = made && ::chown((a + "/d6/f6").constData(), 65534, 65534) == 0 &&
               ::lchown((a + "/d1/link").constData(), 65534, 65534) == 0;
    return made ? album : QString();
}

// In the process that everyFileStaysOrIsCopied starts for one case: moves the source into the
// destination it was given, on the threads it was given (0: the program's own choice), with
// strace's injection attached from the run's start, and prints the report. False elsewhere.
bool ranAsInnerCase()
{
    const QString context = qEnvironmentVariable(caseVariable);
    if (context.isEmpty())
        return false;
    const QStringList parts = context.split(u'\n');
    FakeRunWindow window;
    window.destination = parts.at(1);
    const int threads = parts.at(2).toInt();
    {
        // Only the failing call is decoded: strace's work on every other call of the run is
        // what makes a traced run slow.
        const StraceAttached strace(
            {u"-o"_s, u"/dev/null"_s, u"-e"_s, u"trace="_s + parts.at(4), u"-e"_s, parts.at(3)});
        if (!strace.ok()) {
            std::printf("NOTRACE:%s\n", qPrintable(strace.why()));
            return true;
        }
        OrganizeFolders(
            window, Module1::fromPaths({parts.at(0)}),
            [threads] { return std::make_unique<posix::PosixFileSystem>(threads); },
            clockOf({QTime(9, 5, 7), QTime(9, 6, 8)}));
    }
    std::printf("REPORT:%s\n", window.sourceText.toUtf8().toBase64().constData());
    std::fflush(stdout);
    return true;
}

// One injected run of a row: its trees and the process that runs it.
struct InjectedRun
{
    QString injection;
    int threads = 0;
    std::unique_ptr<TempTree> sourceTree;
    std::unique_ptr<TempTree> destinationTree;
    QString src;
    QString dst;
    TreeSnapshot before;
    std::unique_ptr<QProcess> process;
    bool finished = false;

    QString name() const
    {
        return injection + (threads == 1 ? u" on 1 thread"_s : u" on the program's threads"_s);
    }
};

// Runs a command, true when it ended well; its output in `output`.
bool command(const QString& program, const QStringList& arguments, QString* output = nullptr)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    const bool ok = process.waitForFinished(60000) &&
                    process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    if (output)
        *output = QString::fromLocal8Bit(process.readAll()).trimmed();
    return ok;
}

// The errno that reading the whole file at path ends with, 0 when it reads to its end.
int readError(const QByteArray& path)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    char buffer[65536];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) {
    }
    const int e = n < 0 ? errno : 0;
    ::close(fd);
    return e;
}

} // namespace

class NothingLostUnderFaultsTest : public QObject
{
    Q_OBJECT

private slots:
    void everyFileStaysOrIsCopied_data();
    void everyFileStaysOrIsCopied();
    void unreadableBlockStaysInTheSource();
};

void NothingLostUnderFaultsTest::everyFileStaysOrIsCopied_data()
{
    QTest::addColumn<QString>("call"); // as strace names it
    QTest::addColumn<QString>("error");

    // The copy: listing and reading the source, making the copy, its metadata.
    QTest::newRow("openat EACCES") << u"openat"_s << u"EACCES"_s;
    QTest::newRow("getdents64 EIO") << u"getdents64"_s << u"EIO"_s;
    QTest::newRow("newfstatat EIO") << u"newfstatat"_s << u"EIO"_s;
    QTest::newRow("fstat EIO") << u"fstat"_s << u"EIO"_s;
    QTest::newRow("sendfile EIO") << u"sendfile"_s << u"EIO"_s;
    QTest::newRow("sendfile EFBIG") << u"sendfile"_s << u"EFBIG"_s;
    QTest::newRow("sendfile EPERM") << u"sendfile"_s << u"EPERM"_s;
    QTest::newRow("copy_file_range EIO") << u"copy_file_range"_s << u"EIO"_s;
    QTest::newRow("pread64 EIO") << u"pread64"_s << u"EIO"_s;
    QTest::newRow("readlinkat EIO") << u"readlinkat"_s << u"EIO"_s;
    QTest::newRow("flistxattr EIO") << u"flistxattr"_s << u"EIO"_s;
    QTest::newRow("fgetxattr EIO") << u"fgetxattr"_s << u"EIO"_s;
    QTest::newRow("fsetxattr EIO") << u"fsetxattr"_s << u"EIO"_s;
    QTest::newRow("fchmod EIO") << u"fchmod"_s << u"EIO"_s;
    QTest::newRow("fchown EIO") << u"fchown"_s << u"EIO"_s;
    QTest::newRow("fchownat EIO") << u"fchownat"_s << u"EIO"_s;
    QTest::newRow("utimensat EIO") << u"utimensat"_s << u"EIO"_s;
    QTest::newRow("mkdirat EIO") << u"mkdirat"_s << u"EIO"_s;
    QTest::newRow("linkat EIO") << u"linkat"_s << u"EIO"_s;
    QTest::newRow("symlinkat EIO") << u"symlinkat"_s << u"EIO"_s;
    QTest::newRow("mknodat EIO") << u"mknodat"_s << u"EIO"_s;
    QTest::newRow("close EIO") << u"close"_s << u"EIO"_s;
    // The check, the sync and the publish.
    QTest::newRow("fsync EIO") << u"fsync"_s << u"EIO"_s;
    QTest::newRow("syncfs EIO") << u"syncfs"_s << u"EIO"_s;
    QTest::newRow("flock EIO") << u"flock"_s << u"EIO"_s;
    QTest::newRow("renameat2 EIO") << u"renameat2"_s << u"EIO"_s;
    // The removal of the source, and of a failed copy.
    QTest::newRow("unlinkat EIO") << u"unlinkat"_s << u"EIO"_s;
}

void NothingLostUnderFaultsTest::everyFileStaysOrIsCopied()
{
    QFETCH(QString, call);
    QFETCH(QString, error);
    if (ranAsInnerCase())
        return;
    SKIP_WITHOUT_STRACE();
    const QString otherBase = otherFilesystemBase();
    SKIP_WITHOUT_OTHER_FILESYSTEM(otherBase);

    // Given the album and an empty destination on another filesystem for each of the call's
    // chosen positions, on one thread and on the program's own count
    std::vector<InjectedRun> runs;
    for (const int when : {1, 5, 10, 59}) {
        for (const int threads : {1, 0}) {
            InjectedRun r;
            r.injection = u"inject=%1:error=%2:when=%3"_s.arg(call, error).arg(when);
            r.threads = threads;
            r.sourceTree = std::make_unique<TempTree>();
            r.destinationTree = std::make_unique<TempTree>(otherBase);
            r.src = makeSource(*r.sourceTree);
            QVERIFY2(!r.src.isEmpty(), "the album could not be made");
            r.dst = r.destinationTree->dir(u"dst"_s);
            r.before = TreeSnapshot::take(bytesOf(r.src));
            QVERIFY2(r.before.ok(), qPrintable(r.before.error()));
            runs.push_back(std::move(r));
        }
    }

    // When each moves its album, all at once, with the call failing at that position
    for (InjectedRun& r : runs) {
        r.process = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(
            QString::fromLatin1(caseVariable),
            QStringList{r.src, r.dst, QString::number(r.threads), r.injection, call}.join(u'\n'));
        env.insert(u"ASAN_OPTIONS"_s, u"detect_leaks=0"_s); // the leak checker cannot run traced
        r.process->setProcessEnvironment(env);
        r.process->setProcessChannelMode(QProcess::MergedChannels);
        // Its own file as read before main() left the mount namespace: /proc/self/exe names it
        // from the old namespace now, which in a chroot is a path nothing can start.
        r.process->start(thisProgramPath(), {QString::fromUtf8(QTest::currentTestFunction()) +
                                             u":"_s + QString::fromUtf8(QTest::currentDataTag())});
    }

    // Then after each run every file is in the source or in the copy as it was, and the line
    // is true
    for (InjectedRun& r : runs) {
        r.finished = r.process->waitForFinished(300000);
        if (!r.finished)
            r.process->kill();
        r.process->waitForFinished(-1);
    }
    for (InjectedRun& r : runs) {
        const QByteArray output = r.process->readAll();
        if (output.contains("NOTRACE:"))
            QSKIP(output.constData());
        const qsizetype at = output.indexOf("REPORT:");
        QVERIFY2(r.finished && r.process->exitCode() == 0 && at >= 0,
                 qPrintable(r.name() + u": "_s + QString::fromUtf8(output)));
        const qsizetype from = at + qsizetype(sizeof "REPORT:") - 1;
        const QString report = QString::fromUtf8(
            QByteArray::fromBase64(output.mid(from, output.indexOf('\n', at) - from)));
        const QString broken = NothingLost::brokenRule(r.before, r.src, r.dst, report);
        QVERIFY2(broken.isEmpty(),
                 qPrintable(r.name() + u": "_s + broken + u"; line: "_s + report));
    }
}

void NothingLostUnderFaultsTest::unreadableBlockStaysInTheSource()
{
    const QString mkfs = QStandardPaths::findExecutable(u"mkfs.btrfs"_s);
    if (mkfs.isEmpty())
        QSKIP("mkfs.btrfs is missing (package btrfs-progs)");
    if (::geteuid() != 0)
        QSKIP("needs root to attach and mount a loop device");
    const QString otherBase = otherFilesystemBase();
    SKIP_WITHOUT_OTHER_FILESYSTEM(otherBase);

    // Given a btrfs image whose photos/2024/bad.jpg has a damaged data block (its checksum no
    // longer matches, so reading it fails with EIO) beside three files that read well
    const ChildResult child = runInChild([&]() -> QByteArray {
        QString whyNot;
        if (!enterPrivateMountNamespace(&whyNot))
            throw ChildSkip(u"no private mount namespace: "_s + whyNot);
        TempTree home;
        const QString image = home.path(u"disk.img"_s);
        const QString mountPoint = home.dir(u"mnt"_s);
        {
            QFile file(image);
            if (!file.open(QIODevice::WriteOnly) || !file.resize(128 * 1024 * 1024))
                throw ChildSkip(u"no room for a 128 MiB image"_s);
        }
        QString output;
        if (!command(mkfs, {u"-q"_s, u"-f"_s, image}, &output))
            throw ChildSkip(u"mkfs.btrfs failed: "_s + output);
        // Attached anew for each mount, so that nothing read before the damage is served
        // from the device's cache afterwards; detached whatever happens.
        QString loop;
        const auto detach = qScopeGuard([&] {
            if (!loop.isEmpty())
                command(u"losetup"_s, {u"-d"_s, loop});
        });
        const QByteArray at = bytesOf(mountPoint);
        const auto mountImage = [&] {
            if (!loop.isEmpty())
                command(u"losetup"_s, {u"-d"_s, std::exchange(loop, QString())});
            QString attached;
            if (!command(u"losetup"_s, {u"-f"_s, u"--show"_s, image}, &attached))
                throw ChildSkip(u"no loop device: "_s + attached);
            loop = attached;
            if (::mount(bytesOf(loop).constData(), at.constData(), "btrfs", 0, nullptr) != 0)
                throw ChildSkip(u"cannot mount btrfs: "_s + posix::systemMessage(errno));
        };
        mountImage();
        // A pattern that appears nowhere else in the image, over 64 KiB so that it is stored
        // in data blocks of its own, not inline in the metadata.
        QByteArray pattern;
        for (int i = 0; pattern.size() < 96 * 1024; ++i)
            pattern += "kumoneri-damaged-block-" + QByteArray::number(i) + ';';
        const QByteArray photos = at + "/photos";
        ::mkdir(photos.constData(), 0755);
        ::mkdir((photos + "/2024").constData(), 0755);
        const auto write = [](const QByteArray& path, const QByteArray& content) {
            QFile file(QFile::decodeName(path));
            return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
        };
        QByteArray img;
        for (int i = 0; img.size() < 145000; ++i)
            img += "img-" + QByteArray::number(i) + '\n';
        bool written = write(photos + "/2024/bad.jpg", pattern);
        for (int i = 1; i <= 3; ++i)
            written = written && write(photos + "/2024/img" + QByteArray::number(i) + ".jpg",
                                       img + QByteArray::number(i));
        if (!written)
            throw ChildFailure(u"could not write the photos"_s);
        ::sync();
        if (::umount(at.constData()) != 0)
            throw ChildFailure(u"cannot unmount the image"_s);
        // Damage the pattern where it lies in the image: a few bytes in its middle.
        {
            QFile file(image);
            if (!file.open(QIODevice::ReadWrite))
                throw ChildFailure(u"cannot open the image"_s);
            const QByteArray bytes = file.readAll();
            const qsizetype found = bytes.indexOf(pattern.left(4096));
            if (found < 0)
                throw ChildSkip(u"the pattern is not stored plainly in the image (compressed?)"_s);
            file.seek(found + 8192);
            file.write("XXXXXXXX");
        }
        mountImage();
        const auto unmount = qScopeGuard([&] { ::umount2(at.constData(), MNT_DETACH); });
        const QByteArray bad = photos + "/2024/bad.jpg";
        if (readError(bad) != EIO)
            throw ChildSkip(u"the damaged file does not fail with EIO (no data checksums?)"_s);

        // When photos is moved to another filesystem
        TempTree destinationTree(otherBase);
        const QString dst = destinationTree.dir(u"dst"_s);
        FakeRunWindow window;
        window.destination = dst;
        run(window, Module1::fromPaths({QFile::decodeName(photos)}));
        const QString line = window.sourceText;

        // Then bad.jpg is still in the source, its siblings moved, and the line says that it
        // could not be read, naming it
        QByteArray result;
        if (!entryExists(bad))
            result += "bad.jpg is gone from the source\n";
        for (int i = 1; i <= 3; ++i) {
            const QByteArray name = "/2024/img" + QByteArray::number(i) + ".jpg";
            if (entryExists(photos + name))
                result += "img" + QByteArray::number(i) + " stayed in the source\n";
            if (TempTree::read(dst + u"/photos"_s + QFile::decodeName(name)) !=
                img + QByteArray::number(i))
                result += "img" + QByteArray::number(i) + " is not whole in the copy\n";
        }
        if (entryExists(bytesOf(dst + u"/photos/2024/bad.jpg"_s)))
            result += "a bad.jpg is in the copy\n";
        const QString expected = u"移動元から読めない1項目が"_s + QFile::decodeName(photos) +
                                 u"に残っている: "_s + QFile::decodeName(bad) + u": "_s +
                                 posix::systemMessage(EIO);
        if (!line.startsWith(dst + u"/photos ("_s) || !line.contains(expected))
            result += "line: " + line.toUtf8() + '\n';
        return result;
    });
    VERIFY_CHILD(child);
    QVERIFY2(child.output.isEmpty(), child.output.constData());
}

int main(int argc, char** argv)
{
    // Private mounts must be set up while the process has one thread.
    enterPrivateMountNamespace();
    QCoreApplication app(argc, argv);
    NothingLostUnderFaultsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_nothing_lost_under_faults.moc"
