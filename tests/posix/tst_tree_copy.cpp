// Copying real folder trees: what a copy keeps, what it refuses, and what a failed copy leaves
// behind (nothing), with faults provoked for real: a full disk, unreadable entries, a copy into
// itself.
#include "BecomeNobody.h"
#include "ByteTree.h"
#include "ChildProcess.h"
#include "FaultSetup.h"
#include "FsTestHelpers.h"
#include "MountNamespace.h"
#include "OtherFilesystem.h"
#include "PathBytes.h"
#include "StagedCopy.h"
#include "TempTree.h"
#include "TreeSnapshot.h"
#include "copy/CopyMetadata.h"
#include "service/PosixFileSystem.h"
#include "service/PosixStagedCopy.h"
#include "sys/BytePaths.h"
#include "sys/UniqueFd.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>

#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

using posix::ownerGroupBitsOfAcl;
using posix::ParentAndName;
using posix::PosixFileSystem;
using posix::PosixStagedCopy;
using posix::splitPath;
using posix::UniqueFd;

using namespace FsTest;

namespace {

struct CopyOutcome
{
    std::optional<FsError> error;
    TreeStats stats;
    CopyShortfall shortfall;
};

// Copies source to destination as the program copies: the source and the destination's folder
// opened (the source's last link followed, so that a source given through a link is copied as
// the folder it leads to), the copy made aside in that folder and then given its name.
CopyOutcome tryCopy(const QByteArray& source, const QByteArray& destination, int threads)
{
    CopyOutcome outcome;
    try {
        PosixFileSystem fs(threads);
        const ParentAndName target = splitPath(destination);
        const auto from = fs.OpenFolder(PathBytes::decode(source), true);
        const auto into = fs.OpenFolder(PathBytes::decode(target.parent), true);
        const auto staged = fs.CopyFolderAside(*from, *into, false);
        outcome.stats = staged->copied();
        outcome.shortfall = staged->shortfall();
        staged->publish(PathBytes::decode(target.name));
    } catch (const FsError& e) {
        outcome.error = e;
    }
    return outcome;
}

// True when path names an entry of the copy's own, made under its temporary name in folder.
bool inTemporaryCopy(const QByteArray& path, const QByteArray& folder)
{
    return path.startsWith(folder + '/') && path.contains(PosixStagedCopy::partialMark);
}

QString statsText(const TreeStats& s)
{
    return QStringLiteral("%1 bytes, %2 files, %3 folders")
        .arg(s.bytes)
        .arg(s.files)
        .arg(s.folders);
}

// Where a test tree is made: the temporary folder's filesystem, or another one.
// Where a test tree is made: the temporary folder's filesystem, or another one (a tmpfs, or an
// ext4 image of our own).
enum class Place { TempFolder, OtherFilesystem, Ext4Image };

// Fills `t` (below folder "src") with one of everything a tree can hold, and sets every entry's
// time, a folder's after its contents, so that a copy that sets times too early shows.
void buildRichTree(ByteTree& t, const QByteArray& outsideFile)
{
    t.folder("src");
    t.file("src/docs/readme.txt", ByteTree::randomBytes(1000, 1));
    t.file("src/docs/empty", {});
    t.file("src/docs/big.bin", ByteTree::randomBytes(3 * 1024 * 1024 + 17, 2), 0600);
    t.file("src/bin/tool", ByteTree::randomBytes(5000, 3), 0755);
    t.file("src/bin/set-user-id", ByteTree::randomBytes(100, 4), 04755);
    t.folder("src/read-only", 0755);
    t.file("src/read-only/inside.txt", "kept\n", 0444);
    t.setMode("src/read-only", 0555);
    t.folder("src/private", 0700);
    t.file("src/private/diary", "secret\n", 0600);

    t.symlink("src/links/to-file", "../docs/readme.txt");
    t.symlink("src/links/to-folder", "../docs");
    t.symlink("src/links/dangling", "nowhere/at/all");
    t.symlink("src/links/absolute", "/etc/passwd");
    // One file under three names in three folders, one under two names in one folder, and one
    // whose second name lies outside the tree.
    t.hardLink("src/links/readme-again", "src/docs/readme.txt");
    t.hardLink("src/bin/readme-third", "src/docs/readme.txt");
    t.hardLink("src/bin/tool-again", "src/bin/tool");
    t.file(outsideFile, "shared with the outside\n");
    t.hardLink("src/docs/shared", outsideFile);

    t.sparseFile(
        "src/sparse/holes.img", 64 * 1024 * 1024,
        {{0, ByteTree::randomBytes(4096, 5)}, {20 * 1024 * 1024, ByteTree::randomBytes(8192, 6)}});
    t.sparseFile("src/sparse/starts-with-hole.img", 1024 * 1024 + 5,
                 {{512 * 1024, ByteTree::randomBytes(4096, 7)}});

    t.fifo("src/special/pipe", 0640);
    t.hardLink("src/pipe-again", "src/special/pipe");
    t.socket("src/special/socket");
    t.hardLink("src/links/dangling-again", "src/links/dangling");
    if (::geteuid() == 0) {
        t.device("src/special/null", S_IFCHR, makedev(1, 3));
        t.file("src/docs/nobodys.txt", "owned by nobody\n");
        t.setOwner("src/docs/nobodys.txt", 65534, 65534);
        t.setOwner("src/links/dangling", 65534, 65534);
    }

    t.folder("src/caf\xe9", 0750);
    t.file("src/caf\xe9/\xff\xfe name", ByteTree::randomBytes(300, 8));
    t.symlink("src/caf\xe9/lien-\xe9", "\xff\xfe name");
    t.file("src/bad\x80.txt", "not UTF-8\n");

    // Enough folders for several threads to share the work.
    for (int d = 0; d < 25; ++d) {
        for (int e = 0; e < 4; ++e)
            t.file("src/wide/d" + QByteArray::number(d) + "/e" + QByteArray::number(e) + "/f.txt",
                   ByteTree::randomBytes(d * 10 + e, quint32(100 + d * 4 + e)));
    }

    // Times: children before their folders (the snapshot lists parents first).
    const TreeSnapshot listing = TreeSnapshot::take(t.path("src"));
    const auto& entries = listing.entries();
    time_t seconds = 1'000'000'000;
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        const QByteArray relative = it->path == "." ? QByteArray("src") : "src/" + it->path;
        t.setTime(relative, seconds, 123456789);
        seconds += 3600;
    }
}

} // namespace

