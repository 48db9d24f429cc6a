// A copy made durable where syncfs does not reach the storage: onto sshfs (served by OpenSSH's
// sftp-server through a pipe), the server must be told to fsync every file of the copy before
// the copy gets its real name, as it would be on a NAS reached through FUSE.
#include "ChildProcess.h"
#include "MountNamespace.h"
#include "SshfsMount.h"
#include "StagedCopy.h"
#include "TempTree.h"
#include "TestPaths.h"
#include "TreeSnapshot.h"
#include "quirks/MountFacts.h"
#include "service/PosixFileSystem.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTest>

#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using posix::PosixFileSystem;

namespace {

// 24 files in four folders, each with content of its own.
void makeAlbum(TempTree& tree)
{
    for (int i = 0; i < 24; ++i)
        tree.fileWithContent(QStringLiteral("album/%1/f%2").arg(i % 4).arg(i),
                             QByteArray::number(i).repeated(100 + i));
}

} // namespace

class DurableCopyTest : public QObject
{
    Q_OBJECT

private slots:
    void copyOntoSshfsIsSyncedOnTheServerBeforeItsName()
    {
        // Given a source on the local disk, and a destination on sshfs whose server is traced
        TempTree home;
        makeAlbum(home);
        TempTree served;
        TempTree mountPoint;
        const QByteArray log = bytesOf(home.path(QStringLiteral("server.trace")));
        const SshfsMount sshfs(bytesOf(served.root()), bytesOf(mountPoint.root()), log,
                               "fsync,fdatasync,rename,renameat,renameat2");
        if (!sshfs.ok())
            QSKIP(qPrintable(sshfs.error()));
        const TreeSnapshot before = TreeSnapshot::take(bytesOf(home.path(QStringLiteral("album"))));
        QVERIFY2(before.ok(), qPrintable(before.error()));

        // When the album is copied aside onto it, checked, made durable and named, as a move
        // across filesystems does
        PosixFileSystem fs;
        const auto from = fs.OpenFolder(home.path(QStringLiteral("album")), false);
        const auto into = fs.OpenFolder(mountPoint.root(), true);
        QElapsedTimer timer;
        timer.start();
        auto copy = fs.CopyFolderAside(*from, *into, true);
        const qint64 copyNs = timer.nsecsElapsed();
        QCOMPARE(copy->measure(), copy->copied());
        timer.restart();
        copy->makeDurable();
        const qint64 durableNs = timer.nsecsElapsed();
        copy->publish(QStringLiteral("album"));
        qInfo("onto sshfs: copy %.1f ms, making it durable %.1f ms (%.2f of the copy)",
              double(copyNs) / 1e6, double(durableNs) / 1e6, double(durableNs) / double(copyNs));

        // Then the server synced each of the 24 files before it renamed the copy to its name,
        // and the copy is whole
        const QList<QByteArray> calls = TempTree::read(QFile::decodeName(log)).split('\n');
        int syncsBeforeName = 0;
        bool named = false;
        for (const QByteArray& call : calls) {
            if (call.contains("rename") && call.contains("/album\"") && call.endsWith("= 0"))
                named = true;
            else if (!named && call.contains("fsync(") && call.endsWith("= 0"))
                ++syncsBeforeName;
        }
        QVERIFY2(named, qPrintable(QString::fromUtf8(calls.join('\n'))));
        QVERIFY2(syncsBeforeName >= 24, qPrintable(QString::number(syncsBeforeName)));
        // (sftp keeps times in whole seconds, so names, types and contents are compared)
        const TreeSnapshot after =
            TreeSnapshot::take(bytesOf(served.path(QStringLiteral("album"))));
        QCOMPARE(after.entries().size(), before.entries().size());
        for (const SnapshotEntry& e : before.entries()) {
            const SnapshotEntry* copied = after.find(e.path);
            QVERIFY2(copied && copied->type == e.type && copied->digest == e.digest,
                     e.path.constData());
        }
    }

    // A share that passes no flush on, or shows no true link counts, is told by its mount's type
    // in mountinfo, found by the device number of the folder's filesystem.
    void shareWithoutFlushIsToldByItsMountType_data()
    {
        QTest::addColumn<QByteArray>("mountinfo");
        QTest::addColumn<QByteArray>("type");
        QTest::addColumn<bool>("flushes");
        QTest::addColumn<bool>("linksShown");
        const QByteArray local = "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n";
        QTest::newRow("smbnetfs") << local + "40 22 0:53 / /home/u/smb rw,nosuid,nodev shared:20 - "
                                             "fuse.smbnetfs smbnetfs rw,user_id=0,group_id=0\n"
                                  << QByteArray("fuse.smbnetfs") << false << true;
        QTest::newRow("sshfs, which flushes on the server")
            << local + "41 22 0:53 / /mnt/s rw,nosuid - fuse.sshfs host: rw,user_id=0\n"
            << QByteArray("fuse.sshfs") << true << false;
        QTest::newRow("no optional fields, a space in the path")
            << QByteArray("41 22 0:53 / /mnt/my\\040share rw - fuse.smbnetfs smbnetfs rw\n")
            << QByteArray("fuse.smbnetfs") << false << true;
        QTest::newRow("another device of that type")
            << local + "40 22 0:54 / /home/u/smb rw - fuse.smbnetfs smbnetfs rw\n"
            << QByteArray() << true << true;
        QTest::newRow("empty") << QByteArray() << QByteArray() << true << true;
    }
    void shareWithoutFlushIsToldByItsMountType()
    {
        QFETCH(QByteArray, mountinfo);
        QFETCH(QByteArray, type);
        QFETCH(bool, flushes);
        QFETCH(bool, linksShown);
        const QByteArray found = posix::MountFacts::mountTypeOf(mountinfo, makedev(0, 53));
        QCOMPARE(found, type);
        QCOMPARE(posix::MountFacts::typeFlushes(found), flushes);
        QCOMPARE(posix::MountFacts::typeShowsLinkCounts(found), linksShown);
    }

    // This machine's own folders flush: the note is never made for them.
    void localFolderFlushes()
    {
        TempTree tree;
        const int fd = ::open(bytesOf(tree.root()).constData(), O_RDONLY | O_DIRECTORY);
        QVERIFY(fd >= 0);
        QVERIFY(posix::MountFacts::flushReachesStorage(fd));
        ::close(fd);
    }
};

int main(int argc, char** argv)
{
    // The sshfs mount is private to this test; it must be set up while there is one thread.
    enterPrivateMountNamespace();
    DurableCopyTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_durable_copy.moc"
