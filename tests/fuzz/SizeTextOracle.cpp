// The oracle's arithmetic: a rational limit numerator / denominator in big integers, compared
// with the exact decimal the rule gave.
#include "SizeTextOracle.h"

#include "BigUnsigned.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

namespace {

// Works out from the raw text what a parse should have produced and compares it with the parsed
// result, returning a message at the first mismatch and an empty string on agreement. The text
// becomes a double, the double an exact fraction, and with a unit that fraction is rounded to
// fifteen digits and multiplied, so limits are compared without floating-point error. An exact
// rounding tie leaves two allowed limits, and a limit of 2^96 or more counts as no limit. The
// helpers keep no state beyond cached constants.
bool asciiDigit(char16_t c)
{
    return c >= u'0' && c <= u'9';
}

// Expects a character already in lower case. The result 0 means "not a unit", which the caller
// turns into an invalid text.
std::uint64_t unitMultiplier(char16_t last)
{
    switch (last) {
    case u'k':
        return std::uint64_t(1) << 10;
    case u'm':
        return std::uint64_t(1) << 20;
    case u'g':
        return std::uint64_t(1) << 30;
    case u't':
        return std::uint64_t(1) << 40;
    default:
        return 0;
    }
}

// Limbs go in lowest first: each pass keeps the low 32 bits and shifts the next ones down.
BigUnsigned fromUInt128(UInt128 value)
{
    std::vector<std::uint32_t> limbs;
    for (int i = 0; i < 4; ++i) {
        limbs.push_back(std::uint32_t(value));
        value >>= 32;
    }
    return BigUnsigned::fromLimbs(std::move(limbs));
}

BigUnsigned fromUInt64(std::uint64_t value)
{
    return BigUnsigned(value);
}

// A non-negative rational.
struct Rational
{
    BigUnsigned numerator;
    BigUnsigned denominator;
};

// Cross-multiplies instead of dividing, so nothing is rounded; the order holds because
// denominators are positive.
int compareRationals(const Rational& a, const Rational& b)
{
    return compare(a.numerator * b.denominator, b.numerator * a.denominator);
}

BigUnsigned wholePart(const Rational& r)
{
    return divide(r.numerator, r.denominator).first;
}

const Rational& ceiling96()
{
    static const Rational value{BigUnsigned(1).shiftedLeft(96), BigUnsigned(1)};
    return value;
}

// A finite positive double as mantissa * 2^exponent exactly.
Rational exactValue(double x)
{
    // frexp gives a fraction in [0.5, 1), so scaling it by 2^53 yields a whole number without
    // losing a bit. For 1.5 the fraction is 0.75 and the exponent 1, giving 0.75 * 2^53 over 2^52.
    int exponent = 0;
    const double fraction = std::frexp(x, &exponent);
    const auto mantissa = std::uint64_t(std::ldexp(fraction, 53));
    exponent -= 53;
    if (exponent >= 0)
        return {fromUInt64(mantissa).shiftedLeft(exponent), BigUnsigned(1)};
    return {fromUInt64(mantissa), BigUnsigned(1).shiftedLeft(-exponent)};
}

// x rounded to 15 significant decimal digits: digits * 10^power, 10^14 <= digits < 10^15
// before rounding up. `tie` says the dropped part was exactly one half.
struct FifteenDigits
{
    BigUnsigned digits;
    int power = 0;
    bool tie = false;
};

// On a tie the digits stay at the lower neighbour and the caller adds the upper one. Rounding up
// may give 10^15 itself, which is still the right value with the same power.
FifteenDigits roundToFifteenDigits(const Rational& x, double approximate)
{
    static const BigUnsigned low = BigUnsigned::powerOf(10, 14);
    static const BigUnsigned high = BigUnsigned::powerOf(10, 15);
    // Only a first guess, as log10 can be off near a power of ten; the loop corrects it until the
    // quotient has 15 digits. For 1.5 the power is -14 and the quotient 150000000000000.
    int power = int(std::floor(std::log10(approximate))) - 14;
    for (int attempt = 0; attempt < 8; ++attempt) {
        BigUnsigned numerator = x.numerator;
        BigUnsigned denominator = x.denominator;
        if (power < 0)
            numerator = numerator * BigUnsigned::powerOf(10, -power);
        else
            denominator = denominator * BigUnsigned::powerOf(10, power);
        auto [quotient, remainder] = divide(numerator, denominator);
        if (high <= quotient) {
            ++power;
            continue;
        }
        if (quotient < low) {
            --power;
            continue;
        }
        // Compares twice the remainder with the denominator, which tests for one half without a
        // fraction.
        const int half = compare(remainder.shiftedLeft(1), denominator);
        FifteenDigits out{quotient, power, half == 0};
        if (half > 0)
            out.digits.add(1);
        return out;
    }
    std::abort(); // log10 was off by more than a few digits: cannot happen for a finite double
}

// A negative power goes into the denominator, since both parts must stay whole numbers.
Rational withPowerOfTen(BigUnsigned value, int power)
{
    if (power >= 0)
        return {value * BigUnsigned::powerOf(10, power), BigUnsigned(1)};
    return {std::move(value), BigUnsigned::powerOf(10, -power)};
}

std::string text8(const QString& text)
{
    std::string out;
    for (const QChar c : text) {
        char buffer[16];
        if (c.unicode() >= 0x20 && c.unicode() < 0x7f)
            out.push_back(char(c.unicode()));
        else {
            std::snprintf(buffer, sizeof buffer, "\\u%04x", unsigned(c.unicode()));
            out += buffer;
        }
    }
    return out;
}

std::string describe(const Rational& r)
{
    return r.numerator.toString() + "/" + r.denominator.toString();
}

} // namespace