class TreeCopyTest : public QObject
{
    Q_OBJECT

private:
    // A fresh ext4 filesystem in an image file on a loop device, mounted in the private mount
    // namespace (root only).
    QString ext4Image(QString* whyNot)
    {
        if (!m_ext4.isEmpty())
            return m_ext4;
        QString why;
        if (::geteuid() != 0 || !enterPrivateMountNamespace(&why)) {
            *whyNot =
                QStringLiteral("an ext4 image needs root and a private mount namespace ") + why;
            return {};
        }
        m_ext4Host.emplace();
        const QString image = m_ext4Host->path(QStringLiteral("ext4.img"));
        const QString mountPoint = m_ext4Host->dir(QStringLiteral("mnt"));
        QFile file(image);
        if (!file.open(QIODevice::WriteOnly) || !file.resize(64 * 1024 * 1024)) {
            *whyNot = QStringLiteral("no room for an ext4 image");
            return {};
        }
        file.close();
        if (QProcess::execute(QStringLiteral("mkfs.ext4"),
                              {QStringLiteral("-qF"), QStringLiteral("-b"), QStringLiteral("4096"),
                               image}) != 0 ||
            QProcess::execute(QStringLiteral("mount"),
                              {QStringLiteral("-o"), QStringLiteral("loop"), image, mountPoint}) !=
                0) {
            *whyNot = QStringLiteral("mkfs.ext4 or a loop mount is not available here");
            return {};
        }
        m_ext4 = mountPoint;
        return m_ext4;
    }

    QString placePath(Place place, QString* whyNot)
    {
        if (place == Place::TempFolder)
            return {};
        if (place == Place::Ext4Image)
            return ext4Image(whyNot);
        const QString base = otherFilesystemBase();
        if (base.isEmpty())
            *whyNot = otherFilesystemMissing();
        return base;
    }

    std::optional<TempTree> m_ext4Host;
    QString m_ext4;

private slots:
    void cleanupTestCase()
    {
        if (!m_ext4.isEmpty())
            QProcess::execute(QStringLiteral("umount"), {m_ext4});
    }

    void copyKeepsEveryKindOfEntry_data()
    {
        QTest::addColumn<Place>("sourcePlace");
        QTest::addColumn<Place>("destinationPlace");
        QTest::addColumn<int>("threads");
        QTest::newRow("same filesystem, one thread") << Place::TempFolder << Place::TempFolder << 1;
        QTest::newRow("same filesystem, four threads")
            << Place::TempFolder << Place::TempFolder << 4;
        QTest::newRow("to another filesystem, one thread")
            << Place::TempFolder << Place::OtherFilesystem << 1;
        QTest::newRow("to another filesystem, two threads")
            << Place::TempFolder << Place::OtherFilesystem << 2;
        QTest::newRow("from another filesystem, two threads")
            << Place::OtherFilesystem << Place::TempFolder << 2;
    }

