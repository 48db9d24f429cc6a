// Names as bytes carried in text: every byte string comes back exactly, names that differ in
// bytes never become one text, and what people read shows U+FFFD for each byte that is not UTF-8.
#include "PathBytes.h"
#include "RunReport.h"

#include <QTest>

using namespace Qt::Literals::StringLiterals;

namespace {

QString escaped(char16_t byte)
{
    return QString(QChar(char16_t(0xDC00 + byte)));
}

} // namespace

class PathBytesTest : public QObject
{
    Q_OBJECT

private slots:
    void bytesComeBackExactly_data();
    void bytesComeBackExactly();
    void lookAlikesStayApart();
    void loneSurrogatesThatAreNoEscape();
    void reportLinesShowEveryPathWithReplacements();
};

void PathBytesTest::bytesComeBackExactly_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");  // what decode gives
    QTest::addColumn<QString>("shown"); // what a person reads
    QTest::addColumn<bool>("utf8");

    const QString r(QChar::ReplacementCharacter);
    QTest::newRow("plain ASCII") << QByteArray("/tmp/a b") << u"/tmp/a b"_s << u"/tmp/a b"_s
                                 << true;
    QTest::newRow("Japanese") << QByteArray("/写真/移動") << u"/写真/移動"_s << u"/写真/移動"_s
                              << true;
    QTest::newRow("outside the BMP")
        << QByteArray("/\xF0\x9F\x93\x81") << u"/\U0001F4C1"_s << u"/\U0001F4C1"_s << true;
    QTest::newRow("U+FFFD itself is a valid name")
        << QByteArray("/\xEF\xBF\xBD") << u"/\uFFFD"_s << u"/\uFFFD"_s << true;
    QTest::newRow("a single byte 0xFF")
        << QByteArray("/\xFF") << u"/"_s + escaped(0xFF) << u"/"_s + r << false;
    QTest::newRow("Latin-1 e acute between letters")
        << QByteArray("caf\xE9s") << u"caf"_s + escaped(0xE9) + u"s"_s << u"caf"_s + r + u"s"_s
        << false;
    QTest::newRow("a cut-off sequence, each byte on its own")
        << QByteArray("\xE5\x86/") << escaped(0xE5) + escaped(0x86) + u"/"_s << r + r + u"/"_s
        << false;
    // An overlong "/" must never split a name into two.
    QTest::newRow("overlong separator")
        << QByteArray("a\xC0\xAF"
                      "b")
        << u"a"_s + escaped(0xC0) + escaped(0xAF) + u"b"_s << u"a"_s + r + r + u"b"_s << false;
    // The UTF-8 form of a surrogate is not UTF-8, or it would collide with an escape.
    QTest::newRow("encoded surrogate U+DC80")
        << QByteArray("\xED\xB2\x80") << escaped(0xED) + escaped(0xB2) + escaped(0x80) << r + r + r
        << false;
    QTest::newRow("beyond U+10FFFF")
        << QByteArray("\xF4\x90\x80\x80")
        << escaped(0xF4) + escaped(0x90) + escaped(0x80) + escaped(0x80) << r + r + r + r << false;
    // The edges of the ranges a lead byte allows its second byte: just outside is escaped
    // byte by byte, just inside is the code point.
    const auto allEscaped = [](const QByteArray& bytes) {
        QString text;
        for (const char byte : bytes)
            text += escaped(static_cast<unsigned char>(byte));
        return text;
    };
    for (const QByteArray& outside :
         {QByteArray("\xE0\x9F\xBF"), QByteArray("\xED\xA0\x80"), QByteArray("\xF0\x8F\xBF\xBF"),
          QByteArray("\xF4\x90\x80\x80"), QByteArray("\xC1\xBF"), QByteArray("\xF5\x80\x80\x80"),
          QByteArray("\xE1\xC0\x80"), QByteArray("\xE1\x80\xC0")})
        QTest::addRow("not UTF-8: %s", outside.toHex(' ').constData())
            << outside << allEscaped(outside) << r.repeated(outside.size()) << false;
    const std::pair<QByteArray, char32_t> inside[] = {
        {"\xC2\x80", 0x80},
        {"\xDF\xBF", 0x7FF},
        {"\xE0\xA0\x80", 0x800},
        {"\xED\x9F\xBF", 0xD7FF},
        {"\xEE\x80\x80", 0xE000},
        {"\xF0\x90\x80\x80", 0x10000},
        {"\xF3\xBF\xBF\xBF", 0xFFFFF},
        {"\xF4\x8F\xBF\xBF", 0x10FFFF},
    };
    for (const auto& [bytes, codePoint] : inside) {
        const QString text = QString::fromUcs4(&codePoint, 1);
        QTest::addRow("UTF-8: U+%04X", unsigned(codePoint)) << bytes << text << text << true;
    }
    QTest::newRow("valid after an invalid byte")
        << QByteArray("\xFF\xE7\xA7\xBB") << escaped(0xFF) + u"移"_s << r + u"移"_s << false;
    QTest::newRow("empty") << QByteArray() << QString() << QString() << true;
}

