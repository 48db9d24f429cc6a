// A run that runs out of memory at one entry: the lines made before it stay, that entry's line
// gives the system's reason, the entries after it are done as usual, and nothing of the entry is
// lost or left half made. Memory is made to run out (std::bad_alloc) at each step that can need
// much of it: the measuring, the rename that moves, the publishing of a copy, the removal of a
// source moved across filesystems. Then, for real: runs of their own with an allocator in front
// of the C library's that fails one request, the Nth of the run's, for N over the run's whole
// count; none may end the program, and after each no file is lost and every line is true.
#include "FsError.h"
#include "RunFixture.h"
#include "sys/SystemErrors.h"

#include "FakeRunWindow.h"
#include "TempTree.h"
#include "TestPaths.h"
#include "TimeOfDayText.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QProcess>
#include <QTest>

#include <cerrno>
#include <cstdio>
#include <dlfcn.h>
#include <new>
#include <optional>

using posix::systemMessage;

using namespace Qt::Literals::StringLiterals;

namespace {

using namespace RunFixture;

QStringList entriesOf(const QString& folder)
{
    QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                               QDir::NoDotAndDotDot);
    names.sort();
    return names;
}

enum class Step { Measure, Move, Publish, Removal };

// The failing allocator's switches, when it is loaded (see FailingMalloc.cpp).
using StartFailing = void (*)(long failing);
using StopFailing = long (*)();

const char innerVariable[] = "KUMONERI_TEST_OUT_OF_MEMORY_INNER";

// The sources of the runs with the failing allocator: three folders of two files each.
struct Album
{
    QString name;
    int bytes; // of its first file; the second, in a subfolder, has ten times as many
};
const Album albums[] = {{u"a"_s, 1}, {u"b"_s, 2}, {u"c"_s, 3}};

QByteArray contentOf(int bytes, char fill)
{
    return QByteArray(bytes, fill);
}

// The files of an album below its folder, with their contents.
QList<std::pair<QString, QByteArray>> filesOf(const Album& album)
{
    return {{u"/f"_s, contentOf(album.bytes, 'f')},
            {u"/sub/g"_s, contentOf(album.bytes * 10, 'g')}};
}

// Every file of the album is at `folder` with its content.
bool wholeAt(const QString& folder, const Album& album)
{
    for (const auto& [file, content] : filesOf(album))
        if (TempTree::read(folder + file) != content)
            return false;
    return true;
}

// Names below the folder, at any depth, that a run gives what it holds for a while.
QStringList hiddenNamesBelow(const QString& folder)
{
    QStringList found;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (path.contains(u".kumoneri-partial-"_s) || path.contains(u".kumoneri-removing-"_s))
            found << path;
    }
    return found;
}

// What the process with the failing allocator said of one run: the request it failed (0: none),
// how many the run made, and its report.
struct InnerRun
{
    long failing = 0;
    long allocations = 0;
    QString report;
};

// The failure points of a run of `count` requests: each of the first ones, where the run sets
// out, then a spread over the rest, the last included.
QList<long> failurePoints(long count)
{
    QList<long> points;
    for (long n = 1; n <= std::min(count, 16L); ++n)
        points << n;
    constexpr int spread = 48;
    for (int i = 1; i <= spread && count > 16; ++i) {
        const long n = 16 + (count - 16) * i / spread;
        if (n > points.last())
            points << n;
    }
    return points;
}
constexpr int mostFailurePoints = 16 + 48;

// Runs the running test function again in a process of its own with the failing allocator
// loaded. It runs into each of the given fixtures (sources' folder and destination) in turn:
// the first with nothing failing, to count the run's requests; then, for each failure point of
// that count, one run that fails that request. `ended`: the process ran to its end and exited
// with 0, so nothing terminated it.
QList<InnerRun> runsWithFailingAllocations(const QList<std::pair<QString, QString>>& fixtures,
                                           bool& ended, QByteArray& output)
{
    QStringList context;
    for (const auto& [sources, destination] : fixtures)
        context << sources << destination;
    QProcess inner;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(innerVariable), context.join(u'\n'));
    env.insert(u"QTEST_DISABLE_STACK_DUMP"_s, u"1"_s); // a crash is told by its exit alone
    env.insert(u"LD_PRELOAD"_s, QString::fromUtf8(KUMONERI_FAILING_MALLOC));
    inner.setProcessEnvironment(env);
    inner.setProcessChannelMode(QProcess::MergedChannels);
    inner.start(thisProgramPath(), {QString::fromUtf8(QTest::currentTestFunction()) + u":"_s +
                                    QString::fromUtf8(QTest::currentDataTag())});
    const bool finished = inner.waitForFinished(300000);
    if (!finished) {
        inner.kill();
        inner.waitForFinished(-1);
    }
    output = inner.readAll();
    ended = finished && inner.exitStatus() == QProcess::NormalExit && inner.exitCode() == 0;
    QList<InnerRun> runs;
    for (const QByteArray& line : output.split('\n')) {
        const QList<QByteArray> fields = line.split(':');
        if (fields.size() == 4 && fields.at(0) == "RUN")
            runs.append({fields.at(1).toLong(), fields.at(2).toLong(),
                         QString::fromUtf8(QByteArray::fromBase64(fields.at(3)))});
    }
    return runs;
}

} // namespace