    void copyKeepsEveryKindOfEntry()
    {
        QFETCH(Place, sourcePlace);
        QFETCH(Place, destinationPlace);
        QFETCH(int, threads);
        QString why;
        const QString sourceBase = placePath(sourcePlace, &why);
        const QString destinationBase = placePath(destinationPlace, &why);
        if (!why.isEmpty())
            QSKIP(qPrintable(why));

        // Given a tree with one of everything
        TempTree sourceHome(sourceBase);
        TempTree destinationHome(destinationBase);
        ByteTree t(bytesOf(sourceHome.root()));
        buildRichTree(t, "outside/shared-file");
        QVERIFY2(t.ok(), qPrintable(t.error()));
        const TreeSnapshot before = TreeSnapshot::take(t.path("src"));
        QVERIFY2(before.ok(), qPrintable(before.error()));

        // When it is copied
        const QByteArray destination = bytesOf(destinationHome.path(QStringLiteral("copy")));
        const CopyOutcome outcome = tryCopy(t.path("src"), destination, threads);
        QVERIFY2(!outcome.error, qPrintable(outcome.error ? outcome.error->describe() : QString()));

        // Then the copy holds the same entries with the same bytes, modes, owners and times
        const TreeSnapshot copy = TreeSnapshot::take(destination);
        const QString difference = before.differenceFrom(copy);
        QVERIFY2(difference.isEmpty(), qPrintable(difference));
        QVERIFY2(TreeSnapshot::take(t.path("src")).differenceFrom(before).isEmpty(),
                 "the source changed");
        QVERIFY2(outcome.stats == before.stats(),
                 qPrintable(QStringLiteral("copy reported %1, the tree holds %2")
                                .arg(statsText(outcome.stats), statsText(before.stats()))));

        // and the holes of the sparse file are still holes
        const SnapshotEntry* sparse = copy.find("sparse/holes.img");
        QVERIFY(sparse);
        QVERIFY2(sparse->allocatedBytes < 1024 * 1024,
                 qPrintable(QStringLiteral("the 64 MiB sparse copy uses %1 bytes")
                                .arg(sparse->allocatedBytes)));
        // and hard links are links again, not copies
        struct stat first, third;
        QVERIFY(::stat((destination + "/docs/readme.txt").constData(), &first) == 0);
        QVERIFY(::stat((destination + "/bin/readme-third").constData(), &third) == 0);
        QVERIFY2(first.st_ino == third.st_ino && first.st_nlink == 3,
                 "the three names of one file are not one file in the copy");
    }

    void copyReachesBeyondPathMax_data()
    {
        QTest::addColumn<int>("threads");
        QTest::newRow("one thread") << 1;
        QTest::newRow("two threads") << 2;
    }

    void copyReachesBeyondPathMax()
    {
        QFETCH(int, threads);
        TempTree home;
        const QByteArray root = bytesOf(home.root());
        const QByteArray source = root + "/src";
        const QByteArray destination = root + "/copy";
        QVERIFY(::mkdir(source.constData(), 0755) == 0);
        const RemoveTreesOnExit cleanup({source, destination});

        // Given a chain of folders whose full path is longer than PATH_MAX, with hard links at
        // its bottom to a file at the top and to a file beside it
        const QByteArray name(120, 'n');
        const QByteArray chain = makeDeepChain(source, name, 40, "at the bottom\n");
        QVERIFY2(!chain.isEmpty(), "could not build the deep chain");
        QVERIFY(source.size() + chain.size() > PATH_MAX);
        ByteTree t(source);
        t.file("top.txt", "linked from the bottom\n");
        QVERIFY2(t.ok(), qPrintable(t.error()));
        {
            UniqueFd bottom(::open(source.constData(), O_RDONLY | O_DIRECTORY));
            for (const QByteArray& part : chain.split('/'))
                bottom = UniqueFd(::openat(bottom.get(), part.constData(), O_RDONLY | O_DIRECTORY));
            QVERIFY(bottom.valid());
            QVERIFY(::linkat(AT_FDCWD, (source + "/top.txt").constData(), bottom.get(), "link",
                             0) == 0);
            // Two names of one file, both deep: the second is linked by a path beyond PATH_MAX.
            QVERIFY(::linkat(bottom.get(), "bottom.txt", bottom.get(), "bottom-again", 0) == 0);
        }
        const TreeSnapshot before = TreeSnapshot::take(source);
        QVERIFY2(before.ok(), qPrintable(before.error()));

        // When it is copied
        const CopyOutcome outcome = tryCopy(source, destination, threads);
        QVERIFY2(!outcome.error, qPrintable(outcome.error ? outcome.error->describe() : QString()));

        // Then the bottom file is there, and the link at the bottom is a link to the top file
        QCOMPARE(readBelow(destination, chain + "/bottom.txt"), QByteArray("at the bottom\n"));
        const QString difference = before.differenceFrom(TreeSnapshot::take(destination));
        QVERIFY2(difference.isEmpty(), qPrintable(difference));
        QCOMPARE(outcome.stats, before.stats());
    }