void PathBytesTest::bytesComeBackExactly()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QFETCH(bool, utf8);

    const QString decoded = PathBytes::decode(bytes);
    QCOMPARE(decoded, text);
    QCOMPARE(PathBytes::encode(decoded), bytes);
    QCOMPARE(PathBytes::shown(decoded), shown);
    QCOMPARE(PathBytes::isUtf8(bytes), utf8);
}

void PathBytesTest::lookAlikesStayApart()
{
    // Every single byte, every pair of bytes from the upper half: all texts differ, and each
    // comes back as its bytes.
    QHash<QString, QByteArray> seen;
    const auto check = [&](const QByteArray& bytes) {
        const QString text = PathBytes::decode(bytes);
        QCOMPARE(PathBytes::encode(text), bytes);
        const QByteArray earlier = seen.value(text);
        QVERIFY2(!seen.contains(text),
                 qPrintable(u"two names, one text: "_s + QString::fromLatin1(bytes.toHex()) +
                            u" and "_s + QString::fromLatin1(earlier.toHex())));
        seen.insert(text, bytes);
    };
    for (int a = 1; a < 256; ++a) {
        check(QByteArray(1, char(a)));
        if (QTest::currentTestFailed())
            return;
        for (int b = 0x80; b < 256; ++b) {
            check(QByteArray(1, char(a)).append(char(b)));
            if (QTest::currentTestFailed())
                return;
        }
    }
    // The name that reads as U+FFFD and the byte that shows as U+FFFD stay two texts.
    QVERIFY(PathBytes::decode(QByteArray("\xFF")) != PathBytes::decode(QByteArray("\xEF\xBF\xBD")));
}

void PathBytesTest::loneSurrogatesThatAreNoEscape()
{
    // Only U+DC80-U+DCFF stand for bytes; other lone surrogates cannot come from a name and are
    // written as U+FFFD rather than as bytes no system takes.
    QCOMPARE(PathBytes::encode(u"a"_s + QChar(char16_t(0xD800)) + u"b"_s),
             QByteArray("a\xEF\xBF\xBD"
                        "b"));
    QCOMPARE(PathBytes::encode(QString(QChar(char16_t(0xDC7F)))), QByteArray("\xEF\xBF\xBD"));
    // A real pair whose low half lies in the escape range is a character, not a byte.
    const QString pair = QString::fromUcs4(U"\U00010080", 1);
    QCOMPARE(PathBytes::encode(pair), QByteArray("\xF0\x90\x82\x80"));
    QCOMPARE(PathBytes::shown(pair), pair);
}

void PathBytesTest::reportLinesShowEveryPathWithReplacements()
{
    // Every path a report line names, the source and what stayed in it included, is put into
    // words with U+FFFD for a byte that is not UTF-8, never as the escape itself.
    const QString target = u"/dst/a"_s + escaped(0xFF);
    const QString source = u"/src/a"_s + escaped(0xFF);
    const QString left = source + u"/b"_s + escaped(0xFE);
    const FsError refused(FsError::PermissionDenied, 13, u"Permission denied"_s, left);
    const QStringList lines{
        RunReport::sourceNotRemoved(target, 3, u"移動"_s, refused, source),
        RunReport::sourceChangedMeanwhile(target, 3, u"移動"_s, 1, left, source),
    };
    for (const QString& line : lines) {
        for (QChar c : line)
            QVERIFY2(!c.isSurrogate(), qPrintable(line));
        QVERIFY2(line.contains(u"/src/a\uFFFD"_s), qPrintable(line));
    }
    QVERIFY(lines.at(1).contains(u"/src/a\uFFFD/b\uFFFD"_s));
}

QTEST_APPLESS_MAIN(PathBytesTest)
#include "tst_path_bytes.moc"