Q_DECLARE_METATYPE(Step)

class RunOutOfMemoryTest : public QObject
{
    Q_OBJECT

private slots:
    void earlierLinesStayAndTheEntrySaysWhy_data();
    void earlierLinesStayAndTheEntrySaysWhy();
    void noFailedAllocationEndsTheProgram_data();
    void noFailedAllocationEndsTheProgram();
};

void RunOutOfMemoryTest::earlierLinesStayAndTheEntrySaysWhy_data()
{
    // "@" stands for the sources' folder, "#" for the destination; "!" for the system's text
    // for running out of memory. Sources a, b and c hold 1, 2 and 3 bytes; b meets the fault.
    QTest::addColumn<Step>("step");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("acrossFilesystems");
    QTest::addColumn<QString>("bLine");
    QTest::addColumn<bool>("bCopied"); // b stands whole in the destination afterwards

    QTest::newRow("measuring") << Step::Measure << u"移動"_s << false
                               << u"@/b 移動しない(容量を測れない: @/b: !)"_s << false;
    QTest::newRow("the rename of a move")
        << Step::Move << u"移動"_s << false << u"@/b (2byte) 移動できない(@/b: !)"_s << false;
    QTest::newRow("publishing a copy") << Step::Publish << u"コピー"_s << false
                                       << u"@/b (2byte) コピーできない(@/b: !)"_s << false;
    QTest::newRow("publishing a move across filesystems")
        << Step::Publish << u"移動"_s << true << u"@/b (2byte) 移動できない(@/b: !)"_s << false;
    QTest::newRow("removing the source of a move across filesystems")
        << Step::Removal << u"移動"_s << true
        << u"#/b (2byte)コピー済、移動元を削除できない(@/b: !。コピーは完全、移動元の残りは@/bにある)"_s
        << true;
}

void RunOutOfMemoryTest::earlierLinesStayAndTheEntrySaysWhy()
{
    QFETCH(Step, step);
    QFETCH(QString, mode);
    QFETCH(bool, acrossFilesystems);
    QFETCH(QString, bLine);
    QFETCH(bool, bCopied);
    const QString otherBase = acrossFilesystems ? otherFilesystemBase() : QString();
    if (acrossFilesystems)
        SKIP_WITHOUT_OTHER_FILESYSTEM(otherBase);

    TempTree sources;
    TempTree destinationTree(otherBase);
    sources.file(u"a/f"_s, 1);
    sources.file(u"b/f"_s, 2);
    sources.file(u"c/f"_s, 3);
    const QString b = sources.path(u"b"_s);
    const QString dst = destinationTree.root();
    const auto failAtB = [&](InjectingFileSystem& fs) {
        const auto ifB = [b](const QString& path) {
            if (path == b)
                throw std::bad_alloc();
        };
        switch (step) {
        case Step::Measure:
            fs.beforeGetFolder = ifB;
            break;
        case Step::Move:
            fs.beforeMove = [ifB](const QString& source, const QString&) { ifB(source); };
            break;
        case Step::Publish:
            fs.beforePublish = [b](const QString& name) {
                if (name == u"b"_s)
                    throw std::bad_alloc();
            };
            break;
        case Step::Removal:
            fs.beforeDelete = ifB;
            break;
        }
    };

    FakeRunWindow window;
    window.destination = dst;
    window.mode = mode;
    run(window, Module1::fromPaths({sources.path(u"a"_s), b, sources.path(u"c"_s)}), failAtB);

    const QString expectedB = QString(bLine)
                                  .replace(u"@"_s, sources.root())
                                  .replace(u"#"_s, dst)
                                  .replace(u"!"_s, systemMessage(ENOMEM));
    const QString done = mode + u"済\r\n"_s;
    QCOMPARE(window.sourceText,
             dst + u"/a (1byte)"_s + done + expectedB + u"\r\n"_s + dst + u"/c (3byte)"_s + done);
    QCOMPARE(window.windowTitle.count(u"停"_s), 1);
    // b is whole where the user left it, and in the destination only as a whole copy: no
    // hidden copy is left behind.
    QCOMPARE(TempTree::read(b + u"/f"_s).size(), 2);
    QStringList expectedEntries{u"a"_s, u"c"_s};
    if (bCopied)
        expectedEntries.insert(1, u"b"_s);
    QCOMPARE(entriesOf(dst), expectedEntries);
    if (bCopied)
        QCOMPARE(TempTree::read(dst + u"/b/f"_s).size(), 2);
}

