// Long runs: a run stopped by the user at each step of a move to another filesystem (a private
// tmpfs): while an entry is measured, inside a large file of its copy, during the check and the
// sync of the copy, as the copy gets its name, during the removal of the copied source, and
// between entries. Nothing is lost, nothing partial stays in the destination, entries not started
// are left as they were, and the report holds the lines of the finished entries followed by
// "実行中止", with the end stamp in the title.
// And the bytes of one large file move while it is copied, whichever thread copies it.
#include "RunFixture.h"

#include "MountNamespace.h"
#include "TempTree.h"
#include "TreeSnapshot.h"
#include "copy/TreeCopyData.h"

#include <QCoreApplication>
#include <QDir>
#include <QTest>

#include <optional>
#include <stop_token>

using posix::copyPieceBytes;

using namespace Qt::Literals::StringLiterals;
using namespace RunFixture;

namespace {

// The step of the run at which the user asks it to stop.
enum class StopAt { Nowhere, SecondMeasure, InsideLargeFile, Check, Sync, Rename, Removal };

// The window as the run sees it, with the user's stop request.
class StoppableWindow : public FakeRunWindow
{
public:
    std::stop_source stop;
    // Asks for the stop once the copy has written this many bytes of an entry (0: never).
    std::uint64_t stopAfterBytes = 0;

    std::stop_token stopToken() const override { return stop.get_token(); }
    void setEntryProgress(std::uint64_t done, std::uint64_t total) override
    {
        FakeRunWindow::setEntryProgress(done, total);
        if (stopAfterBytes > 0 && done >= stopAfterBytes && done < total)
            stop.request_stop();
    }
};

// The real service, with a hook inside the sync of every copy made aside.
class SyncHookedFileSystem : public InjectingFileSystem
{
public:
    std::function<void()> duringSync;

    std::unique_ptr<StagedCopy> CopyFolderAside(const FolderAnchor& source,
                                                const FolderAnchor& destination,
                                                bool forMove) override
    {
        auto copy = InjectingFileSystem::CopyFolderAside(source, destination, forMove);
        return std::make_unique<HookedSync>(std::move(copy), duringSync);
    }

private:
    struct HookedSync : StagedCopy
    {
        HookedSync(std::unique_ptr<StagedCopy> copy, std::function<void()> hook)
            : inner(std::move(copy)), duringSync(std::move(hook))
        {
        }
        const TreeStats& copied() const override { return inner->copied(); }
        const CopyShortfall& shortfall() const override { return inner->shortfall(); }
        TreeStats measure() override { return inner->measure(); }
        void checkWhole() override { inner->checkWhole(); }
        void makeDurable() override
        {
            if (duringSync)
                duringSync();
            inner->makeDurable();
        }
        void publish(const QString& name) override { inner->publish(name); }
        bool published() const override { return inner->published(); }
        SourceLeftovers removeSource(const FolderAnchor& source) override
        {
            return inner->removeSource(source);
        }
        std::unique_ptr<StagedCopy> inner;
        std::function<void()> duringSync;
    };
};

TreeSnapshot snapshotOf(const QString& path)
{
    return TreeSnapshot::take(QFile::encodeName(path));
}

} // namespace

class RunStopTest : public QObject
{
    Q_OBJECT

private slots:
    void stopLeavesEveryEntryWholeOrDone_data();
    void stopLeavesEveryEntryWholeOrDone();
    void stopInACopyOnOneFilesystemLeavesNoCopy();
    void bytesMoveInsideOneLargeFile_data();
    void bytesMoveInsideOneLargeFile();
};

