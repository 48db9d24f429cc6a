// Removing real folder trees: everything below goes, links are removed and never followed,
// mounted filesystems inside are not entered, and what cannot be removed is named. The clean-up
// of our own hidden copy leaves a folder put in its place whole, and the removal of what a copy
// read keeps every save and change that lands while it works, at each moment of an entry's
// removal.
#include "BecomeNobody.h"
#include "ByteTree.h"
#include "ChildProcess.h"
#include "FaultSetup.h"
#include "ImmutableGuard.h"
#include "MountNamespace.h"
#include "TempTree.h"
#include "TreeSnapshot.h"
#include "removal/CopiedEntries.h"
#include "removal/CopiedRemoval.h"
#include "removal/SetAside.h"
#include "removal/TreeDelete.h"
#include "sys/BytePaths.h"
#include "sys/SystemErrors.h"
#include "sys/UniqueFd.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QTest>

#include <algorithm>
#include <fcntl.h>
#include <ftw.h>
#include <iterator>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

using posix::CopiedEntries;
using posix::displayName;
using posix::errnoError;
using posix::nextRemovalState;
using posix::RemovalAction;
using posix::RemovalFinding;
using posix::RemovalLeftovers;
using posix::RemovalProbe;
using posix::RemovalState;
using posix::RemovalTransition;
using posix::removeCopiedTree;
using posix::removeOwnOpenTree;
using posix::SetAside;
using posix::UniqueFd;

