// A run that runs out of memory at one entry: the lines made before it stay, that entry's line
// gives the system's reason, the entries after it are done as usual, and nothing of the entry is
// lost or left half made. Memory is made to run out (std::bad_alloc) at each step that can need
// much of it: the measuring, the rename that moves, the publishing of a copy, the removal of a
// source moved across filesystems.
#include "FsError.h"
#include "RunFixture.h"
#include "SystemErrors.h"

#include "FakeRunWindow.h"
#include "TempTree.h"

#include <QDir>
#include <QTest>

#include <cerrno>
#include <new>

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

} // namespace

Q_DECLARE_METATYPE(Step)

class RunOutOfMemoryTest : public QObject
{
    Q_OBJECT

private slots:
    void earlierLinesStayAndTheEntrySaysWhy_data();
    void earlierLinesStayAndTheEntrySaysWhy();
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

QTEST_GUILESS_MAIN(RunOutOfMemoryTest)
#include "tst_run_out_of_memory.moc"