void RunStopTest::stopLeavesEveryEntryWholeOrDone_data()
{
    QTest::addColumn<StopAt>("stopAt");
    // How many of the three entries were finished (moved) before the run ended.
    QTest::addColumn<int>("finished");

    QTest::newRow("not stopped") << StopAt::Nowhere << 3;
    QTest::newRow("while the second entry is measured") << StopAt::SecondMeasure << 1;
    QTest::newRow("inside a large file of the first copy") << StopAt::InsideLargeFile << 0;
    QTest::newRow("during the check of the first copy") << StopAt::Check << 0;
    QTest::newRow("during the sync of the first copy") << StopAt::Sync << 0;
    // From the rename on the entry is finished: its removal and its line included.
    QTest::newRow("as the first copy gets its name") << StopAt::Rename << 1;
    QTest::newRow("during the removal of the first source") << StopAt::Removal << 1;
}

void RunStopTest::stopLeavesEveryEntryWholeOrDone()
{
    QFETCH(StopAt, stopAt);
    QFETCH(int, finished);

    TempTree destinationFolder;
    const ScopedMount other =
        ScopedMount::tmpfs(QFile::encodeName(destinationFolder.root()), "size=256m");
    if (!other.ok())
        QSKIP(qPrintable(u"no tmpfs of its own for the destination: "_s + other.error()));
    // Given three sources, the first with a file of several copy pieces
    TempTree tree;
    const std::uint64_t large = std::uint64_t(40) << 20;
    tree.file(u"src/one/large"_s, large);
    tree.file(u"src/one/deep/small"_s, 100);
    tree.file(u"src/two/a"_s, 10);
    tree.file(u"src/three/b"_s, 20);
    const QStringList sources = {tree.path(u"src/one"_s), tree.path(u"src/two"_s),
                                 tree.path(u"src/three"_s)};
    std::vector<TreeSnapshot> before;
    for (const QString& source : sources)
        before.push_back(snapshotOf(source));
    const QString dst = destinationFolder.root();

    StoppableWindow window;
    window.destination = dst;
    window.size = u"1G"_s;
    window.mode = u"移動"_s;
    if (stopAt == StopAt::InsideLargeFile)
        window.stopAfterBytes = std::uint64_t(8) << 20;

    // When the run is stopped at that step
    const auto stopNow = [&] { window.stop.request_stop(); };
    OrganizeFolders(
        window, Module1::fromPaths(sources),
        [&] {
            auto fs = std::make_unique<SyncHookedFileSystem>();
            if (stopAt == StopAt::SecondMeasure)
                fs->beforeGetFolder = [&, measured = 0](const QString&) mutable {
                    if (++measured == 2)
                        stopNow();
                };
            if (stopAt == StopAt::Check)
                fs->beforeCheck = [&](const QString&) { stopNow(); };
            if (stopAt == StopAt::Sync)
                fs->duringSync = stopNow;
            if (stopAt == StopAt::Rename)
                fs->beforePublish = [&](const QString&) { stopNow(); };
            if (stopAt == StopAt::Removal)
                fs->beforeDelete = [&](const QString&) { stopNow(); };
            return std::unique_ptr<FileSystemService>(std::move(fs));
        },
        clockOf({QTime(9, 5, 7), QTime(9, 6, 8)}));

    // Then the finished entries are in the destination and gone from the source, each with its
    // line; the others are whole where they were, and nothing else is in the destination
    QString report;
    QStringList inDestination;
    for (int i = 0; i < sources.size(); ++i) {
        const QString name = QFileInfo(sources[i]).fileName();
        if (i < finished) {
            QVERIFY2(!exists(sources[i]), qPrintable(sources[i]));
            const QString moved = dst + u'/' + name;
            QCOMPARE(snapshotOf(moved).differenceFrom(before[std::size_t(i)]), QString());
            report += moved + u" (%1byte)移動済\r\n"_s.arg(before[std::size_t(i)].stats().bytes);
            inDestination.append(name);
        } else {
            QCOMPARE(snapshotOf(sources[i]).differenceFrom(before[std::size_t(i)]), QString());
        }
    }
    if (stopAt != StopAt::Nowhere)
        report += u"実行中止\r\n"_s;
    QCOMPARE(window.sourceText, report);
    std::sort(inDestination.begin(), inDestination.end());
    QCOMPARE(namesIn(dst), inDestination);
    QCOMPARE(window.windowTitle, u"Kumoneri0.2.4...始"_s + timeOfDayText(QTime(9, 5, 7)) + u"停"_s +
                                     timeOfDayText(QTime(9, 6, 8)));
    QVERIFY(!window.progressVisible);
    if (stopAt == StopAt::InsideLargeFile) {
        // The stop came inside the large file, not after it.
        QVERIFY(!window.entryProgress.isEmpty());
        QVERIFY(window.entryProgress.last().first < large);
    }
}