    void copyNeedsFewDescriptorsForADeepTree_data()
    {
        QTest::addColumn<int>("threads");
        QTest::newRow("one thread") << 1;
        QTest::newRow("two threads") << 2;
    }

    void copyNeedsFewDescriptorsForADeepTree()
    {
        QFETCH(int, threads);
        TempTree home;
        const QByteArray root = bytesOf(home.root());
        const QByteArray source = root + "/src";
        const QByteArray destination = root + "/copy";
        QVERIFY(::mkdir(source.constData(), 0755) == 0);
        const RemoveTreesOnExit cleanup({source, destination});

        // Given a chain of 600 folders, and a limit of 128 open descriptors
        const QByteArray chain = makeDeepChain(source, "level", 600, "at the bottom\n");
        QVERIFY2(!chain.isEmpty(), "could not build the deep chain");
        std::optional<CopyOutcome> outcome;
        {
            const ScopedDescriptorLimit limit(128);
            QVERIFY2(limit.ok(), "could not lower the limit of open descriptors");

            // When the chain is copied
            outcome = tryCopy(source, destination, threads);
        }

        // Then the copy is whole: every folder made and the file at the bottom
        QVERIFY2(!outcome->error,
                 qPrintable(outcome->error ? outcome->error->describe() : QString()));
        QCOMPARE(readBelow(destination, chain + "/bottom.txt"), QByteArray("at the bottom\n"));
        const TreeStats expected{14, 1, 600};
        QVERIFY2(outcome->stats == expected, qPrintable(statsText(outcome->stats)));
    }

    void deepFolderWithoutSearchRightIsCopied()
    {
        if (::geteuid() != 0)
            QSKIP("needs root to hand a tree to the user nobody");
        // Given, 40 levels down, an empty folder that its owner may list but not search (so its
        // ".." cannot be opened), owned by nobody
        TempTree home;
        ByteTree t(bytesOf(home.root()));
        const QString notMade = makeDeepUnsearchableTreeOfNobody(t, "src");
        QVERIFY2(notMade.isEmpty(), qPrintable(notMade));
        const TreeSnapshot before = TreeSnapshot::take(t.path("src"));
        const QByteArray destination = t.path("copy");

        // When nobody copies it
        const ChildResult child = runInChild([&] {
            becomeNobody();
            const CopyOutcome outcome = tryCopy(t.path("src"), destination, 1);
            return outcome.error ? outcome.error->describe().toUtf8() : QByteArray("copied");
        });
        VERIFY_CHILD(child);

        // Then the copy is whole, the folder's mode included
        QCOMPARE(child.output, QByteArray("copied"));
        const QString difference = before.differenceFrom(TreeSnapshot::take(destination));
        QVERIFY2(difference.isEmpty(), qPrintable(difference));
    }

    void existingDestinationIsLeftAlone_data()
    {
        QTest::addColumn<QByteArray>("kind");
        QTest::newRow("empty folder") << QByteArray("empty folder");
        QTest::newRow("folder with a file") << QByteArray("folder with a file");
        QTest::newRow("file") << QByteArray("file");
        QTest::newRow("link to a folder") << QByteArray("link to a folder");
        QTest::newRow("dangling link") << QByteArray("dangling link");
    }

    void existingDestinationIsLeftAlone()
    {
        QFETCH(QByteArray, kind);
        TempTree home;
        ByteTree t(bytesOf(home.root()));
        t.file("src/a.txt", "source\n");
        t.file("elsewhere/kept.txt", "kept\n");
        if (kind == "empty folder")
            t.folder("taken");
        else if (kind == "folder with a file")
            t.file("taken/mine.txt", "mine\n");
        else if (kind == "file")
            t.file("taken", "a file\n");
        else if (kind == "link to a folder")
            t.symlink("taken", "elsewhere");
        else
            t.symlink("taken", "missing");
        QVERIFY2(t.ok(), qPrintable(t.error()));
        const TreeSnapshot before = TreeSnapshot::take(t.root());

        const CopyOutcome outcome = tryCopy(t.path("src"), t.path("taken"), 2);

        QVERIFY2(outcome.error, "copying onto a taken name succeeded");
        QCOMPARE(outcome.error->code(), int(FsError::AlreadyExists));
        // The copy made aside and removed again changed the folder's own time, nothing else.
        const QString difference = before.differenceFrom(TreeSnapshot::take(t.root()), ".");
        QVERIFY2(difference.isEmpty(), qPrintable(difference));
    }

