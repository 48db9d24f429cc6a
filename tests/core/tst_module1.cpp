// The pending source list's own layout: index 0 empty, the dropped paths from index 1 in drop
// order, the count beside them, and the plain list in drop order that everyone else sees.
#include "Module1.h"

#include <QTest>

using namespace Qt::Literals::StringLiterals;

class Module1Test : public QObject
{
    Q_OBJECT

private slots:
    void dropOrderInIndexOneOnward_data();
    void dropOrderInIndexOneOnward();
    void beforeAnyDropThereIsNothing();
    void anIndexTheArrayLacksIsAnEmptyPath();
};

void Module1Test::dropOrderInIndexOneOnward_data()
{
    QTest::addColumn<QStringList>("dropped");
    QTest::newRow("one folder") << QStringList{u"/a"_s};
    QTest::newRow("folders and files, kept as dropped")
        << QStringList{u"/src/b"_s, u"/src/memo.txt"_s, u"/src/a/"_s, u"/"_s};
    QTest::newRow("the same path twice") << QStringList{u"/a"_s, u"/a"_s};
    QTest::newRow("an empty drop") << QStringList{};
}

void Module1Test::dropOrderInIndexOneOnward()
{
    QFETCH(QStringList, dropped);

    const Module1 pending = Module1::fromPaths(dropped);

    QCOMPARE(pending.lngSrcCount, dropped.size());
    QCOMPARE(pending.arySrcFolders.size(), dropped.size() + 1);
    QVERIFY2(pending.arySrcFolders.at(0).isEmpty(), "index 0 stays empty");
    for (qsizetype i = 0; i < dropped.size(); ++i)
        QCOMPARE(pending.arySrcFolders.at(i + 1), dropped.at(i));
    QCOMPARE(pending.paths(), dropped);
}

void Module1Test::beforeAnyDropThereIsNothing()
{
    const Module1 pending;
    QCOMPARE(pending.lngSrcCount, 0);
    QVERIFY(pending.arySrcFolders.isEmpty());
    QVERIFY(pending.paths().isEmpty());
}

void Module1Test::anIndexTheArrayLacksIsAnEmptyPath()
{
    // A count beyond the array (never made by fromPaths) still gives one path per count, so the
    // run reports each of them rather than skipping one silently.
    Module1 pending;
    pending.lngSrcCount = 3;
    pending.arySrcFolders = {QString(), u"/a"_s};
    QCOMPARE(pending.paths(), (QStringList{u"/a"_s, QString(), QString()}));
}

QTEST_APPLESS_MAIN(Module1Test)
#include "tst_module1.moc"
