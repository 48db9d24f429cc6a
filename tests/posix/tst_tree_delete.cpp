// Removing real folder trees: everything below goes, links are removed and never followed,
// mounted filesystems inside are not entered, and what cannot be removed is named.
#include "BecomeNobody.h"
#include "ByteTree.h"
#include "ChildProcess.h"
#include "FaultSetup.h"
#include "ImmutableGuard.h"
#include "MountNamespace.h"
#include "PosixDir.h"
#include "TempTree.h"
#include "TreeDelete.h"
#include "TreeSnapshot.h"

#include <QFile>
#include <QProcess>
#include <QTest>

#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::optional<FsError> tryRemove(const QByteArray& path, bool force)
{
    try {
        removeTree(path, force);
    } catch (const FsError& e) {
        return e;
    }
    return std::nullopt;
}

} // namespace

class TreeDeleteTest : public QObject
{
    Q_OBJECT

private slots:
    void removesWholeTree_data()
    {
        QTest::addColumn<QByteArray>("kind");
        QTest::newRow("ordinary tree") << QByteArray("ordinary");
        QTest::newRow("names that are not UTF-8") << QByteArray("not UTF-8");
        QTest::newRow("read-only folders and files") << QByteArray("read-only");
        QTest::newRow("FIFOs, sockets and links") << QByteArray("special");
        QTest::newRow("deeper than PATH_MAX") << QByteArray("deep");
        QTest::newRow("deeper than the limit of open descriptors") << QByteArray("very deep");
    }

    void removesWholeTree()
    {
        QFETCH(QByteArray, kind);
        TempTree home;
        ByteTree t(bytesOf(home.root()));
        t.file("tree/a/b/c.txt", "c\n");
        t.file("tree/top.txt", "top\n");
        t.folder("tree/empty");
        if (kind == "not UTF-8") {
            t.file("tree/caf\xe9/\xff\xfe", "x");
            t.folder("tree/\x80\x81/\xc3");
        } else if (kind == "read-only") {
            t.file("tree/ro/deeper/file", "x", 0444);
            t.setMode("tree/ro/deeper", 0500);
            t.setMode("tree/ro", 0000);
            t.setMode("tree", 0555);
        } else if (kind == "special") {
            t.fifo("tree/fifo");
            t.socket("tree/socket");
            t.symlink("tree/dangling", "nowhere");
            t.symlink("tree/loop", "loop");
        } else if (kind == "deep") {
            QVERIFY(!makeDeepChain(t.path("tree"), QByteArray(200, 'd'), 30, "x").isEmpty());
        } else if (kind == "very deep") {
            QVERIFY(!makeDeepChain(t.path("tree"), "d", 1000, "x").isEmpty());
        }
        QVERIFY2(t.ok(), qPrintable(t.error()));

        std::optional<FsError> error;
        {
            const ScopedDescriptorLimit limit(128);
            QVERIFY2(limit.ok(), "could not lower the limit of open descriptors");
            error = tryRemove(t.path("tree"), true);
        }

        QVERIFY2(!error, qPrintable(error ? error->describe() : QString()));
        QVERIFY2(!entryExists(t.path("tree")), "the tree is still there");
    }

    void linksAreRemovedNotFollowed_data()
    {
        QTest::addColumn<QByteArray>("removed");
        QTest::newRow("links inside the tree") << QByteArray("tree");
        QTest::newRow("the path itself is a link") << QByteArray("link-to-outside");
    }