    void copyIntoItselfIsRefused_data()
    {
        QTest::addColumn<QByteArray>("source");
        QTest::addColumn<QByteArray>("destination");
        QTest::addColumn<bool>("bindOuterIntoSource");
        QTest::newRow("destination directly inside")
            << QByteArray("src") << QByteArray("src/copy") << false;
        QTest::newRow("destination deeper inside")
            << QByteArray("src") << QByteArray("src/a/b/copy") << false;
        QTest::newRow("destination reached through a link to the source")
            << QByteArray("src") << QByteArray("link-to-src/a/copy") << false;
        QTest::newRow("source given through a link")
            << QByteArray("link-to-src") << QByteArray("src/copy") << false;
        QTest::newRow("bind mount brings the destination into the source")
            << QByteArray("src") << QByteArray("outer/copy") << true;
    }

    void copyIntoItselfIsRefused()
    {
        QFETCH(QByteArray, source);
        QFETCH(QByteArray, destination);
        QFETCH(bool, bindOuterIntoSource);
        TempTree home;
        ByteTree t(bytesOf(home.root()));
        t.file("src/a/b/file.txt", ByteTree::randomBytes(10000, 9));
        t.file("src/z.txt", "z\n");
        t.folder("src/inner");
        t.folder("outer");
        t.symlink("link-to-src", "src");
        QVERIFY2(t.ok(), qPrintable(t.error()));
        std::optional<ScopedMount> bound;
        if (bindOuterIntoSource) {
            bound.emplace(ScopedMount::bind(t.path("outer"), t.path("src/inner")));
            if (!bound->ok())
                QSKIP(qPrintable(bound->error()));
        }
        const TreeSnapshot before = TreeSnapshot::take(t.path("src"));

        const CopyOutcome outcome = tryCopy(t.path(source), t.path(destination), 2);

        QVERIFY2(outcome.error, "a copy into itself succeeded");
        QCOMPARE(outcome.error->sysErrno(), EINVAL);
        QVERIFY2(!entryExists(t.path(destination)), "the refused copy left its folder behind");
        // Through the bind mount the source shows the destination's parent, whose time changes
        // when the destination is made and removed again.
        const QString difference = before.differenceFrom(
            TreeSnapshot::take(t.path("src")), bindOuterIntoSource ? "inner" : QByteArray());
        QVERIFY2(difference.isEmpty(), qPrintable(difference));
    }

    void unusableSourceCreatesNothing_data()
    {
        QTest::addColumn<QByteArray>("source");
        QTest::addColumn<int>("expectedCode");
        QTest::newRow("missing source") << QByteArray("missing") << int(FsError::NotFound);
        QTest::newRow("source is a file") << QByteArray("file.txt") << 1000 + ENOTDIR;
    }

    void unusableSourceCreatesNothing()
    {
        QFETCH(QByteArray, source);
        QFETCH(int, expectedCode);
        TempTree home;
        ByteTree t(bytesOf(home.root()));
        t.file("file.txt", "x");
        QVERIFY2(t.ok(), qPrintable(t.error()));

        const CopyOutcome outcome = tryCopy(t.path(source), t.path("copy"), 1);

        QVERIFY2(outcome.error, "copying an unusable source succeeded");
        QCOMPARE(outcome.error->code(), expectedCode);
        QVERIFY2(outcome.error->path().endsWith(QString::fromLatin1(source)),
                 qPrintable(outcome.error->describe()));
        QVERIFY2(!entryExists(t.path("copy")), "a destination was created");
    }

    void diskFullMidCopyLeavesNothing_data()
    {
        QTest::addColumn<QByteArray>("mountOptions");
        QTest::addColumn<int>("fileCount");
        QTest::addColumn<int>("fileSize");
        QTest::addColumn<int>("threads");
        QTest::newRow("bytes run out, one thread") << QByteArray("size=256k") << 12 << 65536 << 1;
        QTest::newRow("bytes run out, two threads") << QByteArray("size=256k") << 12 << 65536 << 2;
        QTest::newRow("inodes run out") << QByteArray("nr_inodes=16") << 40 << 10 << 2;
    }