void RunOutOfMemoryTest::noFailedAllocationEndsTheProgram_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("acrossFilesystems");
    QTest::newRow("move across filesystems") << u"移動"_s << true;
    QTest::newRow("move on one filesystem") << u"移動"_s << false;
    QTest::newRow("copy across filesystems") << u"コピー"_s << true;
}

void RunOutOfMemoryTest::noFailedAllocationEndsTheProgram()
{
    QFETCH(QString, mode);
    QFETCH(bool, acrossFilesystems);

    if (const QString context = qEnvironmentVariable(innerVariable); !context.isEmpty()) {
        // The runs themselves, in a process of their own with the failing allocator in front.
        const QStringList parts = context.split(u'\n');
        const auto start =
            reinterpret_cast<StartFailing>(dlsym(RTLD_DEFAULT, "failingMallocStart"));
        const auto stop = reinterpret_cast<StopFailing>(dlsym(RTLD_DEFAULT, "failingMallocStop"));
        QVERIFY2(start && stop, "the failing allocator is not loaded");
        // Qt builds its calendars at the first time text of a process and does not survive a
        // request failing there (a fault of Qt's own, which a run cannot catch): that first one
        // is made before any count.
        (void)timeOfDayText(QTime(9, 5, 7));
        QList<long> points{0};
        for (qsizetype at = 0; at < points.size() && 2 * at + 1 < parts.size(); ++at) {
            // Everything the test itself needs is made before the count starts.
            QStringList paths;
            for (const Album& album : albums)
                paths << parts.at(2 * at) + u'/' + album.name;
            const Module1 pending = Module1::fromPaths(paths);
            FakeRunWindow window;
            window.destination = parts.at(2 * at + 1);
            window.mode = mode;
            const TimeOfDaySource clock = clockOf({QTime(9, 5, 7), QTime(9, 6, 8)});
            const FileSystemFactory makeService = [] {
                return std::unique_ptr<FileSystemService>(
                    std::make_unique<posix::PosixFileSystem>());
            };
            start(points.at(at));
            OrganizeFolders(window, pending, makeService, clock);
            const long allocations = stop();
            if (at == 0)
                points << failurePoints(allocations);
            std::printf("RUN:%ld:%ld:%s\n", points.at(at), allocations,
                        window.sourceText.toUtf8().toBase64().constData());
            std::fflush(stdout);
        }
        return;
    }
#if defined(__SANITIZE_ADDRESS__)
    QSKIP("AddressSanitizer's allocator owns malloc here: no other can stand in front of it");
#endif
    const QString otherBase = acrossFilesystems ? otherFilesystemBase() : QString();
    if (acrossFilesystems)
        SKIP_WITHOUT_OTHER_FILESYSTEM(otherBase);
    const bool move = mode == u"移動"_s;
    const QString outOfMemoryText = systemMessage(ENOMEM);

    // Given three albums and a destination, made afresh for each run
    struct Fixture
    {
        TempTree sources;
        TempTree destination;
        explicit Fixture(const QString& base) : destination(base)
        {
            for (const Album& album : albums)
                for (const auto& [file, content] : filesOf(album))
                    sources.fileWithContent(album.name + file, content);
        }
    };
    const auto usualLine = [&](const Fixture& f, const Album& album) {
        const int size = album.bytes * 11;
        return f.destination.path(album.name) + u" ("_s + QString::number(size) + u"byte)"_s +
               mode + u"済"_s;
    };

    // When a run fails none of its requests, and then runs that fail one, the Nth, for N from
    // the first to the last of the count
    std::vector<std::unique_ptr<Fixture>> fixtures;
    QList<std::pair<QString, QString>> places;
    for (int i = 0; i < 1 + mostFailurePoints; ++i) {
        fixtures.push_back(std::make_unique<Fixture>(otherBase));
        places.append({fixtures.back()->sources.root(), fixtures.back()->destination.root()});
    }
    bool ended = false;
    QByteArray output;
    const QList<InnerRun> runs = runsWithFailingAllocations(places, ended, output);
    QVERIFY2(!runs.isEmpty() && runs.first().failing == 0, output.constData());
    const long count = runs.first().allocations;
    QVERIFY2(count > 100, qPrintable(u"only %1 requests counted"_s.arg(count)));
    const QList<long> points = failurePoints(count);
    if (!ended || runs.size() != 1 + points.size()) {
        // Then the program went on to its end, every time
        const long last = runs.size() < 1 + points.size() ? points.at(runs.size() - 1) : -1;
        QFAIL(qPrintable(u"ended at the run failing request %1 of %2: "_s.arg(last).arg(count) +
                         QString::fromUtf8(output.right(2000))));
    }

    int entriesWithTheReason = 0;
    for (qsizetype run = 0; run < runs.size(); ++run) {
        const Fixture& f = *fixtures.at(std::size_t(run));
        const InnerRun& result = runs.at(run);
        const QString at = u"request %1 of %2: "_s.arg(result.failing).arg(count);
        if (run == 0) {
            QString usual;
            for (const Album& album : albums)
                usual += usualLine(f, album) + u"\r\n"_s;
            QCOMPARE(result.report, usual);
        }

        // and after each no file is lost: each is whole in the source or in the copy
        for (const Album& album : albums) {
            for (const auto& [file, content] : filesOf(album)) {
                const bool kept = TempTree::read(f.sources.path(album.name) + file) == content;
                const bool copied =
                    TempTree::read(f.destination.path(album.name) + file) == content;
                QVERIFY2(kept || copied, qPrintable(at + u"lost "_s + album.name + file));
            }
        }
        // and nothing is left under a run's hidden names
        const QStringList hidden =
            hiddenNamesBelow(f.sources.root()) + hiddenNamesBelow(f.destination.root());
        QVERIFY2(hidden.isEmpty(), qPrintable(at + hidden.join(u", "_s)));

        // and every line is true: the usual one, or one line that names the entry and the
        // system's reason and says what became of it; or, when memory ran out outside any
        // entry, the lines so far and that reason, the entries after them untouched
        // (before the run could start, the message alone, as for a destination missing)
        const bool neverStarted = result.report == outOfMemoryText;
        QStringList lines =
            neverStarted ? QStringList{outOfMemoryText, QString()} : result.report.split(u"\r\n"_s);
        QVERIFY2(lines.size() >= 2 && lines.last().isEmpty(), qPrintable(at + result.report));
        lines.removeLast();
        int unusual = 0;
        bool runEnded = false;
        for (qsizetype i = 0; i < qsizetype(std::size(albums)); ++i) {
            const Album& album = albums[i];
            const QString source = f.sources.path(album.name);
            const QString target = f.destination.path(album.name);
            const bool sourceWhole = wholeAt(source, album);
            const bool copyWhole = wholeAt(target, album);
            const QString said = i < lines.size() ? lines.at(i) : QString();
            const QString why = at + said + u"\n"_s + result.report;
            if (runEnded || said == outOfMemoryText) {
                runEnded = true;
                QVERIFY2(sourceWhole && !exists(target), qPrintable(why));
                continue;
            }
            QVERIFY2(i < lines.size(), qPrintable(why));
            if (said == usualLine(f, album)) {
                QVERIFY2(copyWhole, qPrintable(why));
                QVERIFY2(move ? !exists(source) : sourceWhole, qPrintable(why));
                continue;
            }
            ++unusual;
            QVERIFY2(said.contains(outOfMemoryText), qPrintable(why));
            if (said.startsWith(target + u" ("_s) &&
                said.contains(u"コピー済、移動元を削除できない("_s)) {
                QVERIFY2(move && acrossFilesystems && copyWhole, qPrintable(why));
            } else {
                QVERIFY2(said.startsWith(source + u" "_s) &&
                             (said.contains(mode + u"できない("_s) ||
                              said.contains(mode + u"しない(容量を測れない: "_s)),
                         qPrintable(why));
                QVERIFY2(sourceWhole && !exists(target), qPrintable(why));
            }
        }
        QVERIFY2(unusual <= 1, qPrintable(at + result.report));
        // (memory that ran out after the last entry: its line closes the report)
        const qsizetype entryLines = qsizetype(std::size(albums));
        QVERIFY2(runEnded || lines.size() == entryLines ||
                     (lines.size() == entryLines + 1 && lines.last() == outOfMemoryText),
                 qPrintable(at + result.report));
        entriesWithTheReason += unusual;
    }
    // (many a failed request is one the program answers without a loss of its own: a cache, a
    // retry; but some must have reached an entry)
    QVERIFY(entriesWithTheReason > 0);
    qInfo("%d runs of %ld requests, each failing one; %d entries said why", int(runs.size() - 1),
          count, entriesWithTheReason);
}

QTEST_GUILESS_MAIN(RunOutOfMemoryTest)
#include "tst_run_out_of_memory.moc"