    void linksAreRemovedNotFollowed()
    {
        QFETCH(QByteArray, removed);
        TempTree home;
        ByteTree t(bytesOf(home.root()));
        t.file("outside/precious.txt", "keep me\n");
        t.file("outside/sub/also.txt", "and me\n");
        t.file("tree/own.txt", "mine\n");
        t.symlink("tree/to-folder", "../outside");
        t.symlink("tree/to-file", "../outside/precious.txt");
        t.symlink("tree/absolute", t.path("outside/sub"));
        t.symlink("link-to-outside", "outside");
        QVERIFY2(t.ok(), qPrintable(t.error()));
        const TreeSnapshot outsideBefore = TreeSnapshot::take(t.path("outside"));

        const std::optional<FsError> error = tryRemove(t.path(removed), true);

        QVERIFY2(!error, qPrintable(error ? error->describe() : QString()));
        QVERIFY2(!entryExists(t.path(removed)), "the removed path is still there");
        const QString difference =
            outsideBefore.differenceFrom(TreeSnapshot::take(t.path("outside")));
        QVERIFY2(difference.isEmpty(), qPrintable(difference));
    }

    void undeletableEntryIsNamed_data()
    {
        QTest::addColumn<QByteArray>("flagged");
        QTest::addColumn<int>("attribute");
        QTest::addColumn<QByteArray>("stuck");
        QTest::newRow("immutable file")
            << QByteArray("tree/sub/fixed.txt") << int(ImmutableGuard::Immutable)
            << QByteArray("tree/sub/fixed.txt");
        QTest::newRow("append-only folder")
            << QByteArray("tree/sub") << int(ImmutableGuard::AppendOnly)
            << QByteArray("tree/sub/fixed.txt");
    }

    void undeletableEntryIsNamed()
    {
        QFETCH(QByteArray, flagged);
        QFETCH(int, attribute);
        QFETCH(QByteArray, stuck);
        TempTree home;
        ByteTree t(bytesOf(home.root()));
        t.file("tree/sub/fixed.txt", "fixed\n");
        QVERIFY2(t.ok(), qPrintable(t.error()));
        const ImmutableGuard fixed(t.path(flagged), ImmutableGuard::Attribute(attribute));
        if (!fixed.ok())
            QSKIP(qPrintable(fixed.error()));

        const std::optional<FsError> error = tryRemove(t.path("tree"), true);

        QVERIFY2(error, "an undeletable entry was deleted");
        QCOMPARE(error->code(), int(FsError::PermissionDenied));
        QCOMPARE(error->path(), displayName(t.path(stuck)));
        QVERIFY2(entryExists(t.path(stuck)), "the undeletable entry is gone");
    }

    void mountInsideTreeIsNotEntered_data()
    {
        QTest::addColumn<bool>("bindOutside");
        QTest::newRow("tmpfs mounted inside") << false;
        QTest::newRow("outside folder bound inside") << true;
    }

    void mountInsideTreeIsNotEntered()
    {
        QFETCH(bool, bindOutside);
        TempTree home;
        ByteTree t(bytesOf(home.root()));
        t.file("tree/own.txt", "mine\n");
        t.folder("tree/mnt");
        t.file("outside/precious.txt", "keep me\n");
        QVERIFY2(t.ok(), qPrintable(t.error()));
        const ScopedMount mount = bindOutside
                                      ? ScopedMount::bind(t.path("outside"), t.path("tree/mnt"))
                                      : ScopedMount::tmpfs(t.path("tree/mnt"), "size=1m");
        if (!mount.ok())
            QSKIP(qPrintable(mount.error()));
        ByteTree mounted(t.path("tree/mnt"));
        if (!bindOutside)
            mounted.file("precious.txt", "keep me\n");
        QVERIFY2(mounted.ok(), qPrintable(mounted.error()));

        const std::optional<FsError> error = tryRemove(t.path("tree"), true);

        QVERIFY2(error, "the removal went through a mount point");
        QCOMPARE(error->code(), int(FsError::CrossDevice));
        QCOMPARE(error->path(), displayName(t.path("tree/mnt")));
        QVERIFY2(entryExists(t.path("tree/mnt/precious.txt")),
                 "a file of the mounted filesystem was removed");
    }

