// The free-name search of one destination on a real folder tree: which candidate is first free
// (taken names, gaps, files that take no name, name_999 then name_1000), that a row of folders
// of one name is found in one pass and not by testing every taken name again, and that a name
// the run frees is offered again.
#include "FreeNames.h"
#include "PathText.h"
#include "service/PosixFileSystem.h"

#include "TempTree.h"

#include <QDir>
#include <QTest>

using posix::PosixFileSystem;

using namespace Qt::StringLiterals;

namespace {

// The search over a real destination folder, counting how often it looks at the disk.
struct CountingDestination
{
    explicit CountingDestination(QString folder) : path(std::move(folder)) {}

    FreeNames names()
    {
        return FreeNames([this](const QString& candidate) {
            ++lookups;
            return fs.FolderExists(PathText::join(path, candidate));
        });
    }
    bool claim(const QString& name) { return QDir().mkdir(PathText::join(path, name)); }

    QString path;
    PosixFileSystem fs;
    int lookups = 0;
};

} // namespace

class FreeNamesTest : public QObject
{
    Q_OBJECT

private slots:
    void firstFreeCandidate_data();
    void firstFreeCandidate();
    void rowOfOneNameIsFoundInOnePass();
    void rowCrossesNineHundredNinetyNine();
    void nameTakenWhileClaimingIsSkipped();
    void nameTheRunFreesIsOfferedAgain_data();
    void nameTheRunFreesIsOfferedAgain();
};

void FreeNamesTest::firstFreeCandidate_data()
{
    QTest::addColumn<QStringList>("folders");
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<int>("counter");

    QStringList upTo999{u"photos"_s};
    for (int n = 0; n <= 999; ++n)
        upTo999 << u"photos_%1"_s.arg(n, 3, 10, QLatin1Char('0'));

    QTest::newRow("own name free") << QStringList{} << QStringList{} << u"photos"_s << 0;
    QTest::newRow("own name taken")
        << QStringList{u"photos"_s} << QStringList{} << u"photos_000"_s << 1;
    QTest::newRow("three taken") << QStringList{u"photos"_s, u"photos_000"_s, u"photos_001"_s}
                                 << QStringList{} << u"photos_002"_s << 3;
    QTest::newRow("gap before a taken one")
        << QStringList{u"photos"_s, u"photos_001"_s} << QStringList{} << u"photos_000"_s << 1;
    QTest::newRow("a file takes no name")
        << QStringList{} << QStringList{u"photos"_s} << u"photos"_s << 0;
    QTest::newRow("other names do not count")
        << QStringList{u"photo"_s, u"photos_"_s, u"photos_0000"_s, u"photos_00"_s} << QStringList{}
        << u"photos"_s << 0;
    QTest::newRow("name_1000 follows name_999")
        << upTo999 << QStringList{} << u"photos_1000"_s << 1001;
}

void FreeNamesTest::firstFreeCandidate()
{
    QFETCH(QStringList, folders);
    QFETCH(QStringList, files);
    QFETCH(QString, expected);
    QFETCH(int, counter);
    TempTree tree;
    CountingDestination destination(tree.dir(u"dst"_s));
    for (const QString& name : folders)
        tree.dir(u"dst/"_s + name);
    for (const QString& name : files)
        tree.file(u"dst/"_s + name, 1);

    FreeNames names = destination.names();
    int got = 0;
    QCOMPARE(names.firstFree(u"photos"_s, got), expected);
    QCOMPARE(got, counter);
    QCOMPARE(FreeNames::candidate(u"photos"_s, got), expected);
}

