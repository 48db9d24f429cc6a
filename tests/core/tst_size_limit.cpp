// The size text rule: which texts are valid and the exact limit each one gives, in the C locale
// and in a locale whose decimal separator is a comma.
#include "SizeLimit.h"

#include "ScopedProcessLocale.h"

#include <QTest>

#include <limits>

using namespace Qt::Literals::StringLiterals;

// Feeds tables of texts to ParseSizeLimit and checks the validity, number, multiplier and exact
// limit that come back, then which byte counts the limit admits. Qt Test fills a table from the
// _data slot and runs the slot of the same base name once per row, where QFETCH reads the columns
// by name. The valid texts are one table used twice: both locale tests end in checkValidText, so a
// row added there must hold under a decimal comma too. The last test covers the case where
// validity, not the limit, decides.
class SizeLimitTest : public QObject
{
    Q_OBJECT

private slots:
    void validTexts_data();
    void validTexts();
    void validTextsInADecimalCommaLocale_data() { validTexts_data(); }
    void validTextsInADecimalCommaLocale();
    void invalidTexts_data();
    void invalidTexts();
    void limitAdmitsUpToItsWholePart_data();
    void limitAdmitsUpToItsWholePart();
    void outOfRangeNumbersMeanNoLimit_data();
    void outOfRangeNumbersMeanNoLimit();
    void invalidTextAdmitsNothing();

private:
    // The checks of one row of validTexts_data.
    void checkValidText();
};

void SizeLimitTest::validTexts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("number");
    QTest::addColumn<quint64>("multiplier");
    QTest::addColumn<QString>("limit");

    // Each constant is built from the one before it, so the order matters; t ends as 1024^4 =
    // 1099511627776.
    const quint64 k = 1024, m = k * k, g = m * k, t = g * k;
    // The cast is needed because a value streamed into a row must have exactly its column's type;
    // a plain 1 would be an int and the row would be refused.
    QTest::newRow("plain bytes") << u"512"_s << 512.0 << quint64(1) << u"512"_s;
    QTest::newRow("kibibytes") << u"256K"_s << 256.0 << k << u"262144"_s;
    QTest::newRow("lower-case unit") << u"256k"_s << 256.0 << k << u"262144"_s;
    QTest::newRow("mebibyte") << u"1M"_s << 1.0 << m << u"1048576"_s;
    QTest::newRow("gibibyte") << u"1G"_s << 1.0 << g << u"1073741824"_s;
    QTest::newRow("two tebibytes") << u"2T"_s << 2.0 << t << u"2199023255552"_s;
    QTest::newRow("lower-case tebibyte") << u"2t"_s << 2.0 << t << u"2199023255552"_s;
    // The last character is turned to lower case before it is looked up, whatever it was.
    QTest::newRow("Kelvin sign lowers to k") << u"1\u212A"_s << 1.0 << k << u"1024"_s;
    QTest::newRow("one and a half mebibytes") << u"1.5M"_s << 1.5 << m << u"1572864"_s;
    QTest::newRow("leading point") << u".5K"_s << 0.5 << k << u"512"_s;
    // 0.1 has no exact binary form, so the expected 102.4 holds only if the limit is worked out in
    // decimal: 0.1 * 1024.
    QTest::newRow("a tenth of a kibibyte is exact") << u"0.1K"_s << 0.1 << k << u"102.4"_s;
    QTest::newRow("unit alone") << u"K"_s << 0.0 << k << u"0"_s;
    QTest::newRow("zero") << u"0"_s << 0.0 << quint64(1) << u"0"_s;
    QTest::newRow("leading zeros") << u"00012"_s << 12.0 << quint64(1) << u"12"_s;
    // The text stays valid: what follows the second point is dropped and 1.2 is kept.
    QTest::newRow("second point stops the number") << u"1.2.3"_s << 1.2 << quint64(1) << u"1.2"_s;
    QTest::newRow("two points in a row") << u"1..5"_s << 1.0 << quint64(1) << u"1"_s;
    // A point may come last in the number only when a unit follows; "5." without one is among the
    // invalid texts.
    QTest::newRow("trailing point before a unit") << u"5.K"_s << 5.0 << k << u"5120"_s;
    QTest::newRow("point alone before a unit") << u".K"_s << 0.0 << k << u"0"_s;
    // The number is first cut to 15 significant digits: 0.123456789012346 * 1024 =
    // 126.419751948642304.
    QTest::newRow("fifteen digits then rounding")
        << u"0.1234567890123456789K"_s << 0.1234567890123456789 << k << u"126.419751948642304"_s;
    QTest::newRow("a small fraction") << u"0.001"_s << 0.001 << quint64(1) << u"0.001"_s;
    // Whole numbers beyond 2^53 without a unit are the double's own value, not its shortest text.
    QTest::newRow("two to the sixtieth bytes")
        << u"1152921504606846976"_s << 0x1p60 << quint64(1) << u"1152921504606846976"_s;
    // Doubles between 2^57 and 2^58 lie 32 apart, so the number ending in 890 is held as the
    // nearest multiple of 32, which ends in 904.
    QTest::newRow("eighteen digits")
        << u"145678901234567890"_s << 145678901234567890.0 << quint64(1) << u"145678901234567904"_s;
}

