// Pending paths and destinations that do not name a folder plainly, run on a real tree: a NUL
// (which the system reads as the end of the path) and "." or ".." components (which reach a
// folder by way of another, so that their text is no name for it). Each is refused as no folder,
// and nothing is moved, copied or made under a name taken from it.
#include "RunFixture.h"

#include "FakeRunWindow.h"
#include "TempTree.h"

#include <QDir>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

namespace {

using namespace RunFixture;

const QChar nul(u'\0');

// Every entry of a folder, hidden ones included, sorted.
QStringList entriesOf(const QString& folder)
{
    QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                               QDir::NoDotAndDotDot);
    names.sort();
    return names;
}

QString rooted(QString text, const TempTree& tree)
{
    return text.replace(u"@"_s, tree.root());
}

} // namespace

class OddPathsInARunTest : public QObject
{
    Q_OBJECT

private slots:
    void pathsThatNameNoFolderPlainlyAreRefused_data();
    void pathsThatNameNoFolderPlainlyAreRefused();
};

void OddPathsInARunTest::pathsThatNameNoFolderPlainlyAreRefused_data()
{
    // "@" is the tree's root: @/src/photos (one file of 100 bytes) and @/dst, which already
    // holds a folder "photos".
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("destination");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("report");
    QTest::addColumn<QStringList>("destinationAfter");

    const QString dst = u"@/dst"_s;
    const QStringList untouched{u"photos"_s};
    const QString photos = u"@/src/photos"_s;
    const QString missing = u"移動先フォルダが存在しません"_s;
    for (const QString& mode : {u"移動"_s, u"コピー"_s}) {
        const auto row = [&](const char* what) -> QTestData& {
            return QTest::addRow("%s, %s", what, mode == u"移動"_s ? "move" : "copy");
        };
        row("plain source, for comparison")
            << photos << dst << mode << u"@/dst/photos_000 (100byte) Rename後"_s + mode + u"\r\n"_s
            << QStringList{u"photos"_s, u"photos_000"_s};
        row("plain source with two trailing separators")
            << photos + u"//"_s << dst << mode
            << u"@/dst/photos_000 (100byte) Rename後"_s + mode + u"\r\n"_s
            << QStringList{u"photos"_s, u"photos_000"_s};
        row("NUL after a name the destination holds")
            << photos + nul << dst << mode << u"@/src/photos\uFFFDはフォルダではありません\r\n"_s
            << untouched;
        row("NUL inside the name")
            << u"@/src/pho"_s + nul + u"tos"_s << dst << mode
            << u"@/src/pho\uFFFDtosはフォルダではありません\r\n"_s << untouched;
        row("source ending in /..")
            << photos + u"/.."_s << dst << mode << u"@/src/photos/..はフォルダではありません\r\n"_s
            << untouched;
        row("source ending in /.") << photos + u"/."_s << dst << mode
                                   << u"@/src/photos/.はフォルダではありません\r\n"_s << untouched;
        row("source with .. on the way")
            << u"@/src/photos/../photos"_s << dst << mode
            << u"@/src/photos/../photosはフォルダではありません\r\n"_s << untouched;
        row("destination ending in /..")
            << photos << dst + u"/.."_s << mode << missing << untouched;
        row("destination ending in /.") << photos << dst + u"/."_s << mode << missing << untouched;
        row("destination with a NUL") << photos << dst + nul << mode << missing << untouched;
    }
}

void OddPathsInARunTest::pathsThatNameNoFolderPlainlyAreRefused()
{
    QFETCH(QString, source);
    QFETCH(QString, destination);
    QFETCH(QString, mode);
    QFETCH(QString, report);
    QFETCH(QStringList, destinationAfter);

    TempTree tree;
    tree.file(u"src/photos/f"_s, 100);
    tree.file(u"dst/photos/old"_s, 1);
    const QStringList sourceBefore = entriesOf(tree.path(u"src"_s));

    FakeRunWindow window;
    window.destination = rooted(destination, tree);
    window.mode = mode;
    run(window, Module1::fromPaths({rooted(source, tree)}));

    QCOMPARE(window.sourceText, rooted(report, tree));
    QCOMPARE(entriesOf(tree.path(u"dst"_s)), destinationAfter);
    QCOMPARE(entriesOf(tree.path(u"dst/photos"_s)), QStringList{u"old"_s});
    QCOMPARE(entriesOf(tree.root()), (QStringList{u"dst"_s, u"src"_s}));
    const bool moved = destinationAfter.size() > 1 && mode == u"移動"_s;
    QCOMPARE(entriesOf(tree.path(u"src"_s)), moved ? QStringList{} : sourceBefore);
    if (!moved)
        QCOMPARE(TempTree::read(tree.path(u"src/photos/f"_s)).size(), 100);
}

QTEST_GUILESS_MAIN(OddPathsInARunTest)
#include "tst_odd_paths_in_a_run.moc"
