// Moves to a USB stick and to a network share, on the real thing where this machine can mount it:
// exFAT through exfat-fuse on a loop device, and sshfs against OpenSSH's sftp-server over a pair
// of pipes. The tree holds what such destinations refuse: symbolic links (a dangling one too),
// hard links, case twins, a name with ":", extended attributes and an ACL, under a Japanese
// folder name longer than 200 bytes. Whatever the destination can hold is moved; the rest stays
// in the source, and the line says what and why.
#include "RunFixture.h"

#include "FsTestHelpers.h"
#include "MountNamespace.h"
#include "TempTree.h"
#include "TreeSnapshot.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <QThread>

#include <optional>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;
using namespace RunFixture;

namespace {

constexpr long fuseMagic = 0x65735546;

bool run(const QString& program, const QStringList& arguments, QString* output = nullptr)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    const bool ok = process.waitForFinished(30000) &&
                    process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    if (output)
        *output = QString::fromLocal8Bit(process.readAll()).trimmed();
    return ok;
}

bool isFuseMount(const QString& folder)
{
    struct statfs fs;
    return ::statfs(bytesOf(folder).constData(), &fs) == 0 && fs.f_type == fuseMagic;
}

// A FUSE destination mounted for one test, in the test's private mount namespace.
class FuseDestination
{
public:
    ~FuseDestination()
    {
        if (m_mounted)
            QProcess::execute(u"umount"_s, {m_mountPoint});
        if (m_server) {
            m_server->waitForFinished(5000);
            m_server->kill();
            m_server->waitForFinished(5000);
        }
        if (!m_loopDevice.isEmpty())
            QProcess::execute(u"losetup"_s, {u"-d"_s, m_loopDevice});
    }

    // exFAT in an image file on a loop device, through exfat-fuse.
    bool mountExfat(QString* whyNot)
    {
        if (!prepare(whyNot, {u"mkfs.exfat"_s, u"mount.exfat-fuse"_s, u"losetup"_s}))
            return false;
        const QString image = m_home.path(u"stick.img"_s);
        QFile file(image);
        if (!file.open(QIODevice::WriteOnly) || !file.resize(64 * 1024 * 1024))
            return fail(whyNot, u"no room for the image"_s);
        file.close();
        QString output;
        if (!run(u"mkfs.exfat"_s, {image}, &output) ||
            !run(u"losetup"_s, {u"-f"_s, u"--show"_s, image}, &m_loopDevice))
            return fail(whyNot, u"mkfs.exfat or losetup failed: "_s + output);
        if (!run(u"mount.exfat-fuse"_s, {m_loopDevice, m_mountPoint}, &output))
            return fail(whyNot, u"mount.exfat-fuse failed: "_s + output);
        m_mounted = true;
        return waitForMount(whyNot);
    }

    // FAT32 in an image file, through fusefat.
    bool mountFat32(QString* whyNot)
    {
        if (!prepare(whyNot, {u"mkfs.vfat"_s, u"fusefat"_s}))
            return false;
        QString output;
        const QString image = m_home.path(u"fat32.img"_s);
        if (!makeImage(whyNot, image) || !run(u"mkfs.vfat"_s, {u"-F"_s, u"32"_s, image}, &output))
            return fail(whyNot, u"mkfs.vfat failed: "_s + output);
        if (!run(u"fusefat"_s, {u"-o"_s, u"rw+"_s, image, m_mountPoint}, &output))
            return fail(whyNot, u"fusefat failed: "_s + output);
        m_mounted = true;
        return waitForMount(whyNot);
    }

    // NTFS in an image file, through ntfs-3g, refusing the names Windows refuses.
    bool mountNtfs(QString* whyNot)
    {
        if (!prepare(whyNot, {u"mkntfs"_s, u"ntfs-3g"_s}))
            return false;
        QString output;
        const QString image = m_home.path(u"ntfs.img"_s);
        if (!makeImage(whyNot, image) || !run(u"mkntfs"_s, {u"-F"_s, u"-Q"_s, image}, &output))
            return fail(whyNot, u"mkntfs failed: "_s + output);
        if (!run(u"ntfs-3g"_s, {u"-o"_s, u"windows_names"_s, image, m_mountPoint}, &output))
            return fail(whyNot, u"ntfs-3g failed: "_s + output);
        m_mounted = true;
        return waitForMount(whyNot);
    }