void SizeLimitTest::validTexts()
{
    checkValidText();
}

void SizeLimitTest::validTextsInADecimalCommaLocale()
{
    // Given the process in de_DE, where the C library writes and reads 1.5 as "1,5"
    const ScopedProcessLocale german(u"de_DE.UTF-8"_s);
    // The locale may not be installed on the machine; the test is then skipped, as it could prove
    // nothing.
    if (!german.isActive())
        QSKIP(qPrintable(german.why()));
    // Makes sure the comma is really in force, since the rows would also pass under a decimal
    // point and hide a locale that did not take effect.
    QCOMPARE(ScopedProcessLocale::decimalPoint(), u","_s);
    // Then every text gives what it gives in the C locale.
    checkValidText();
}

// QFETCH reads the current row of whichever test slot is running, so both callers share these
// checks. A failed check returns from this helper only, so code placed after the call in a caller
// would still run.
void SizeLimitTest::checkValidText()
{
    QFETCH(QString, text);
    QFETCH(double, number);
    QFETCH(quint64, multiplier);
    QFETCH(QString, limit);

    const SizeLimit parsed = ParseSizeLimit(text);
    QVERIFY(parsed.blnValid);
    // QCOMPARE allows doubles a small relative difference; the exact check is the one on the
    // limit's text below.
    QCOMPARE(parsed.dblNumber, number);
    QCOMPARE(parsed.decMultiplier, multiplier);
    QCOMPARE(parsed.decLimit.toString(), limit);
    // The same text gives the same result every time it is read.
    QVERIFY(ParseSizeLimit(text).decLimit == parsed.decLimit);
    QVERIFY(parsed.valid());
}

void SizeLimitTest::invalidTexts_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << QString();
    QTest::newRow("point alone") << u"."_s;
    QTest::newRow("point at the end") << u"5."_s;
    QTest::newRow("unknown unit") << u"12X"_s;
    // Only a single unit letter is allowed, so the B is not accepted after the K.
    QTest::newRow("two letters") << u"12KB"_s;
    QTest::newRow("space before unit") << u"1 K"_s;
    QTest::newRow("comma") << u"1,024"_s;
    QTest::newRow("minus") << u"-5"_s;
    QTest::newRow("plus") << u"+5"_s;
    QTest::newRow("exponent") << u"1e3"_s;
    // Look-alike characters are tried both inside and at the end, because the last character can
    // be a unit and is examined differently from the ones before it.
    QTest::newRow("full-width digit inside") << u"１2"_s;
    QTest::newRow("full-width point inside") << u"1．5M"_s;
    QTest::newRow("full-width digit at the end") << u"1２"_s;
    QTest::newRow("full-width unit") << u"1Ｍ"_s;
    QTest::newRow("trailing space") << u"1M "_s;
}