    void diskFullMidCopyLeavesNothing()
    {
        QFETCH(QByteArray, mountOptions);
        QFETCH(int, fileCount);
        QFETCH(int, fileSize);
        QFETCH(int, threads);
        TempTree home;
        ByteTree t(bytesOf(home.root()));
        for (int i = 0; i < fileCount; ++i)
            t.file("src/part" + QByteArray::number(i % 4) + "/file" + QByteArray::number(i),
                   ByteTree::randomBytes(fileSize, quint32(i)));
        t.folder("small-disk");
        QVERIFY2(t.ok(), qPrintable(t.error()));
        const ScopedMount small = ScopedMount::tmpfs(t.path("small-disk"), mountOptions);
        if (!small.ok())
            QSKIP(qPrintable(small.error()));
        const TreeSnapshot before = TreeSnapshot::take(t.path("src"));

        // When the copy fills the small disk
        const QByteArray destination = t.path("small-disk/copy");
        const CopyOutcome outcome = tryCopy(t.path("src"), destination, threads);

        // Then it fails saying so, naming an entry of the copy, and leaves nothing behind
        QVERIFY2(outcome.error, "the copy fitted on the small disk");
        QVERIFY2(outcome.error->code() == FsError::DiskFull, qPrintable(outcome.error->describe()));
        QVERIFY2(inTemporaryCopy(PathBytes::encode(outcome.error->path()), t.path("small-disk")),
                 qPrintable(outcome.error->describe()));
        QVERIFY2(!entryExists(destination), "the partial copy was left behind");
        QVERIFY2(
            QDir(QFile::decodeName(t.path("small-disk")))
                .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)
                .isEmpty(),
            "something was left on the small disk");
        const QString difference = before.differenceFrom(TreeSnapshot::take(t.path("src")));
        QVERIFY2(difference.isEmpty(), qPrintable(difference));
    }

    void keptFailureNamesItsDeepEntryAndHoldsNoFolderOpen_data()
    {
        QTest::addColumn<int>("threads");
        QTest::newRow("one thread") << 1;
        QTest::newRow("four threads") << 4;
    }

    // A failure deep in the walk, on whichever worker met it, is kept by the caller after the
    // walk, its workers and its visitor are gone: it still names the entry exactly (a name that
    // is not UTF-8 on the way too), and it keeps none of the folders above the entry open.
    void keptFailureNamesItsDeepEntryAndHoldsNoFolderOpen()
    {
        QFETCH(int, threads);
        // Given a chain deeper than a worker keeps open, a folder name that is not UTF-8 on the
        // way, and at its bottom the one file too large for the destination, beside folders
        // that other workers may take
        TempTree home;
        ByteTree t(bytesOf(home.root()));
        QByteArray chain;
        for (int level = 0; level < 40; ++level)
            chain += (level ? "/" : "") + QByteArray(level == 20 ? "caf\xe9" : "level") +
                     QByteArray::number(level);
        t.file("src/" + chain + "/big", ByteTree::randomBytes(512 * 1024, 1));
        for (int i = 0; i < 16; ++i)
            t.file("src/wide" + QByteArray::number(i) + "/small", {});
        t.folder("small-disk");
        QVERIFY2(t.ok(), qPrintable(t.error()));
        const ScopedMount small = ScopedMount::tmpfs(t.path("small-disk"), "size=256k");
        if (!small.ok())
            QSKIP(qPrintable(small.error()));
        const qsizetype openBefore = QDir(QStringLiteral("/proc/self/fd")).count();

        // When the copy fails there and its error is all that is left of it
        const CopyOutcome outcome = tryCopy(t.path("src"), t.path("small-disk/copy"), threads);

        // Then the error names the file in the copy, byte for byte, and holds no descriptor
        QVERIFY2(outcome.error, "the copy fitted on the small disk");
        QVERIFY2(outcome.error->code() == FsError::DiskFull, qPrintable(outcome.error->describe()));
        QCOMPARE(outcome.error->side(), FsError::Side::Destination);
        const QByteArray named = PathBytes::encode(outcome.error->path());
        QVERIFY2(inTemporaryCopy(named, t.path("small-disk")) && named.endsWith(chain + "/big"),
                 named.constData());
        QVERIFY2(outcome.error->describe().contains(QStringLiteral("caf\uFFFD20")),
                 qPrintable(outcome.error->describe()));
        QCOMPARE(QDir(QStringLiteral("/proc/self/fd")).count(), openBefore);
    }

    void attributesAndAclsAreKept_data()
    {
        QTest::addColumn<Place>("destinationPlace");
        QTest::addColumn<int>("threads");
        QTest::newRow("same filesystem") << Place::TempFolder << 2;
        QTest::newRow("to a tmpfs") << Place::OtherFilesystem << 2;
        QTest::newRow("to an ext4 image, one thread") << Place::Ext4Image << 1;
        QTest::newRow("to an ext4 image, four threads") << Place::Ext4Image << 4;
    }

    void attributesAndAclsAreKept()
    {
        QFETCH(Place, destinationPlace);
        QFETCH(int, threads);
        QString why;
        const QString destinationBase = placePath(destinationPlace, &why);
        if (!why.isEmpty())
            QSKIP(qPrintable(why));

        // Given files and folders with user attributes, access ACLs and a default ACL (whose
        // folder's new entries inherit it), and as root a trusted attribute
        TempTree sourceHome;
        TempTree destinationHome(destinationBase);
        ByteTree t(bytesOf(sourceHome.root()));
        t.file("src/tagged.pdf", "tax\n");
        t.file("src/shared.txt", "shared\n", 0660);
        t.folder("src/projects", 0750);
        t.file("src/projects/plan.txt", "plan\n");
        t.symlink("src/link", "tagged.pdf");
        QVERIFY2(t.ok(), qPrintable(t.error()));
        const auto set = [&](const QByteArray& relative, const char* name, const QByteArray& v) {
            return ::lsetxattr(t.path(relative).constData(), name, v.constData(),
                               std::size_t(v.size()), 0) == 0;
        };
        if (!set("src/tagged.pdf", "user.xdg.tags", "tax-2024"))
            QSKIP("the temporary folder's filesystem holds no user attributes");
        QVERIFY(set("src/tagged.pdf", "user.xdg.comment", QByteArray(3000, 'c')));
        QVERIFY(set("src/shared.txt", "system.posix_acl_access", aclGranting(65534, 6, 0)));
        QVERIFY(set("src/projects", "system.posix_acl_default", aclGranting(65534, 7, 5, 7)));
        QVERIFY(set("src/projects", "system.posix_acl_access", aclGranting(65534, 7, 5, 7)));
        QVERIFY(set("src/projects", "user.kind", "folder"));
        t.file("src/projects/inherited.txt", "inherits the default ACL\n");
        const bool asRoot = ::geteuid() == 0;
        if (asRoot)
            QVERIFY(set("src/tagged.pdf", "trusted.kumoneri", "root only"));
        t.setTime("src/projects", 1'000'000'000, 0);
        QVERIFY2(t.ok(), qPrintable(t.error()));
        const TreeSnapshot before = TreeSnapshot::take(t.path("src"));

        // When the tree is copied
        const QByteArray destination = bytesOf(destinationHome.path(QStringLiteral("copy")));
        const CopyOutcome outcome = tryCopy(t.path("src"), destination, threads);
        QVERIFY2(!outcome.error, qPrintable(outcome.error ? outcome.error->describe() : QString()));

        // Then every entry has the same attributes and ACLs, modes and times as its source, and
        // the copy says it kept everything
        const CopyShortfall& s = outcome.shortfall;
        QVERIFY2(
            s.empty(),
            qPrintable(QStringLiteral("not kept: %1; not held: %2 (%3); unreadable: %4 (%5)")
                           .arg(s.metadataNotKept)
                           .arg(s.notHeld)
                           .arg(s.firstNotHeld ? s.firstNotHeld->describe() : QString())
                           .arg(s.unreadable)
                           .arg(s.firstUnreadable ? s.firstUnreadable->describe() : QString())));
        for (const SnapshotEntry& e : before.entries()) {
            const QByteArray below = e.path == "." ? QByteArray() : '/' + e.path;
            QCOMPARE(keptAttributesOf(destination + below),
                     keptAttributesOf(t.path("src") + below));
        }
        QVERIFY(keptAttributesOf(destination + "/shared.txt").contains("system.posix_acl_access"));
        const QString difference = before.differenceFrom(TreeSnapshot::take(destination));
        QVERIFY2(difference.isEmpty(), qPrintable(difference));
        if (asRoot) {
            char value[32];
            const ssize_t n = ::lgetxattr((destination + "/tagged.pdf").constData(),
                                          "trusted.kumoneri", value, sizeof value);
            QCOMPARE(QByteArray(value, n < 0 ? 0 : qsizetype(n)), QByteArray("root only"));
        }
    }

    void ownerGroupBitsOfAnAcl_data()
    {
        QTest::addColumn<QByteArray>("acl");
        QTest::addColumn<int>("groupBits");
        QTest::newRow("owning group without rights") << aclGranting(65534, 6, 0) << 0;
        QTest::newRow("owning group r-x, mask rw-") << aclGranting(65534, 7, 5) << 040;
        QTest::newRow("owning group rw-, mask rw-") << aclGranting(65534, 6, 6) << 060;
        QTest::newRow("not an ACL") << QByteArray("garbage!") << -1;
        QTest::newRow("cut short") << aclGranting(65534, 6, 6).left(10) << -1;
    }

    void ownerGroupBitsOfAnAcl()
    {
        // The group bits of a mode with an ACL show its mask: a copy that cannot keep the ACL
        // must give the owning group only what it really had, never the mask.
        QFETCH(QByteArray, acl);
        QFETCH(int, groupBits);
        const std::optional<mode_t> bits =
            ownerGroupBitsOfAcl(acl.constData(), std::size_t(acl.size()));
        QCOMPARE(bits ? int(*bits) : -1, groupBits);
    }

    void entryThatCannotBeReadOrMadeIsLeftOut_data()
    {
        QTest::addColumn<QByteArray>("badEntry");
        QTest::addColumn<QString>("outcome"); // "unreadable", "not held", "failed"
        QTest::newRow("file nobody may read") << QByteArray("sub/secret") << u"unreadable"_qs;
        QTest::newRow("device nobody may make") << QByteArray("sub/null") << u"not held"_qs;
        QTest::newRow("folder nobody may open") << QByteArray("sub/closed") << u"failed"_qs;
    }

    void entryThatCannotBeReadOrMadeIsLeftOut()
    {
        QFETCH(QByteArray, badEntry);
        QFETCH(QString, outcome);
        if (::geteuid() != 0)
            QSKIP("needs root to prepare a tree that the user nobody cannot read");
        TempTree home;
        ByteTree t(bytesOf(home.root()));
        t.setMode({}, 0755);
        for (int i = 0; i < 6; ++i)
            t.file("src/sub/file" + QByteArray::number(i),
                   ByteTree::randomBytes(20000, quint32(i)));
        t.file("src/zz/after.txt", "after\n");
        if (badEntry == "sub/secret") {
            t.file("src/sub/secret", "secret\n", 0600);
        } else if (badEntry == "sub/closed") {
            t.file("src/sub/closed/inside.txt", "inside\n");
            t.setMode("src/sub/closed", 0700);
        } else {
            QVERIFY(t.device("src/sub/null", S_IFCHR, makedev(1, 3)));
            t.setMode("src/sub/null", 0666);
        }
        t.folder("out", 0777);
        QVERIFY2(t.ok(), qPrintable(t.error()));
        const TreeSnapshot before = TreeSnapshot::take(t.path("src"));
        const QByteArray destination = t.path("out/copy");

        // When nobody copies the tree
        const ChildResult child = runInChild([&] {
            becomeNobody();
            const CopyOutcome copied = tryCopy(t.path("src"), destination, 2);
            if (copied.error)
                return "failed\n" + QByteArray::number(int(copied.error->side())) + '\n' +
                       copied.error->path().toUtf8();
            const CopyShortfall& s = copied.shortfall;
            const std::optional<FsError>& first = s.unreadable ? s.firstUnreadable : s.firstNotHeld;
            return (s.unreadable ? QByteArray("unreadable") : QByteArray("not held")) + '\n' +
                   QByteArray::number(s.entriesLeftOut()) + '\n' +
                   (first ? first->path().toUtf8() : QByteArray());
        });
        VERIFY_CHILD(child);

        // Then an entry that cannot be read or made is left out, named by its source path, and
        // everything else is copied; a folder that cannot be opened fails the copy as a read
        const QList<QByteArray> lines = child.output.split('\n');
        QVERIFY2(lines.size() == 3, child.output.constData());
        QCOMPARE(QString::fromUtf8(lines[0]), outcome);
        if (outcome == u"failed"_qs) {
            QCOMPARE(lines[1].toInt(), int(FsError::Side::Source));
            QCOMPARE(lines[2], t.path("src/") + badEntry);
            QVERIFY2(!entryExists(destination), "the failed copy was left behind");
        } else {
            QCOMPARE(lines[1].toInt(), 1);
            QCOMPARE(lines[2], t.path("src/") + badEntry);
            QVERIFY(!entryExists(destination + '/' + badEntry));
            QVERIFY(entryExists(destination + "/zz/after.txt"));
            QVERIFY(entryExists(destination + "/sub/file5"));
        }
        const QString difference = before.differenceFrom(TreeSnapshot::take(t.path("src")));
        QVERIFY2(difference.isEmpty(), qPrintable(difference));
    }
};

QTEST_GUILESS_MAIN(TreeCopyTest)
#include "tst_tree_copy.moc"