void RunStopTest::stopInACopyOnOneFilesystemLeavesNoCopy()
{
    // Given a copy on one filesystem, stopped inside its large file
    TempTree tree;
    tree.file(u"src/one/large"_s, std::uint64_t(24) << 20);
    const QString source = tree.path(u"src/one"_s);
    const TreeSnapshot before = snapshotOf(source);
    const QString dst = tree.dir(u"dst"_s);
    StoppableWindow window;
    window.destination = dst;
    window.size = u"1G"_s;
    window.mode = u"コピー"_s;
    window.stopAfterBytes = std::uint64_t(8) << 20;
    run(window, Module1::fromPaths({source}));

    // Then the destination holds nothing and the source is as it was
    QCOMPARE(window.sourceText, u"実行中止\r\n"_s);
    QCOMPARE(namesIn(dst), QStringList());
    QCOMPARE(snapshotOf(source).differenceFrom(before), QString());
}

void RunStopTest::bytesMoveInsideOneLargeFile_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("otherFilesystem");
    QTest::newRow("copy on one filesystem") << u"コピー"_s << false;
    QTest::newRow("move to another filesystem") << u"移動"_s << true;
}

void RunStopTest::bytesMoveInsideOneLargeFile()
{
    QFETCH(QString, mode);
    QFETCH(bool, otherFilesystem);
    TempTree destinationFolder;
    std::optional<ScopedMount> other;
    if (otherFilesystem) {
        other.emplace(ScopedMount::tmpfs(QFile::encodeName(destinationFolder.root()), "size=128m"));
        if (!other->ok())
            QSKIP(qPrintable(u"no tmpfs of its own for the destination: "_s + other->error()));
    }
    // Given one large file deep in a tree of small ones, so that a helper thread may copy it
    TempTree tree;
    const std::uint64_t large = std::uint64_t(48) << 20;
    for (int i = 0; i < 8; ++i)
        tree.file(u"src/one/small%1/f"_s.arg(i), 1000);
    tree.file(u"src/one/small3/deep/large"_s, large);
    const std::uint64_t total = large + 8 * 1000;
    FakeRunWindow window;
    window.destination = destinationFolder.root();
    window.size = u"1G"_s;
    window.mode = mode;
    run(window, Module1::fromPaths({tree.path(u"src/one"_s)}));
    QVERIFY2(window.sourceText.endsWith(u"済\r\n"_s), qPrintable(window.sourceText));

    // Then the entry's bytes were told many times on the way, growing, before the end
    QList<std::uint64_t> insideTheFile;
    std::uint64_t last = 0;
    for (const auto& [done, of] : window.entryProgress) {
        QCOMPARE(of, total);
        QVERIFY(done >= last);
        last = done;
        if (done > 8 * 1000 && done < total)
            insideTheFile.append(done);
    }
    QCOMPARE(last, total);
    // At least one report for each piece of the file but its last.
    QVERIFY2(insideTheFile.size() >= int(large / copyPieceBytes) - 1,
             qPrintable(QString::number(insideTheFile.size())));
}

int main(int argc, char** argv)
{
    // Private mounts must be set up while the process has one thread.
    enterPrivateMountNamespace();
    QCoreApplication app(argc, argv);
    RunStopTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_long_runs.moc"