namespace {

// What a copy of the tree at path would have read: every entry below it, and itself.
CopiedEntries recordOf(const QByteArray& path)
{
    // nftw calls a plain function and hands it no context of the caller's, so the lambda cannot
    // capture and reaches the record through this static. Each call sets it before its walk. Two
    // calls must not run at the same moment, or one would fill the other's record.
    static CopiedEntries* filling = nullptr;
    CopiedEntries record;
    filling = &record;
    ::nftw(
        path.constData(),
        [](const char*, const struct stat* st, int, struct FTW*) {
            // FTW_PHYS makes st describe a link itself and not its target, so links are recorded
            // as entries and the walk does not go through them. Returning zero keeps nftw going;
            // another value would end the walk early and leave a partial record.
            filling->add(0, *st);
            return 0;
        },
        16, FTW_PHYS);
    record.seal();
    return record;
}

// Every entry below root, as "relative" or "relative/" for a folder, sorted.
QByteArrayList entriesBelow(const QByteArray& root)
{
    static QByteArrayList* found = nullptr;
    static qsizetype rootLength = 0;
    QByteArrayList entries;
    found = &entries;
    // One more than the length, to drop the slash as well: with the root /tmp/x the value is 7,
    // and /tmp/x/src/doc1 is cut to src/doc1.
    rootLength = root.size() + 1;
    ::nftw(
        root.constData(),
        [](const char* p, const struct stat* st, int, struct FTW* at) {
            if (at->level > 0)
                found->append(QByteArray(p).mid(rootLength) + (S_ISDIR(st->st_mode) ? "/" : ""));
            return 0;
        },
        16, FTW_PHYS);
    // nftw reports entries in the order the folder holds them, so the sort is what makes the lists
    // comparable. It goes by bytes with a folder's slash included: src/sub.old/ comes before
    // src/sub/, because a dot is 0x2e and a slash 0x2f. Expected lists must be written in this
    // order.
    std::sort(entries.begin(), entries.end());
    return entries;
}

// Writes a new version of the document at path as an editor saves: a temporary file renamed
// over the name.
bool saveNewVersion(const QByteArray& path, const QByteArray& content)
{
    // The temporary file lies beside the document, so the rename stays in one folder and replaces
    // the name in a single step. The name then leads to another file than before, not to the old
    // file with changed content.
    const QByteArray temporary = path + ".saving";
    QFile file(QFile::decodeName(temporary));
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        return false;
    file.close();
    return ::rename(temporary.constData(), path.constData()) == 0;
}

// Outcome of one copied removal. Entries that stay are no failure of the call: they are reported
// in left, while an exception from the removal ends up in error and leaves left at its default.
struct CopiedRemovalResult
{
    RemovalLeftovers left;
    std::optional<FsError> error;
};

// Opens the parent and the folder, runs removeCopiedTree on them and turns a thrown FsError into a
// value. The default of one thread keeps the order of entries predictable for a probe.
CopiedRemovalResult removeCopied(const QByteArray& parent, const QByteArray& name,
                                 const CopiedEntries& record, const RemovalProbe& probe,
                                 int threads = 1)
{
    CopiedRemovalResult result;
    const UniqueFd parentFd(::open(parent.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    // The folder itself must be listed, hence O_RDONLY. With O_NOFOLLOW and O_DIRECTORY a link or
    // a file at this name makes the open fail, so the removal cannot start in a link's target.
    const UniqueFd folderFd(::openat(parentFd.get(), name.constData(),
                                     O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folderFd.valid()) {
        result.error = errnoError(errno, QFile::decodeName(parent + '/' + name));
        return result;
    }
    try {
        result.left = removeCopiedTree(parentFd.get(), name, folderFd.get(), parent + '/' + name,
                                       record, threads, probe);
    } catch (const FsError& e) {
        result.error = e;
    }
    return result;
}

// The removals the program makes, each a column value of the tables below: the clean-up of its
// own failed copy, and the removal of a moved source by what its copy read (here, everything).
const char* const removals[] = {"own copy", "copied source"};

// Adds the row `name` once for each removal, with the removal as the first value.
template <typename... Values> void addRowsForEachRemoval(const QByteArray& name, Values... values)
{
    // The name "ordinary tree" gives the rows "ordinary tree (own copy)" and "ordinary tree
    // (copied source)". The fold streams the values in the order given, so they must follow the
    // table's columns. Text is passed as QByteArray, because a bare literal would be streamed as a
    // QString and not fit the column.
    for (const char* removal : removals)
        ((QTest::newRow((name + " (" + removal + ")").constData()) << QByteArray(removal))
         << ... << values);
}

// Adds the column "removal" and a row for each removal, named by it.
void addRowForEachRemoval()
{
    QTest::addColumn<QByteArray>("removal");
    for (const char* removal : removals)
        QTest::newRow(removal) << QByteArray(removal);
}

// Removes the tree at path with the removal; a copied source that keeps something is a failure.
// The copied source is judged by `copied`, or by what the tree holds now.
std::optional<FsError> tryRemove(const QByteArray& path, const QByteArray& removal,
                                 const CopiedEntries* copied = nullptr)
{
    if (removal == "own copy") {
        try {
            removeTreeAt(path);
        } catch (const FsError& e) {
            return e;
        }
        return std::nullopt;
    }
    const qsizetype cut = path.lastIndexOf('/');
    // The tree is walked only when no record was given. A caller that runs as nobody must give one
    // made earlier by root, since nobody cannot list a folder with mode 0000 and the record would
    // lack what lies in it.
    const CopiedEntries record = copied ? CopiedEntries() : recordOf(path);
    const CopiedRemovalResult result =
        removeCopied(path.left(cut), path.mid(cut + 1), copied ? *copied : record, {}, 2);
    if (result.error)
        return result.error;
    // removeCopiedTree returns normally even when entries stay, so a test that looks only at the
    // error would pass with half a tree left. The leftover count therefore becomes an error that
    // carries the first kept path.
    if (result.left.entries > 0)
        return FsError(-1, 0, QStringLiteral("%1 entries stayed").arg(result.left.entries),
                       QFile::decodeName(result.left.firstPath()));
    return std::nullopt;
}

const RemovalState allStates[] = {
    RemovalState::Listed,         RemovalState::Judged,   RemovalState::SetAside,
    RemovalState::NotAsJudged,    RemovalState::NotEmpty, RemovalState::HoldsWhatStays,
    RemovalState::Refused,        RemovalState::Removed,  RemovalState::Gone,
    RemovalState::OthersToRemove, RemovalState::Stays,    RemovalState::Failed};
const RemovalFinding allFindings[] = {RemovalFinding::AsCopied,    RemovalFinding::NotAsCopied,
                                      RemovalFinding::HeldByOther, RemovalFinding::Done,
                                      RemovalFinding::Gone,        RemovalFinding::NotTheSame,
                                      RemovalFinding::NotEmpty,    RemovalFinding::HoldsWhatStays,
                                      RemovalFinding::NameTaken,   RemovalFinding::Refused};

// Whether some finding in `from` leads to `to`.
bool followsByATransition(RemovalState from, RemovalState to)
{
    return std::any_of(std::begin(allFindings), std::end(allFindings),
                       [&](RemovalFinding f) { return nextRemovalState(from, f).next == to; });
}

QByteArray statesText(const QList<RemovalState>& states)
{
    QByteArrayList numbers;
    for (const RemovalState state : states)
        numbers.append(QByteArray::number(int(state)));
    return numbers.join(" -> ");
}

} // namespace

class TreeDeleteTest : public QObject
{
    Q_OBJECT

private slots:
    void removesWholeTree_data()
    {
        QTest::addColumn<QByteArray>("removal");
        QTest::addColumn<QByteArray>("kind");
        addRowsForEachRemoval("ordinary tree", QByteArray("ordinary"));
        addRowsForEachRemoval("names that are not UTF-8", QByteArray("not UTF-8"));
        addRowsForEachRemoval("read-only folders and files", QByteArray("read-only"));
        addRowsForEachRemoval("FIFOs, sockets and links", QByteArray("special"));
        addRowsForEachRemoval("deeper than PATH_MAX", QByteArray("deep"));
        addRowsForEachRemoval("deeper than the limit of open descriptors", QByteArray("very deep"));
    }

    void removesWholeTree()
    {
        QFETCH(QByteArray, removal);
        QFETCH(QByteArray, kind);
        TempTree home;
        ByteTree t(bytesOf(home.root()));
        t.file("tree/a/b/c.txt", "c\n");
        t.file("tree/top.txt", "top\n");
        t.folder("tree/empty");
        std::optional<CopiedEntries> copied;
        if (kind == "not UTF-8") {
            t.file("tree/caf\xe9/\xff\xfe", "x");
            t.folder("tree/\x80\x81/\xc3");
        } else if (kind == "read-only") {
            t.file("tree/ro/deeper/file", "x", 0444);
            t.setMode("tree/ro/deeper", 0500);
            // A copy made by the owner read the tree while it could; shut to everyone since,
            // the folder is still the one copied (a folder is known by its inode).
            if (removal == "copied source")
                copied = recordOf(t.path("tree"));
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
            error = tryRemove(t.path("tree"), removal, copied ? &*copied : nullptr);
        }

        QVERIFY2(!error, qPrintable(error ? error->describe() : QString()));
        QVERIFY2(!entryExists(t.path("tree")), "the tree is still there");
    }

    void linksAreRemovedNotFollowed_data() { addRowForEachRemoval(); }

    void linksAreRemovedNotFollowed()
    {
        QFETCH(QByteArray, removal);
        TempTree home;
        ByteTree t(bytesOf(home.root()));
        t.file("outside/precious.txt", "keep me\n");
        t.file("outside/sub/also.txt", "and me\n");
        t.file("tree/own.txt", "mine\n");
        t.symlink("tree/to-folder", "../outside");
        t.symlink("tree/to-file", "../outside/precious.txt");
        t.symlink("tree/absolute", t.path("outside/sub"));
        QVERIFY2(t.ok(), qPrintable(t.error()));
        const TreeSnapshot outsideBefore = TreeSnapshot::take(t.path("outside"));

        const std::optional<FsError> error = tryRemove(t.path("tree"), removal);

        QVERIFY2(!error, qPrintable(error ? error->describe() : QString()));
        QVERIFY2(!entryExists(t.path("tree")), "the tree is still there");
        const QString difference =
            outsideBefore.differenceFrom(TreeSnapshot::take(t.path("outside")));
        QVERIFY2(difference.isEmpty(), qPrintable(difference));
    }

    void undeletableEntryIsNamed_data()
    {
        QTest::addColumn<QByteArray>("removal");
        QTest::addColumn<QByteArray>("flagged");
        QTest::addColumn<int>("attribute");
        QTest::addColumn<QByteArray>("stuck");
        // An immutable file cannot be unlinked, so the flagged entry and the stuck one are the
        // same here. An append-only folder refuses to lose entries, so in the other rows the flag
        // sits on tree/sub but the unlink that fails is that of fixed.txt, and this is the path
        // the error must give.
        addRowsForEachRemoval("immutable file", QByteArray("tree/sub/fixed.txt"),
                              int(ImmutableGuard::Immutable), QByteArray("tree/sub/fixed.txt"));
        addRowsForEachRemoval("append-only folder", QByteArray("tree/sub"),
                              int(ImmutableGuard::AppendOnly), QByteArray("tree/sub/fixed.txt"));
    }

    void undeletableEntryIsNamed()
    {
        QFETCH(QByteArray, removal);
        QFETCH(QByteArray, flagged);
        QFETCH(int, attribute);
        QFETCH(QByteArray, stuck);
        TempTree home;
        ByteTree t(bytesOf(home.root()));
        t.file("tree/sub/fixed.txt", "fixed\n");
        QVERIFY2(t.ok(), qPrintable(t.error()));
        // Setting these attributes needs a privilege and a filesystem that has them; where that is
        // missing the test is skipped. The guard is declared after home and so ends before it,
        // which matters because a flagged entry resists clean-up.
        const ImmutableGuard fixed(t.path(flagged), ImmutableGuard::Attribute(attribute));
        if (!fixed.ok())
            QSKIP(qPrintable(fixed.error()));

        const std::optional<FsError> error = tryRemove(t.path("tree"), removal);

        QVERIFY2(error, "an undeletable entry was deleted");
        QCOMPARE(error->code(), int(FsError::PermissionDenied));
        QCOMPARE(error->path(), displayName(t.path(stuck)));
        QVERIFY2(entryExists(t.path(stuck)), "the undeletable entry is gone");
    }

    void mountInsideTreeIsNotEntered_data()
    {
        QTest::addColumn<QByteArray>("removal");
        QTest::addColumn<bool>("bindOutside");
        addRowsForEachRemoval("tmpfs mounted inside", false);
        // The bind mount covers what a tmpfs cannot: outside lies on the same filesystem as the
        // tree and has the same device number, so a comparison of st_dev alone would take tree/mnt
        // for an ordinary folder and empty it.
        addRowsForEachRemoval("outside folder bound inside", true);
    }

    void mountInsideTreeIsNotEntered()
    {
        QFETCH(QByteArray, removal);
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
        // Made after the mount, so that the file lands on the mounted filesystem; written earlier
        // it would be hidden under the mount. A bound folder already shows the precious.txt of
        // outside.
        ByteTree mounted(t.path("tree/mnt"));
        if (!bindOutside)
            mounted.file("precious.txt", "keep me\n");
        QVERIFY2(mounted.ok(), qPrintable(mounted.error()));

        const std::optional<FsError> error = tryRemove(t.path("tree"), removal);

        QVERIFY2(error, "the removal went through a mount point");
        QCOMPARE(error->code(), int(FsError::CrossDevice));
        QCOMPARE(error->path(), displayName(t.path("tree/mnt")));
        QVERIFY2(entryExists(t.path("tree/mnt/precious.txt")),
                 "a file of the mounted filesystem was removed");
    }

    void mountPointItselfIsRefused_data() { addRowForEachRemoval(); }

    void mountPointItselfIsRefused()
    {
        QFETCH(QByteArray, removal);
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

        const std::optional<FsError> error = tryRemove(t.path("mnt"), removal);

        QVERIFY2(error, "a mount point was emptied");
        // rmdir on a mount point would give EBUSY as well, but only after the content was gone, so
        // the file must still exist too. The record of the copied source lists that file, so the
        // record alone would not have spared it.
        QCOMPARE(error->sysErrno(), EBUSY);
        QVERIFY(entryExists(t.path("mnt/precious.txt")));
    }

    // Trees handed to the user nobody that nobody may not enter as they are: folders shut to
    // their owner at the top, and an empty folder 40 levels down that its owner may list but
    // not search (so its ".." cannot be opened).
    void foldersTheUserMayNotEnterAreOpenedUp_data()
    {
        QTest::addColumn<QByteArray>("removal");
        QTest::addColumn<QByteArray>("tree");
        addRowsForEachRemoval("read-only folders of the user", QByteArray("read-only"));
        addRowsForEachRemoval("deep folder without search right", QByteArray("deep unsearchable"));
    }

    void foldersTheUserMayNotEnterAreOpenedUp()
    {
        QFETCH(QByteArray, removal);
        QFETCH(QByteArray, tree);
        if (::geteuid() != 0)
            QSKIP("needs root to hand a tree to the user nobody");
        // Given the tree, owned by nobody
        TempTree home;
        ByteTree t(bytesOf(home.root()));
        if (tree == "read-only") {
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
        } else {
            const QString notMade = makeDeepUnsearchableTreeOfNobody(t, "tree");
            QVERIFY2(notMade.isEmpty(), qPrintable(notMade));
        }
        // What a copy made by root would have read.
        const CopiedEntries copied = recordOf(t.path("tree"));

        // When nobody removes the tree
        const ChildResult child = runInChild([&] {
            becomeNobody();
            const std::optional<FsError> error = tryRemove(t.path("tree"), removal, &copied);
            return error ? error->describe().toUtf8() : QByteArray("removed");
        });
        VERIFY_CHILD(child);

        QCOMPARE(child.output, QByteArray("removed"));
        QVERIFY2(!entryExists(t.path("tree")), "the tree is still there");
    }

    // One source of the copied removal: two documents at the top, one in a folder, one deeper,
    // and a file with two names. Each row does something at one moment of one entry's removal
    // (the probe's step and that entry's path below the top) and says what must be left below
    // the source's parent, how many entries the removal counts as staying, and the first.
    void copiedRemovalKeepsWhatChangesMeanwhile_data()
    {
        QTest::addColumn<int>("step");
        QTest::addColumn<QByteArray>("at");
        QTest::addColumn<QByteArray>("action");
        QTest::addColumn<QByteArrayList>("left");
        QTest::addColumn<int>("kept");
        QTest::addColumn<QByteArray>("firstKept");
        const int judged = int(RemovalState::Judged), aside = int(RemovalState::SetAside),
                  removed = int(RemovalState::Removed);
        QTest::newRow("nothing happens")
            << removed << QByteArray() << QByteArray() << QByteArrayList{} << 0 << QByteArray();
        QTest::newRow("a save between the judgement and setting the document aside")
            << judged << QByteArray("doc2") << QByteArray("save")
            << QByteArrayList{"src/", "src/doc2"} << 1 << QByteArray("src/doc2");
        QTest::newRow("a save while the document is set aside")
            << aside << QByteArray("doc2") << QByteArray("save")
            << QByteArrayList{"src/", "src/doc2"} << 1 << QByteArray("src");
        QTest::newRow("a save in a folder just removed")
            << removed << QByteArray("sub/deeper") << QByteArray("save sub/deeper/doc4")
            << QByteArrayList{"src/", "src/sub/", "src/sub/deeper/", "src/sub/deeper/doc4"} << 1
            << QByteArray("src/sub");
        QTest::newRow("a folder removed by someone else")
            << removed << QByteArray("doc1") << QByteArray("remove sub/deeper") << QByteArrayList{}
            << 0 << QByteArray();
        QTest::newRow("the whole source removed by someone else")
            << removed << QByteArray("doc1") << QByteArray("remove src") << QByteArrayList{} << 0
            << QByteArray();
        QTest::newRow("a folder put in place of one being emptied")
            << removed << QByteArray("sub/doc3") << QByteArray("replace sub")
            << QByteArrayList{"src/", "src/sub.old/", "src/sub/", "src/sub/new"} << 1
            << QByteArray("src/sub");
        // Removing a name moves the other's change time; ntfs-3g moves it again afterwards.
        QTest::newRow("the change time of a second name moves after the first goes")
            << removed << QByteArray("twin") << QByteArray("touch other name") << QByteArrayList{}
            << 0 << QByteArray();
        QTest::newRow("a third name added once the first went")
            << removed << QByteArray("twin") << QByteArray("link twin")
            << QByteArrayList{"src/", "src/sub/", "src/sub/twin", "src/twin3"} << 1
            << QByteArray("src/sub/twin");
    }

    void copiedRemovalKeepsWhatChangesMeanwhile()
    {
        QFETCH(int, step);
        QFETCH(QByteArray, at);
        QFETCH(QByteArray, action);
        QFETCH(QByteArrayList, left);
        QFETCH(int, kept);
        QFETCH(QByteArray, firstKept);
        TempTree home;
        ByteTree t(bytesOf(home.root()));
        t.file("src/doc1", "one");
        t.file("src/doc2", "two");
        t.file("src/sub/doc3", "three");
        t.file("src/sub/deeper/doc4", "four");
        t.file("src/twin", "shared");
        t.hardLink("src/sub/twin", "src/twin");
        QVERIFY2(t.ok(), qPrintable(t.error()));
        const CopiedEntries record = recordOf(t.path("src"));
        const QByteArray src = t.path("src");

        // The walk visits the top's files before it enters sub, so src/twin goes first.
        bool done = false;
        QMap<QByteArray, QList<RemovalState>> statesOf; // each entry's, in the order entered
        const auto act = [&](RemovalState now, const QByteArray& entry) {
            statesOf[entry].append(now);
            const QByteArray below = entry.mid(src.size() + 1);
            if (done || int(now) != step || below != at)
                return;
            done = true;
            if (action == "save") {
                QVERIFY(saveNewVersion(entry, "saved meanwhile"));
            } else if (action == "save sub/deeper/doc4") {
                QVERIFY(QDir().mkpath(QFile::decodeName(src + "/sub/deeper")));
                QVERIFY(saveNewVersion(src + "/sub/deeper/doc4", "saved meanwhile"));
            } else if (action == "remove sub/deeper") {
                QVERIFY(QDir(QFile::decodeName(src + "/sub/deeper")).removeRecursively());
            } else if (action == "remove src") {
                QVERIFY(QDir(QFile::decodeName(src)).removeRecursively());
            } else if (action == "replace sub") {
                QVERIFY(::rename((src + "/sub").constData(), (src + "/sub.old").constData()) == 0);
                QVERIFY(QDir().mkdir(QFile::decodeName(src + "/sub")));
                QVERIFY(saveNewVersion(src + "/sub/new", "not copied"));
            } else if (action == "touch other name") {
                const QByteArray other = src + "/sub/twin";
                struct stat st;
                QVERIFY(::lstat(other.constData(), &st) == 0);
                ::usleep(20000); // past the clock's grain, so that the change time surely moves
                QVERIFY(::chmod(other.constData(), st.st_mode & 07777) == 0);
            } else if (action == "link twin") {
                QVERIFY(::link((src + "/sub/twin").constData(), (src + "/twin3").constData()) == 0);
            }
        };

        // One thread, so that the entries go in the order of the listing: the top's files
        // first, then each folder.
        const CopiedRemovalResult result = removeCopied(t.root(), "src", record, act);

        QVERIFY2(!result.error, qPrintable(result.error ? result.error->describe() : QString()));
        QVERIFY2(at.isEmpty() || done, "the moment to act at never came");
        QCOMPARE(entriesBelow(t.root()), left);
        QCOMPARE(int(result.left.entries), kept);
        if (kept > 0 && !firstKept.endsWith('/'))
            QCOMPARE(result.left.firstPath(), t.path(firstKept));
        for (const QByteArray& entry : left)
            if (entry.endsWith("doc2") || entry.endsWith("doc4"))
                QCOMPARE(readBelow(t.root(), entry), QByteArray("saved meanwhile"));
        // Every entry went from state to state as the removal's transitions allow, to an end.
        for (auto it = statesOf.cbegin(); it != statesOf.cend(); ++it) {
            const QList<RemovalState>& states = it.value();
            for (qsizetype i = 1; i < states.size(); ++i)
                QVERIFY2(followsByATransition(states[i - 1], states[i]),
                         (it.key() + ": " + statesText(states)).constData());
            QVERIFY2(posix::removalEnded(states.last()),
                     (it.key() + ": " + statesText(states)).constData());
        }
    }

    // What must hold of every transition, whatever the removal finds, so that nothing is
    // removed that was not checked under its hidden name and nothing given back is lost.
    void removalTransitionsKeepWhatWasNotChecked()
    {
        for (const RemovalState state : allStates) {
            for (const RemovalFinding found : allFindings) {
                const RemovalTransition step = nextRemovalState(state, found);
                const QByteArray pair = QByteArray::number(int(state)) + " after finding " +
                                        QByteArray::number(int(found));
                // An end stays an end, and nothing more is done.
                if (posix::removalEnded(state)) {
                    QVERIFY2(step.next == state && step.action == RemovalAction::None,
                             pair.constData());
                    continue;
                }
                // Removed only by the unlink of what was set aside and found the same.
                if (step.action == RemovalAction::Remove)
                    QVERIFY2(state == RemovalState::Judged && found == RemovalFinding::Done &&
                                 step.next == RemovalState::SetAside,
                             pair.constData());
                if (step.next == RemovalState::Removed)
                    QVERIFY2(state == RemovalState::SetAside && found == RemovalFinding::Done,
                             pair.constData());
                // What is under the hidden name and is not removed is given its name back
                // first (or was taken away by someone else).
                if (state == RemovalState::SetAside && step.next != RemovalState::Removed &&
                    step.next != RemovalState::Gone)
                    QCOMPARE(step.action, RemovalAction::GiveBack);
                // What was given back, or failed to be, ends there: never set aside again or
                // removed.
                if (step.action == RemovalAction::GiveBack)
                    for (const RemovalFinding after : allFindings) {
                        const RemovalTransition then = nextRemovalState(step.next, after);
                        QVERIFY2(then.next == RemovalState::Stays ||
                                     then.next == RemovalState::Failed,
                                 pair.constData());
                        QVERIFY2(then.action != RemovalAction::Remove &&
                                     then.action != RemovalAction::SetAside,
                                 pair.constData());
                    }
                // A failure is always told, and only a failure.
                QCOMPARE(step.next == RemovalState::Failed, step.action == RemovalAction::Fail);
            }
        }
        // From the listing, every way ends within as many steps as there are states.
        QList<RemovalState> reach = {RemovalState::Listed};
        for (qsizetype steps = 0; !reach.isEmpty(); ++steps) {
            QVERIFY2(steps <= qsizetype(std::size(allStates)), "the transitions go round");
            QList<RemovalState> next;
            for (const RemovalState state : reach)
                if (!posix::removalEnded(state))
                    for (const RemovalFinding found : allFindings)
                        next.append(nextRemovalState(state, found).next);
            reach = next;
        }
    }

    // Everything below the top goes through the descriptor of the copy that was made, whatever
    // its name leads to by then; a folder put under the hidden name stays whole.
    void ownTreeCleanUpRemovesOnlyTheFolderItMade_data()
    {
        QTest::addColumn<bool>("swapped");
        QTest::newRow("the hidden name is still ours") << false;
        QTest::newRow("another folder renamed onto the hidden name") << true;
    }

    void ownTreeCleanUpRemovesOnlyTheFolderItMade()
    {
        QFETCH(bool, swapped);
        TempTree home;
        ByteTree t(bytesOf(home.root()));
        t.file("dst/.album.kumoneri-partial-abc123/a", "partial");
        t.file("dst/.album.kumoneri-partial-abc123/deep/b", "partial");
        t.file("theirs/precious", "keep me");
        QVERIFY2(t.ok(), qPrintable(t.error()));
        const QByteArray hidden = ".album.kumoneri-partial-abc123";
        const UniqueFd parent(::open(t.path("dst").constData(), O_PATH | O_DIRECTORY));
        // Must be opened before the swap below; opened after it, the descriptor would belong to
        // the other folder.
        const UniqueFd ours(::openat(parent.get(), hidden.constData(), O_RDONLY | O_DIRECTORY));
        QVERIFY(ours.valid());
        if (swapped) {
            QVERIFY(::renameat(parent.get(), hidden.constData(), parent.get(), "ours-moved") == 0);
            QVERIFY(::rename(t.path("theirs").constData(), t.path("dst/" + hidden).constData()) ==
                    0);
        }

        std::optional<FsError> error;
        try {
            removeOwnOpenTree(parent.get(), hidden, ours.get(), t.path("dst/" + hidden), 2);
        } catch (const FsError& e) {
            error = e;
        }

        // After the swap the content of ours is removed, which is why ours-moved is listed with
        // nothing below it. The emptied folder itself stays, since the hidden name no longer leads
        // to it, and NotFound reports this.
        if (swapped) {
            QVERIFY2(error && error->code() == FsError::NotFound,
                     qPrintable(error ? error->describe() : QStringLiteral("removed")));
            QCOMPARE(entriesBelow(t.path("dst")),
                     (QByteArrayList{hidden + "/", hidden + "/precious", "ours-moved/"}));
            QCOMPARE(readBelow(t.root(), "dst/" + hidden + "/precious"), QByteArray("keep me"));
        } else {
            QVERIFY2(!error, qPrintable(error ? error->describe() : QString()));
            QCOMPARE(entriesBelow(t.path("dst")), QByteArrayList{});
        }
    }

    void setAsideNameCarriesTheEntrysName_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<bool>("carried"); // else too long to be carried
        QTest::newRow("a plain name") << QByteArray("report.txt") << true;
        QTest::newRow("a name with dashes and a hidden start")
            << QByteArray(".a-b-.kumoneri-removing-c") << true;
        QTest::newRow("a name that is not UTF-8") << QByteArray("caf\xe9") << true;
        QTest::newRow("the longest name that fits") << QByteArray(223, 'n') << true;
        QTest::newRow("a name too long to carry") << QByteArray(224, 'n') << false;
    }

    void setAsideNameCarriesTheEntrysName()
    {
        QFETCH(QByteArray, name);
        QFETCH(bool, carried);
        // Given an entry set aside, as a removal does just before it removes it
        TempTree home;
        ByteTree t(bytesOf(home.root()));
        t.file("docs/" + name, "mine");
        QVERIFY2(t.ok(), qPrintable(t.error()));
        const UniqueFd docs(::open(t.path("docs").constData(), O_RDONLY | O_DIRECTORY));
        SetAside aside;
        QCOMPARE(aside.take(docs.get(), name).kind, SetAside::TakeResult::Taken);
        const QByteArray hidden = aside.hiddenName();

        // Then its hidden name is a valid name, is told for one of ours, and carries the
        // entry's name where it fits
        QVERIFY(hidden.size() <= 255);
        QCOMPARE(entriesBelow(t.path("docs")), QByteArrayList{hidden});
        QVERIFY(SetAside::isHiddenName(hidden));
        QCOMPARE(SetAside::originalName(hidden), carried ? name : QByteArray());

        // And a later run that adopts it gives it its name back
        SetAside later;
        later.adopt(hidden);
        const SetAside::GiveBackResult back = later.giveBack(docs.get(), name);
        QCOMPARE(back.error, 0);
        QCOMPARE(back.where, name);
        QCOMPARE(readBelow(t.root(), "docs/" + name), QByteArray("mine"));
    }

    // What SetAside says became of the entry, and that it is so on disk: its name free again
    // when gone, a save on its name left alone when it cannot go back, the system's refusal with
    // the entry where the result says.
    void setAsideTellsWhatBecameOfTheEntry_data()
    {
        QTest::addColumn<QByteArray>("happens");
        QTest::addColumn<int>("taken");
        QTest::addColumn<int>("takeError");
        QTest::addColumn<int>("givenBack"); // -1: not tried
        QTest::addColumn<int>("backError");
        QTest::addColumn<bool>("backUnderHiddenName");
        using Take = SetAside::TakeResult;
        using Back = SetAside::GiveBackResult;
        QTest::newRow("removed before it is set aside")
            << QByteArray("remove") << int(Take::Gone) << ENOENT << -1 << 0 << false;
        QTest::newRow("the folder refuses the rename aside")
            << QByteArray("fix folder") << int(Take::Refused) << EPERM << -1 << 0 << false;
        QTest::newRow("given back")
            << QByteArray() << int(Take::Taken) << 0 << int(Back::GivenBack) << 0 << false;
        QTest::newRow("a save on its name while it is aside")
            << QByteArray("save") << int(Take::Taken) << 0 << int(Back::KeptHidden) << 0 << true;
        QTest::newRow("the folder refuses the rename back")
            << QByteArray("fix folder later") << int(Take::Taken) << 0 << int(Back::Refused)
            << EPERM << true;
    }

    void setAsideTellsWhatBecameOfTheEntry()
    {
        QFETCH(QByteArray, happens);
        QFETCH(int, taken);
        QFETCH(int, takeError);
        QFETCH(int, givenBack);
        QFETCH(int, backError);
        QFETCH(bool, backUnderHiddenName);
        TempTree home;
        ByteTree t(bytesOf(home.root()));
        t.file("docs/report.txt", "mine");
        QVERIFY2(t.ok(), qPrintable(t.error()));
        const UniqueFd docs(::open(t.path("docs").constData(), O_RDONLY | O_DIRECTORY));
        QVERIFY(docs.valid());
        std::optional<ImmutableGuard> fixed;
        const auto fixFolder = [&] {
            fixed.emplace(t.path("docs"));
            return fixed->ok();
        };
        if (happens == "remove")
            QVERIFY(::unlink(t.path("docs/report.txt").constData()) == 0);
        if (happens == "fix folder" && !fixFolder())
            QSKIP(qPrintable(fixed->error()));

        SetAside aside;
        const SetAside::TakeResult take = aside.take(docs.get(), "report.txt");

        QCOMPARE(int(take.kind), taken);
        QCOMPARE(take.error, takeError);
        if (take.kind != SetAside::TakeResult::Taken) {
            QCOMPARE(entriesBelow(t.path("docs")),
                     happens == "remove" ? QByteArrayList{} : QByteArrayList{"report.txt"});
            return;
        }
        QCOMPARE(entriesBelow(t.path("docs")), QByteArrayList{aside.hiddenName()});
        if (happens == "save")
            QVERIFY(saveNewVersion(t.path("docs/report.txt"), "saved meanwhile"));
        if (happens == "fix folder later" && !fixFolder())
            QSKIP(qPrintable(fixed->error()));

        const SetAside::GiveBackResult back = aside.giveBack(docs.get(), "report.txt");

        QCOMPARE(int(back.kind), givenBack);
        QCOMPARE(back.error, backError);
        QCOMPARE(back.where, backUnderHiddenName ? aside.hiddenName() : QByteArray("report.txt"));
        QCOMPARE(readBelow(t.root(), "docs/" + back.where), QByteArray("mine"));
        if (happens == "save")
            QCOMPARE(readBelow(t.root(), "docs/report.txt"), QByteArray("saved meanwhile"));
    }

    void namesOnlyLookingSetAsideAreNotOurs_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::newRow("the older form") << QByteArray(".kumoneri-removing-0-laxifu");
        QTest::newRow("a made-up code") << QByteArray(".kumoneri-removing-abcdefabcdef-notes");
        QTest::newRow("a made-up code, no name") << QByteArray(".kumoneri-removing-abcdefabcdef");
        QTest::newRow("an empty carried name") << QByteArray(".kumoneri-removing-abcdefabcdef-");
        QTest::newRow("just the start") << QByteArray(".kumoneri-removing-");
    }

    void namesOnlyLookingSetAsideAreNotOurs()
    {
        QFETCH(QByteArray, name);
        QVERIFY(!SetAside::isHiddenName(name));
        QCOMPARE(SetAside::originalName(name), QByteArray());
    }
};

QTEST_GUILESS_MAIN(TreeDeleteTest)
#include "tst_tree_delete.moc"