std::string disagreementWithOracle(const QString& text, const SizeLimit& parsed)
{
    const std::string shown = "text \"" + text8(text) + "\": ";

    // Character test and unit.
    bool valid = !text.isEmpty();
    // Leaves out the last character, which may be a unit and is judged separately below.
    for (qsizetype i = 0; valid && i + 1 < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        valid = c == u'.' || asciiDigit(c);
    }
    // The last character is looked up once turned to lower case, whatever it was before.
    const char16_t last = valid ? text.back().toLower().unicode() : u'\0';
    // A final point counts as a unit here and gets multiplier 0, so "5." is invalid while "5.k" is
    // valid.
    const bool hasUnit = valid && !asciiDigit(last);
    const std::uint64_t multiplier = !valid ? 0 : hasUnit ? unitMultiplier(last) : 1;
    valid = valid && multiplier != 0;
    if (parsed.blnValid != valid)
        return shown + (valid ? "valid, but read as invalid" : "invalid, but read as valid");
    // For a text both sides call invalid, the other fields are not compared.
    if (!valid)
        return {};
    if (parsed.decMultiplier != multiplier)
        return shown + "multiplier " + std::to_string(parsed.decMultiplier) + ", expected " +
               std::to_string(multiplier);

    // Number: the longest beginning of digits with at most one point, read by strtod.
    std::string prefix;
    bool point = false;
    bool digit = false;
    const qsizetype numberLength = hasUnit ? text.size() - 1 : text.size();
    // Stops at a second point, so "1.2.3" is read as 1.2.
    for (qsizetype i = 0; i < numberLength; ++i) {
        const char16_t c = text.at(i).unicode();
        if (c == u'.') {
            if (point)
                break;
            point = true;
        } else {
            digit = true;
        }
        prefix.push_back(char(c));
    }
    double number = 0.0;
    if (digit)
        number = std::strtod(("0" + prefix).c_str(), nullptr);
    // Compares bits, so even a difference in the last place is reported; only the sign of a zero
    // is let through.
    if (std::memcmp(&number, &parsed.dblNumber, sizeof number) != 0 &&
        !(number == 0.0 && parsed.dblNumber == 0.0)) {
        char buffer[128];
        std::snprintf(buffer, sizeof buffer, "number %.17g, expected %.17g", parsed.dblNumber,
                      number);
        return shown + buffer;
    }

    const ExactDecimal& limit = parsed.decLimit;
    if (std::isinf(number)) {
        if (!limit.unbounded)
            return shown + "an infinite number must admit every folder";
        return {};
    }

    // The limit the rule asks for, as one or two allowed rationals (two on an exact tie).
    std::vector<Rational> allowed;
    // Zero is kept apart because the rounding below takes a logarithm.
    if (number == 0.0) {
        allowed.push_back({BigUnsigned(), BigUnsigned(1)});
    } else if (hasUnit) {
        // For "0.1k" the double lies slightly above 0.1; rounding gives 100000000000000 * 10^-15,
        // and times 1024 the limit is exactly 102.4.
        const FifteenDigits rounded = roundToFifteenDigits(exactValue(number), number);
        std::vector<BigUnsigned> candidates{rounded.digits};
        // 100000000000000.5 with a unit is such a tie: digits ending in 0 and in 1 are both
        // accepted.
        if (rounded.tie) {
            BigUnsigned up = rounded.digits;
            candidates.push_back(up.add(1));
        }
        for (BigUnsigned& c : candidates)
            allowed.push_back(withPowerOfTen(c * fromUInt64(multiplier), rounded.power));
    } else {
        allowed.push_back(exactValue(number));
    }

    // When a tie straddles 2^96, either answer passes: no limit because one candidate reaches it,
    // or the finite limit of the other.
    bool anyUnbounded = false;
    for (const Rational& r : allowed)
        anyUnbounded = anyUnbounded || compareRationals(r, ceiling96()) >= 0;

    if (limit.unbounded) {
        if (!anyUnbounded)
            return shown + "no limit, expected " + describe(allowed.front());
        return {};
    }

    const Rational got{fromUInt128(limit.numerator), BigUnsigned::powerOf(10, limit.scale)};
    if (compareRationals(got, ceiling96()) >= 0)
        return shown + "a limit of 2^96 or more must admit every folder, got " + describe(got);
    bool matches = false;
    for (const Rational& r : allowed) {
        if (compareRationals(r, ceiling96()) >= 0)
            continue;
        // With a unit the limit is exact; without one only its whole part can be asked for, as
        // the double stands for a range of decimal texts.
        matches =
            matches || (hasUnit ? compareRationals(r, got) == 0 : wholePart(r) == wholePart(got));
    }
    if (!matches)
        return shown + "limit " + describe(got) + ", expected " + describe(allowed.front()) +
               (allowed.size() > 1 ? " or " + describe(allowed.back()) : std::string());

    // Whether a folder qualifies depends on the whole part alone.
    const BigUnsigned whole = wholePart(got);
    const BigUnsigned max64(std::numeric_limits<std::uint64_t>::max());
    std::uint64_t w = std::numeric_limits<std::uint64_t>::max();
    if (whole <= max64) {
        w = 0;
        const auto& limbs = whole.limbs();
        // Limbs are stored lowest first, so the value is rebuilt from the top down; a whole part
        // of zero leaves w at 0.
        for (std::size_t i = limbs.size(); i-- > 0;)
            w = (w << 32) | limbs[i];
    }
    const bool beyond64 = !(whole <= max64);
    // Probes both sides of the boundary: with a limit of 102.4, 102 bytes must be admitted and 103
    // refused. At the ends w - 1 and w + 1 wrap around, which does no harm, as the expectation is
    // worked out for each probe.
    for (const std::uint64_t bytes : {std::uint64_t(0), std::uint64_t(1), w - 1, w, w + 1,
                                      std::numeric_limits<std::uint64_t>::max()}) {
        const bool expected = beyond64 || bytes <= w;
        if (limit.admits(bytes) != expected)
            return shown + "admits(" + std::to_string(bytes) + ") is " +
                   (expected ? "false" : "true") + " for the limit " + describe(got);
    }
    return {};
}