    // Mounts the medium named as in the tests' tables: exfat, fat32, ntfs or sshfs.
    bool mount(const QString& filesystem, QString* whyNot)
    {
        if (filesystem == u"exfat"_s)
            return mountExfat(whyNot);
        if (filesystem == u"fat32"_s)
            return mountFat32(whyNot);
        if (filesystem == u"ntfs"_s)
            return mountNtfs(whyNot);
        return mountSshfs(whyNot);
    }

    // sshfs talking to sftp-server over two FIFOs (no sshd): `sshfs -o passive`.
    bool mountSshfs(QString* whyNot)
    {
        const QString server = u"/usr/lib/openssh/sftp-server"_s;
        if (!prepare(whyNot, {u"sshfs"_s}))
            return false;
        if (!QFile::exists(server))
            return fail(whyNot, u"no "_s + server + u" (openssh-sftp-server)"_s);
        const QString served = m_home.dir(u"served"_s);
        const QString toServer = m_home.path(u"to-server"_s);
        const QString toClient = m_home.path(u"to-client"_s);
        if (::mkfifo(bytesOf(toServer).constData(), 0600) != 0 ||
            ::mkfifo(bytesOf(toClient).constData(), 0600) != 0)
            return fail(whyNot, u"no FIFOs"_s);
        m_server.emplace();
        m_server->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // Opened in this order, neither side blocks the other, and each sees the end of its input
        // when the other goes.
        m_server->start(u"sh"_s, {u"-c"_s,
                                  server + u" < \"$1\" > \"$2\" & exec sshfs -f -o "
                                           u"passive :\"$3\" \"$4\" > \"$1\" < \"$2\""_s,
                                  u"sh"_s, toServer, toClient, served, m_mountPoint});
        if (!m_server->waitForStarted(5000))
            return fail(whyNot, u"sshfs did not start"_s);
        m_mounted = true;
        return waitForMount(whyNot);
    }

    const QString& mountPoint() const { return m_mountPoint; }

private:
    bool prepare(QString* whyNot, const QStringList& programs)
    {
        if (::geteuid() != 0)
            return fail(whyNot, u"mounting a FUSE filesystem here needs root"_s);
        if (::access("/dev/fuse", R_OK | W_OK) != 0)
            return fail(whyNot, u"no /dev/fuse"_s);
        for (const QString& program : programs) {
            if (QStandardPaths::findExecutable(program).isEmpty() &&
                QStandardPaths::findExecutable(program, {u"/sbin"_s, u"/usr/sbin"_s}).isEmpty())
                return fail(whyNot, program + u" is not installed"_s);
        }
        QString why;
        if (!enterPrivateMountNamespace(&why))
            return fail(whyNot, u"no private mount namespace: "_s + why);
        m_mountPoint = m_home.dir(u"mnt"_s);
        return true;
    }

    bool makeImage(QString* whyNot, const QString& image)
    {
        QFile file(image);
        if (!file.open(QIODevice::WriteOnly) || !file.resize(64 * 1024 * 1024))
            return fail(whyNot, u"no room for the image"_s);
        return true;
    }

    bool waitForMount(QString* whyNot)
    {
        QElapsedTimer timer;
        timer.start();
        while (!isFuseMount(m_mountPoint)) {
            if (timer.elapsed() > 10000)
                return fail(whyNot, u"the FUSE filesystem did not come up"_s);
            QThread::msleep(20);
        }
        return true;
    }

    static bool fail(QString* whyNot, const QString& why)
    {
        *whyNot = why;
        return false;
    }

    TempTree m_home;
    QString m_mountPoint;
    QString m_loopDevice;
    std::optional<QProcess> m_server;
    bool m_mounted = false;
};

// A folder name of 70 Japanese characters: 210 bytes, over the 200 kept in a hidden name.
QString longJapaneseName()
{
    return u"夏の写真"_s.repeated(17) + u"旅行"_s;
}

