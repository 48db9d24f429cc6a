// The size limit rule. Decimal digits are carried as text and integers rather than through
// floating point products, so that "1.5M" is exactly 1572864 and "0.1K" exactly 102.4.
#include "SizeLimit.h"

#include <array>
#include <charconv>
#include <cmath>
#include <string>

namespace {

bool isAsciiDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

// 2^96: limits at or beyond it stand for "no limit".
constexpr UInt128 limitCeiling = UInt128(1) << 96;

// The factor of the unit named by the last character once it is turned to lower case, or 0 when
// it names none. Whatever lowers to a unit letter counts as that letter.
std::uint64_t multiplierFor(QChar last)
{
    const QChar lower = last.toLower();
    if (isAsciiDigit(lower))
        return 1;
    switch (lower.unicode()) {
    case 'k':
        return std::uint64_t(1) << 10;
    case 'm':
        return std::uint64_t(1) << 20;
    case 'g':
        return std::uint64_t(1) << 30;
    case 't':
        return std::uint64_t(1) << 40;
    default:
        return 0;
    }
}

// The longest beginning made of digits with at most one point, read as a double (0 when it has
// no digit). Digits beyond what a double holds round as from_chars rounds; a number too large
// for a double reads as infinity.
double readNumber(const QString& numberText)
{
    std::string prefix;
    bool seenPoint = false;
    bool seenDigit = false;
    for (const QChar c : numberText) {
        if (c == QLatin1Char('.')) {
            if (seenPoint)
                break;
            seenPoint = true;
        } else if (isAsciiDigit(c)) {
            seenDigit = true;
        } else {
            break;
        }
        prefix += char(c.unicode());
    }
    if (!seenDigit)
        return 0.0;
    if (prefix.front() == '.')
        prefix.insert(prefix.begin(), '0');
    double value = 0.0;
    const auto [end, error] = std::from_chars(prefix.data(), prefix.data() + prefix.size(), value);
    if (error == std::errc::result_out_of_range) {
        // Out of range is an overflow when a non-zero digit stands before the point, else an
        // underflow: a number too small to matter for whole bytes.
        const std::size_t firstNonZero = prefix.find_first_not_of('0');
        const bool wholePart = firstNonZero != std::string::npos && prefix[firstNonZero] != '.';
        return wholePart ? HUGE_VAL : 0.0;
    }
    (void)end;
    return value;
}

// A finite, non-negative double written as digits * 10^exponent.
struct DecimalDigits
{
    UInt128 digits = 0;
    int exponent = 0;
};

// Splits a text like "1.23456789012346e+05" into digits and a power of ten.
DecimalDigits splitScientific(const char* text)
{
    DecimalDigits out;
    int fractionDigits = 0;
    bool inFraction = false;
    const char* p = text;
    for (; *p && *p != 'e'; ++p) {
        if (*p == '.') {
            inFraction = true;
            continue;
        }
        out.digits = out.digits * 10 + UInt128(*p - '0');
        if (inFraction)
            ++fractionDigits;
    }
    int exponent = 0;
    if (*p == 'e')
        std::from_chars(p + 1 + (p[1] == '+'), p + std::char_traits<char>::length(p), exponent);
    out.exponent = exponent - fractionDigits;
    return out;
}

// The number as the nearest value of 15 significant decimal digits. to_chars never looks at the
// process's locale, so a decimal comma there cannot slip into the digits.
DecimalDigits fifteenDigits(double number)
{
    std::array<char, 64> text{};
    const auto result = std::to_chars(text.data(), text.data() + text.size() - 1, number,
                                      std::chars_format::scientific, 14);
    *result.ptr = '\0';
    return splitScientific(text.data());
}

// The number exactly as its shortest round-trip decimal: the text the double stands for.
DecimalDigits shortestDigits(double number)
{
    std::array<char, 64> text{};
    const auto result = std::to_chars(text.data(), text.data() + text.size() - 1, number,
                                      std::chars_format::scientific);
    *result.ptr = '\0';
    return splitScientific(text.data());
}

// digits * 10^exponent * multiplier, exact, or unbounded at 2^96 and beyond.
ExactDecimal product(DecimalDigits value, std::uint64_t multiplier)
{
    ExactDecimal limit;
    if (value.digits == 0)
        return limit;
    // At most 17 digits times 2^40 stays far below 2^128.
    UInt128 numerator = value.digits * multiplier;
    int exponent = value.exponent;
    while (exponent < 0 && numerator % 10 == 0) {
        numerator /= 10;
        ++exponent;
    }
    for (; exponent > 0; --exponent) {
        if (numerator >= limitCeiling) {
            limit.unbounded = true;
            return limit;
        }
        numerator *= 10;
    }
    if (numerator >= limitCeiling && exponent == 0) {
        limit.unbounded = true;
        return limit;
    }
    limit.numerator = numerator;
    limit.scale = -exponent;
    return limit;
}

UInt128 powerOfTen(int n)
{
    UInt128 p = 1;
    while (n-- > 0)
        p *= 10;
    return p;
}

} // namespace

bool ExactDecimal::admits(std::uint64_t bytes) const
{
    if (unbounded)
        return true;
    if (scale == 0)
        return UInt128(bytes) <= numerator;
    // Sizes are whole numbers, so the whole part of the limit decides. 10^39 exceeds any
    // numerator the rule makes, so such a limit is below 1.
    if (scale > 38)
        return bytes == 0;
    return UInt128(bytes) <= numerator / powerOfTen(scale);
}

QString ExactDecimal::toString() const
{
    if (unbounded)
        return QStringLiteral("unbounded");
    std::string digits;
    UInt128 n = numerator;
    do {
        digits.insert(digits.begin(), char('0' + int(n % 10)));
        n /= 10;
    } while (n != 0);
    if (scale > 0) {
        if (int(digits.size()) <= scale)
            digits.insert(digits.begin(), std::size_t(scale) - digits.size() + 1, '0');
        digits.insert(digits.end() - scale, '.');
    }
    return QString::fromLatin1(digits);
}

SizeLimit ParseSizeLimit(const QString& text)
{
    SizeLimit result;
    if (text.isEmpty())
        return result;
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c != QLatin1Char('.') && !isAsciiDigit(c))
            return result;
    }
    const QChar last = text.back();
    const std::uint64_t multiplier = multiplierFor(last);
    if (multiplier == 0)
        return result;

    const bool hasUnit = !isAsciiDigit(last);
    result.blnValid = true;
    result.decMultiplier = multiplier;
    result.dblNumber = readNumber(hasUnit ? text.chopped(1) : text);
    if (result.dblNumber == HUGE_VAL) {
        result.decLimit.unbounded = true;
        return result;
    }
    if (!hasUnit && result.dblNumber >= 0x1p53) {
        // From 2^53 up every double is a whole number, and its shortest decimal may end in
        // zeros the number does not have: take the double's own value.
        if (result.dblNumber >= 0x1p96)
            result.decLimit.unbounded = true;
        else
            result.decLimit.numerator = UInt128(result.dblNumber);
        return result;
    }
    result.decLimit = hasUnit ? product(fifteenDigits(result.dblNumber), multiplier)
                              : product(shortestDigits(result.dblNumber), 1);
    return result;
}