void FreeNamesTest::rowOfOneNameIsFoundInOnePass()
{
    // Given a destination that already holds same, same_000 and same_002 (a gap at same_001)
    TempTree tree;
    CountingDestination destination(tree.dir(u"dst"_s));
    for (const QString& name : {u"same"_s, u"same_000"_s, u"same_002"_s})
        QVERIFY(destination.claim(name));
    FreeNames names = destination.names();

    // When 300 folders of that name are given names one after another, each claimed at once
    QStringList chosen;
    for (int i = 0; i < 300; ++i) {
        int counter = 0;
        const QString name = names.firstFree(u"same"_s, counter);
        QVERIFY(destination.claim(name));
        names.markTaken(u"same"_s, counter);
        chosen << name;
    }

    // Then the gap is filled first and the rest follow in order, each taken name looked at
    // about once rather than once per later folder
    QCOMPARE(chosen.first(), u"same_001"_s);
    QCOMPARE(chosen.at(1), u"same_003"_s);
    QCOMPARE(chosen.last(), u"same_301"_s);
    QCOMPARE(chosen.removeDuplicates(), qsizetype(0));
    QVERIFY2(destination.lookups <= 2 * 303, qPrintable(QString::number(destination.lookups)));
}

void FreeNamesTest::rowCrossesNineHundredNinetyNine()
{
    TempTree tree;
    CountingDestination destination(tree.dir(u"dst"_s));
    FreeNames names = destination.names();
    QString last;
    for (int i = 0; i < 1002; ++i) {
        int counter = 0;
        last = names.firstFree(u"a"_s, counter);
        QCOMPARE(counter, i);
        QVERIFY(destination.claim(last));
        names.markTaken(u"a"_s, counter);
    }
    QCOMPARE(last, u"a_1000"_s);
    QVERIFY(QDir(destination.path).exists(u"a_999"_s));
    QVERIFY2(destination.lookups <= 2 * 1002, qPrintable(QString::number(destination.lookups)));
}

void FreeNamesTest::nameTakenWhileClaimingIsSkipped()
{
    // The search found photos free, but another program took it before the claim
    TempTree tree;
    CountingDestination destination(tree.dir(u"dst"_s));
    FreeNames names = destination.names();
    int counter = 0;
    QCOMPARE(names.firstFree(u"photos"_s, counter), u"photos"_s);
    QVERIFY(destination.claim(u"photos"_s));
    names.markTaken(u"photos"_s, counter++);
    QCOMPARE(names.firstFree(u"photos"_s, counter), u"photos_000"_s);
    QCOMPARE(counter, 1);
    // A later search for the name starts behind it too
    int next = 0;
    QCOMPARE(names.firstFree(u"photos"_s, next), u"photos_000"_s);
}

void FreeNamesTest::nameTheRunFreesIsOfferedAgain_data()
{
    QTest::addColumn<QString>("leaving");
    QTest::addColumn<QString>("expected");
    QTest::newRow("the own name") << u"x"_s << u"x"_s;
    QTest::newRow("a numbered name") << u"x_001"_s << u"x_001"_s;
    QTest::newRow("past nine hundred ninety-nine") << u"x_1000"_s << u"x_1000"_s;
}

void FreeNamesTest::nameTheRunFreesIsOfferedAgain()
{
    QFETCH(QString, leaving);
    QFETCH(QString, expected);
    // Given x and x_000 to x_1000 taken, and a search that walked past all of them
    TempTree tree;
    CountingDestination destination(tree.dir(u"dst"_s));
    QVERIFY(destination.claim(u"x"_s));
    for (int n = 0; n <= 1000; ++n)
        QVERIFY(destination.claim(u"x_%1"_s.arg(n, 3, 10, QLatin1Char('0'))));
    FreeNames names = destination.names();
    int counter = 0;
    QCOMPARE(names.firstFree(u"x"_s, counter), u"x_1001"_s);

    // When the run moves one of them out of the destination
    QVERIFY(QDir(destination.path).rename(leaving, tree.path(u"away"_s)));
    names.mayHaveLeft(leaving);

    // Then that name is the first free one again
    counter = 0;
    QCOMPARE(names.firstFree(u"x"_s, counter), expected);

    // And a name that is still there changes nothing
    names.mayHaveLeft(u"x_000"_s);
    counter = 0;
    QCOMPARE(names.firstFree(u"x"_s, counter), expected);
}

QTEST_GUILESS_MAIN(FreeNamesTest)
#include "tst_free_names.moc"
