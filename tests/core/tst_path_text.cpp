// How destination paths are trimmed and joined: the root stays the root, no doubled separators.
#include "PathText.h"

#include <QTest>

using namespace Qt::Literals::StringLiterals;

class PathTextTest : public QObject
{
    Q_OBJECT

private slots:
    void trimAndJoin_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("trimmed");
        QTest::addColumn<QString>("joined");
        QTest::addColumn<QString>("last");
        QTest::newRow("plain folder")
            << u"/home/a/dst"_s << u"/home/a/dst"_s << u"/home/a/dst/n"_s << u"dst"_s;
        QTest::newRow("one trailing separator dropped")
            << u"/home/a/dst/"_s << u"/home/a/dst"_s << u"/home/a/dst/n"_s << u"dst"_s;
        QTest::newRow("only one is dropped")
            << u"/home/a//"_s << u"/home/a/"_s << u"/home/a//n"_s << u""_s;
        QTest::newRow("root stays root") << u"/"_s << u"/"_s << u"/n"_s << u"/"_s;
    }
    void trimAndJoin()
    {
        QFETCH(QString, path);
        QFETCH(QString, trimmed);
        QFETCH(QString, joined);
        QFETCH(QString, last);
        QCOMPARE(PathText::withoutTrailingSeparator(path), trimmed);
        QCOMPARE(PathText::join(path, u"n"_s), joined);
        QCOMPARE(PathText::lastComponent(path), last);
    }
};

QTEST_APPLESS_MAIN(PathTextTest)
#include "tst_path_text.moc"