// Every entry of the source as it was (`before`) is in the copy at `target` with its bytes, or
// still in the source `src`; and the entries said to stay (`staying`: paths below the source, one
// of "a|b" for either) are there.
void verifyNothingLost(const TreeSnapshot& before, const QString& src, const QString& target,
                       const QStringList& staying)
{
    QStringList kept;
    for (const QString& entry : staying) {
        const QStringList alternatives = entry.split(u'|');
        int inSource = 0;
        for (const QString& one : alternatives)
            inSource += exists(src + u"/"_s + one) ? 1 : 0;
        QVERIFY2(inSource >= 1, qPrintable(entry));
        kept += alternatives;
    }
    const TreeSnapshot copy = TreeSnapshot::take(bytesOf(target));
    for (const SnapshotEntry& e : before.entries()) {
        const QString path = QFile::decodeName(e.path);
        if (path == u"."_s)
            continue;
        const SnapshotEntry* copied = copy.find(e.path);
        bool mayStay = false;
        for (const QString& one : kept)
            mayStay = mayStay || path == one || path.startsWith(one + u"/"_s);
        if (!copied) {
            QVERIFY2(mayStay, qPrintable(u"neither copied nor said to stay: "_s + path));
            continue;
        }
        QCOMPARE(copied->type, e.type);
        QCOMPARE(copied->digest, e.digest);
        QCOMPARE(copied->linkTarget, e.linkTarget);
        if (!mayStay || e.type == 'd')
            QVERIFY2(!exists(src + u"/"_s + path) || e.type == 'd',
                     qPrintable(u"copied and still in the source: "_s + path));
    }
}

// The sources of the table of media cases, each a folder under `home` named `name`; an empty
// path when it could not be made.
QString makeSource(TempTree& tree, const QString& kind, const QString& name)
{
    const QString home = u"home/"_s + name;
    const QString src = tree.dir(home);
    tree.fileWithContent(home + u"/plain.txt"_s, "plain\n");
    bool made = true;
    if (kind == u"questionMark"_s) {
        tree.fileWithContent(home + u"/why?.txt"_s, "why\n");
    } else if (kind == u"readOnly"_s) {
        const QString file = tree.fileWithContent(home + u"/kept.txt"_s, "read only\n");
        made = ::chmod(bytesOf(file).constData(), 0444) == 0;
    } else if (kind == u"acl"_s) {
        const QByteArray acl = FsTest::aclGranting(65534, 6, 0);
        made = ::setxattr(bytesOf(src + u"/plain.txt"_s).constData(), "system.posix_acl_access",
                          acl.constData(), std::size_t(acl.size()), 0) == 0;
    } else if (kind == u"hardLinks"_s) {
        tree.fileWithContent(home + u"/one.txt"_s, "two names\n");
        made = ::link(bytesOf(src + u"/one.txt"_s).constData(),
                      bytesOf(src + u"/two.txt"_s).constData()) == 0;
    } else if (kind == u"fifo"_s) {
        made = ::mkfifo(bytesOf(src + u"/pipe"_s).constData(), 0600) == 0;
    }
    return made ? src : QString();
}

} // namespace

class SticksAndSharesTest : public QObject
{
    Q_OBJECT

private slots:
    void moveKeepsWhatTheDestinationCannotHold_data();
    void moveKeepsWhatTheDestinationCannotHold();
    void mediumCases_data();
    void mediumCases();
};

void SticksAndSharesTest::moveKeepsWhatTheDestinationCannotHold_data()
{
    QTest::addColumn<QString>("filesystem");
    // Entries that stay in the source (one of a case twin: either), and the notes of the line.
    QTest::addColumn<QStringList>("staying");
    QTest::addColumn<QStringList>("notes");
    QTest::newRow("exFAT stick") << u"exfat"_s
                                 << QStringList{u"link"_s,  u"dangling"_s,         u"time:12.txt"_s,
                                                u"a.txt"_s, u"more/a-again.txt"_s, u"Docs|docs"_s}
                                 << QStringList{u"拡張属性"_s, u"ACL"_s};
    QTest::newRow("sshfs share") << u"sshfs"_s << QStringList{}
                                 << QStringList{u"拡張属性"_s, u"ACL"_s};
}