    void mountPointItselfIsRefused()
    {
        TempTree home;
        ByteTree t(bytesOf(home.root()));
        t.folder("mnt");
        QVERIFY2(t.ok(), qPrintable(t.error()));
        const ScopedMount mount = ScopedMount::tmpfs(t.path("mnt"), "size=1m");
        if (!mount.ok())
            QSKIP(qPrintable(mount.error()));
        ByteTree mounted(t.path("mnt"));
        mounted.file("precious.txt", "keep me\n");
        QVERIFY2(mounted.ok(), qPrintable(mounted.error()));

        const std::optional<FsError> error = tryRemove(t.path("mnt"), true);

        QVERIFY2(error, "a mount point was emptied");
        QCOMPARE(error->sysErrno(), EBUSY);
        QVERIFY(entryExists(t.path("mnt/precious.txt")));
    }

    void forceOpensUpReadOnlyFolders_data()
    {
        QTest::addColumn<bool>("force");
        QTest::newRow("with force") << true;
        QTest::newRow("without force") << false;
    }

    void forceOpensUpReadOnlyFolders()
    {
        QFETCH(bool, force);
        if (::geteuid() != 0)
            QSKIP("needs root to hand a tree to the user nobody");
        TempTree home;
        ByteTree t(bytesOf(home.root()));
        t.setMode({}, 0777);
        t.file("tree/open/a.txt", "a\n");
        t.file("tree/locked/deeper/b.txt", "b\n", 0444);
        t.folder("tree/no-rights/c");
        const QByteArray all[] = {
            "tree",           "tree/open",          "tree/open/a.txt",
            "tree/locked",    "tree/locked/deeper", "tree/locked/deeper/b.txt",
            "tree/no-rights", "tree/no-rights/c"};
        for (const QByteArray& p : all)
            t.setOwner(p, nobodyUid, nogroupGid);
        t.setMode("tree/locked/deeper", 0500);
        t.setMode("tree/locked", 0500);
        t.setMode("tree/no-rights", 0000);
        QVERIFY2(t.ok(), qPrintable(t.error()));

        const ChildResult child = runInChild([&] {
            becomeNobody();
            const std::optional<FsError> error = tryRemove(t.path("tree"), force);
            return error ? QByteArray::number(error->code()) : QByteArray("removed");
        });
        VERIFY_CHILD(child);

        if (force) {
            QCOMPARE(child.output, QByteArray("removed"));
            QVERIFY2(!entryExists(t.path("tree")), "the tree is still there");
        } else {
            QCOMPARE(child.output.toInt(), int(FsError::PermissionDenied));
            QVERIFY2(entryExists(t.path("tree/locked/deeper/b.txt")),
                     "a file in a read-only folder went without force");
        }
    }

    void deepFolderWithoutSearchRightIsRemoved()
    {
        if (::geteuid() != 0)
            QSKIP("needs root to hand a tree to the user nobody");
        // Given, 40 levels down, an empty folder that its owner may list but not search (so its
        // ".." cannot be opened), owned by nobody
        TempTree home;
        ByteTree t(bytesOf(home.root()));
        const QString notMade = makeDeepUnsearchableTreeOfNobody(t, "tree");
        QVERIFY2(notMade.isEmpty(), qPrintable(notMade));

        // When nobody removes the tree, without force
        const ChildResult child = runInChild([&] {
            becomeNobody();
            const std::optional<FsError> error = tryRemove(t.path("tree"), false);
            return error ? error->describe().toUtf8() : QByteArray("removed");
        });
        VERIFY_CHILD(child);

        QCOMPARE(child.output, QByteArray("removed"));
        QVERIFY2(!entryExists(t.path("tree")), "the tree is still there");
    }

    void missingPathIsNotFound()
    {
        TempTree home;
        const std::optional<FsError> error =
            tryRemove(bytesOf(home.path(QStringLiteral("missing"))), true);
        QVERIFY2(error, "removing a missing folder succeeded");
        QCOMPARE(error->code(), int(FsError::NotFound));
    }
};

QTEST_GUILESS_MAIN(TreeDeleteTest)
#include "tst_tree_delete.moc"
