// How destination paths are trimmed and joined: the root stays the root, no doubled separators;
// and which paths name a folder plainly, by its own name.
#include "PathText.h"

#include <QTest>

using namespace Qt::Literals::StringLiterals;

// Table-driven checks of string handling for paths; no file system is touched. Qt Test runs each
// _data slot before its namesake and then calls the namesake once per row, so the names and types
// in QFETCH must match the addColumn calls.
class PathTextTest : public QObject
{
    Q_OBJECT

private slots:
    void trimAndJoin_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("trimmed");
        QTest::addColumn<QString>("joined");
        QTest::newRow("plain folder") << u"/home/a/dst"_s << u"/home/a/dst"_s << u"/home/a/dst/n"_s;
        QTest::newRow("one trailing separator dropped")
            << u"/home/a/dst/"_s << u"/home/a/dst"_s << u"/home/a/dst/n"_s;
        // The trimmed text still ends in a separator, and joining adds one more before the name:
        // "/home/a/" gives "/home/a//n".
        QTest::newRow("only one is dropped") << u"/home/a//"_s << u"/home/a/"_s << u"/home/a//n"_s;
        // Dropping this separator would leave an empty path, and adding another would give "//n".
        QTest::newRow("root stays root") << u"/"_s << u"/"_s << u"/n"_s;
    }
    void trimAndJoin()
    {
        QFETCH(QString, path);
        QFETCH(QString, trimmed);
        QFETCH(QString, joined);
        QCOMPARE(PathText::withoutTrailingSeparator(path), trimmed);
        // Join receives the untrimmed path, so it has to handle a trailing separator itself.
        QCOMPARE(PathText::join(path, u"n"_s), joined);
    }

    void plainPaths_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("plain");
        QTest::newRow("a folder") << u"/home/a/photos"_s << true;
        // Only a component that is exactly "." or ".." makes a path not plain.
        QTest::newRow("names that merely begin with dots") << u"/home/a/.photos/..x/..."_s << true;
        QTest::newRow("a trailing and a doubled separator") << u"/home//a/"_s << true;
        QTest::newRow("the root") << u"/"_s << true;
        QTest::newRow("NUL at the end") << u"/home/a/photos"_s + QChar(u'\0') << false;
        // System calls stop at the NUL and would act on "/home/a/pho" instead.
        QTest::newRow("NUL inside a name") << u"/home/a/pho"_s + QChar(u'\0') + u"tos"_s << false;
        QTest::newRow("ends in /..") << u"/home/a/photos/.."_s << false;
        QTest::newRow("ends in /.") << u"/home/a/photos/."_s << false;
        QTest::newRow("ends in /./") << u"/home/a/photos/./"_s << false;
        QTest::newRow(".. on the way") << u"/home/a/../b/photos"_s << false;
        QTest::newRow(". on the way") << u"/home/./photos"_s << false;
        QTest::newRow(".. alone") << u".."_s << false;
    }
    void plainPaths()
    {
        QFETCH(QString, path);
        QFETCH(bool, plain);
        QCOMPARE(PathText::isPlain(path), plain);
    }
};

QTEST_APPLESS_MAIN(PathTextTest)
#include "tst_path_text.moc"