void SticksAndSharesTest::moveKeepsWhatTheDestinationCannotHold()
{
    QFETCH(QString, filesystem);
    QFETCH(QStringList, staying);
    QFETCH(QStringList, notes);
    FuseDestination destination;
    QString why;
    if (!destination.mount(filesystem, &why))
        QSKIP(qPrintable(filesystem + u": "_s + why));

    // Given a source with links, hard links, case twins, names a stick refuses, a long Japanese
    // name, extended attributes and an ACL
    TempTree tree;
    const QString name = longJapaneseName();
    const QString src = tree.dir(u"home/"_s + name);
    tree.fileWithContent(u"home/"_s + name + u"/a.txt"_s, "the first name\n");
    QVERIFY(
        ::link(bytesOf(src + u"/a.txt"_s).constData(),
               bytesOf(tree.dir(u"home/"_s + name + u"/more"_s) + u"/a-again.txt"_s).constData()) ==
        0);
    tree.fileWithContent(u"home/"_s + name + u"/Docs/upper.txt"_s, "upper\n");
    tree.fileWithContent(u"home/"_s + name + u"/docs/lower.txt"_s, "lower\n");
    tree.fileWithContent(u"home/"_s + name + u"/time:12.txt"_s, "colon\n");
    tree.fileWithContent(u"home/"_s + name + u"/日本語のファイル名.txt"_s, "日本語\n");
    const QString tagged = tree.fileWithContent(u"home/"_s + name + u"/tagged.pdf"_s, "tax\n");
    QVERIFY(::setxattr(bytesOf(tagged).constData(), "user.xdg.tags", "tax-2024", 8, 0) == 0);
    const QByteArray acl = FsTest::aclGranting(65534, 6, 0);
    QVERIFY(::setxattr(bytesOf(tagged).constData(), "system.posix_acl_access", acl.constData(),
                       std::size_t(acl.size()), 0) == 0);
    QVERIFY(QFile::link(u"a.txt"_s, src + u"/link"_s));
    QVERIFY(QFile::link(u"nowhere/at/all"_s, src + u"/dangling"_s));
    const TreeSnapshot before = TreeSnapshot::take(bytesOf(src));

    // When it is moved there
    FakeRunWindow window;
    window.destination = destination.mountPoint();
    RunFixture::run(window, Module1::fromPaths({src}));

    // Then the line says the move was copied, what stayed and why, and what was not kept
    const QString target = destination.mountPoint() + u"/"_s + name;
    const QString report = window.sourceText;
    qInfo("%s", qPrintable(report));
    const QString start = target + u" ("_s + QString::number(before.stats().bytes) + u"byte)"_s;
    if (staying.isEmpty()) {
        QVERIFY2(report.startsWith(start + u"移動済("_s), qPrintable(report));
    } else {
        QVERIFY2(report.startsWith(start + u"コピー済、移動元を削除できない(移動先に置けない"_s),
                 qPrintable(report));
        QVERIFY2(report.contains(u"項目が"_s + src + u"に残っている: "_s + src + u"/"_s),
                 qPrintable(report));
    }
    for (const QString& note : notes)
        QVERIFY2(report.contains(note), qPrintable(report));
    QVERIFY2(report.endsWith(u")\r\n"_s), qPrintable(report));

    // and every entry is in the copy with its bytes, or stayed in the source
    verifyNothingLost(before, src, target, staying);
    if (QTest::currentTestFailed())
        return;
    QVERIFY(exists(target + u"/日本語のファイル名.txt"_s));
    if (staying.isEmpty())
        QVERIFY(!exists(src));
}

void SticksAndSharesTest::mediumCases_data()
{
    QTest::addColumn<QString>("filesystem");
    QTest::addColumn<QString>("kind");
    // How the line begins: moved, partly (copied, entries stay) or failed (the failed write).
    QTest::addColumn<QString>("outcome");
    // Entries that stay in the source (the line names the first); words the line must have, and
    // words it must not.
    QTest::addColumn<QStringList>("staying");
    QTest::addColumn<QStringList>("notes");
    QTest::addColumn<QStringList>("notNoted");
    // Two names below the copy that must be one file there.
    QTest::addColumn<QStringList>("linked");
    const QStringList none;
    // fusefat loses the contents of every folder it renames: no copy can get its name there,
    // and the source stays whole.
    QTest::newRow("FAT32: one plain file")
        << u"fat32"_s << u"plain"_s << u"failed"_s << none
        << QStringList{u"名前を付け替えた後のフォルダの中身がコピーと違う"_s} << none << none;
    QTest::newRow("FAT32: a name with ?")
        << u"fat32"_s << u"questionMark"_s << u"failed"_s << none << none << none << none;
    QTest::newRow("FAT32: hard links")
        << u"fat32"_s << u"hardLinks"_s << u"failed"_s << none << none << none << none;
    QTest::newRow("NTFS: a name with ?")
        << u"ntfs"_s << u"questionMark"_s << u"partly"_s << QStringList{u"why?.txt"_s}
        << QStringList{u"Invalid argument"_s} << none << none;
    QTest::newRow("NTFS: a 0444 file") << u"ntfs"_s << u"readOnly"_s << u"moved"_s << none
                                       << QStringList{u"アクセス権"_s} << none << none;
    QTest::newRow("NTFS: an ACL") << u"ntfs"_s << u"acl"_s << u"moved"_s << none
                                  << QStringList{u"ACL"_s} << none << none;
    QTest::newRow("NTFS: hard links")
        << u"ntfs"_s << u"hardLinks"_s << u"moved"_s << none << none
        << QStringList{u"ハードリンク"_s} << QStringList{u"one.txt"_s, u"two.txt"_s};
    QTest::newRow("exFAT: a 0444 file") << u"exfat"_s << u"readOnly"_s << u"moved"_s << none
                                        << QStringList{u"アクセス権"_s} << none << none;
    QTest::newRow("exFAT: a FIFO")
        << u"exfat"_s << u"fifo"_s << u"partly"_s << QStringList{u"pipe"_s} << none << none << none;
    // sshfs shows every file with one link: a link made there is not taken for a split one.
    QTest::newRow("sshfs: hard links") << u"sshfs"_s << u"hardLinks"_s << u"moved"_s << none << none
                                       << QStringList{u"ハードリンク"_s} << none;
    QTest::newRow("sshfs: a 0444 file") << u"sshfs"_s << u"readOnly"_s << u"moved"_s << none << none
                                        << QStringList{u"アクセス権"_s} << none;
}