void SizeLimitTest::invalidTexts()
{
    QFETCH(QString, text);
    QVERIFY2(!ParseSizeLimit(text).blnValid, qPrintable(text));
}

// Each row gives the largest whole byte count that fits; the test also expects the next one to be
// refused, as 103 is for a limit of 102.4.
void SizeLimitTest::limitAdmitsUpToItsWholePart_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<quint64>("largestAdmitted");
    QTest::newRow("512 bytes") << u"512"_s << quint64(512);
    QTest::newRow("102.4 admits 102") << u"0.1K"_s << quint64(102);
    QTest::newRow("1.5M exactly") << u"1.5M"_s << quint64(1572864);
    QTest::newRow("zero admits only empty folders") << u"K"_s << quint64(0);
    QTest::newRow("1.2 admits 1") << u"1.2.3"_s << quint64(1);
    // The limit is above zero but far below one byte, so 0 fits and 1 does not.
    QTest::newRow("a tiny fraction admits 0")
        << u"0.0000000000000000000000000000000000000000001K"_s << quint64(0);
}

void SizeLimitTest::limitAdmitsUpToItsWholePart()
{
    QFETCH(QString, text);
    QFETCH(quint64, largestAdmitted);
    const ExactDecimal limit = ParseSizeLimit(text).decLimit;
    QVERIFY(limit.admits(largestAdmitted));
    // The + 1 would wrap to 0 for the largest quint64, so rows must stay below that value.
    QVERIFY(!limit.admits(largestAdmitted + 1));
    const SizeLimit parsed = ParseSizeLimit(text);
    // The same boundary is checked through SizeLimit, whose own admits also has to take validity
    // into account.
    QVERIFY(parsed.admits(largestAdmitted));
    QVERIFY(!parsed.admits(largestAdmitted + 1));
}

void SizeLimitTest::outOfRangeNumbersMeanNoLimit_data()
{
    QTest::addColumn<QString>("text");
    // 2^56 is 72057594037927936, so this is 64 more; times 2^40 for T, the limit lies just above
    // 2^96 bytes.
    QTest::newRow("just beyond 2^56 tebibytes") << u"72057594037928000T"_s;
    QTest::newRow("thirty digits") << u"999999999999999999999999999999"_s;
    // 400 nines exceed the largest finite double, about 1.8e308.
    QTest::newRow("more digits than a double holds") << QString(400, QLatin1Char('9'));
    QTest::newRow("huge with a unit") << QString(400, QLatin1Char('9')) + u"G"_s;
}

void SizeLimitTest::outOfRangeNumbersMeanNoLimit()
{
    QFETCH(QString, text);
    const SizeLimit parsed = ParseSizeLimit(text);
    // Too large a number is not an error: the text stays valid and the limit becomes unbounded.
    QVERIFY(parsed.blnValid);
    QVERIFY(parsed.decLimit.unbounded);
    QVERIFY(parsed.decLimit.admits(std::numeric_limits<std::uint64_t>::max()));
}

void SizeLimitTest::invalidTextAdmitsNothing()
{
    // An invalid text leaves its limit at zero bytes, yet not even an empty folder qualifies.
    const SizeLimit invalid = ParseSizeLimit(u"12X"_s);
    QVERIFY(!invalid.valid());
    // The valid text "K" also has a zero limit, yet admits 0; here the answer must come from the
    // validity.
    QVERIFY(!invalid.admits(0));
}

// No application object is created; on Unix QCoreApplication would set the process locale from the
// environment, and the plain tests would no longer start in the C locale.
QTEST_APPLESS_MAIN(SizeLimitTest)
#include "tst_size_limit.moc"