// One source per row, moved onto a real medium: what the medium holds is moved, what it refuses
// stays with its reason, what it did not keep of what was set is noted, nothing is lost, and
// nothing of the copy's own stays beside what the run made.
void SticksAndSharesTest::mediumCases()
{
    QFETCH(QString, filesystem);
    QFETCH(QString, kind);
    QFETCH(QString, outcome);
    QFETCH(QStringList, staying);
    QFETCH(QStringList, notes);
    QFETCH(QStringList, notNoted);
    QFETCH(QStringList, linked);
    FuseDestination destination;
    QString why;
    if (!destination.mount(filesystem, &why))
        QSKIP(qPrintable(filesystem + u": "_s + why));

    TempTree tree;
    const QString src = makeSource(tree, kind, u"photos"_s);
    QVERIFY(!src.isEmpty());
    const TreeSnapshot before = TreeSnapshot::take(bytesOf(src));

    FakeRunWindow window;
    window.destination = destination.mountPoint();
    RunFixture::run(window, Module1::fromPaths({src}));

    const QString target = destination.mountPoint() + u"/photos"_s;
    const QString report = window.sourceText;
    qInfo("%s", qPrintable(report));
    const QString start = target + u" ("_s + QString::number(before.stats().bytes) + u"byte)"_s;
    if (outcome == u"moved"_s) {
        QVERIFY2(report.startsWith(start + u"移動済"_s), qPrintable(report));
        QVERIFY2(!exists(src), qPrintable(report));
    } else if (outcome == u"partly"_s) {
        QVERIFY2(report.startsWith(start + u"コピー済、移動元を削除できない(移動先に置けない"_s),
                 qPrintable(report));
        QVERIFY2(report.contains(src + u"/"_s + staying.first() + u": "_s), qPrintable(report));
    } else {
        // A reason is always named, and the source is as it was.
        QVERIFY2(report.startsWith(u"移動先に (photos) が書き込めませんでした。("_s),
                 qPrintable(report));
        const QString changed = TreeSnapshot::take(bytesOf(src)).differenceFrom(before);
        QVERIFY2(changed.isEmpty(), qPrintable(changed));
    }
    for (const QString& note : notes)
        QVERIFY2(report.contains(note), qPrintable(report));
    for (const QString& note : notNoted)
        QVERIFY2(!report.contains(note), qPrintable(report));
    QCOMPARE(report.count(u"\r\n"_s), outcome == u"failed"_s ? 0 : 1);
    const QStringList beside =
        QDir(destination.mountPoint())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    if (outcome == u"failed"_s) {
        QCOMPARE(beside, QStringList{});
        return;
    }
    QCOMPARE(beside, QStringList{u"photos"_s});
    verifyNothingLost(before, src, target, staying);
    if (QTest::currentTestFailed())
        return;
    // The copy holds nothing the source did not have under that name.
    const TreeSnapshot copy = TreeSnapshot::take(bytesOf(target));
    for (const SnapshotEntry& e : copy.entries())
        QVERIFY2(before.find(e.path), e.path.constData());
    if (!linked.isEmpty()) {
        struct stat first;
        struct stat second;
        QVERIFY(::lstat(bytesOf(target + u"/"_s + linked[0]).constData(), &first) == 0);
        QVERIFY(::lstat(bytesOf(target + u"/"_s + linked[1]).constData(), &second) == 0);
        QCOMPARE(first.st_ino, second.st_ino);
        QCOMPARE(first.st_nlink, nlink_t(2));
    }
}

QTEST_GUILESS_MAIN(SticksAndSharesTest)
#include "tst_sticks_and_shares.moc"
