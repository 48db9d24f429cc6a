// A small arbitrary-precision unsigned integer for the fuzz oracles: just enough arithmetic
// (multiply, shift, compare, subtract, divide) to compare decimal limits exactly, with no
// shortcut shared with the code under test. Speed is secondary; the numbers stay below a few
// thousand bits.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// Keeps an unsigned integer as 32-bit limbs and computes on them in 64-bit cells, whose upper half
// is the carry. Zero is the empty vector and the top limb is otherwise nonzero; isZero, bitLength
// and compare rely on this, so results that may end in zero limbs pass through trim, directly or
// by fromLimbs. multiplyBy, add and subtract change the object in place, while the operators,
// shiftedLeft and divide leave their operands alone. divide is built from shiftedLeft, add,
// compare and subtract, so a change to one of those reaches it too.
class BigUnsigned
{
public:
    BigUnsigned() = default;
    // Splits the value low half first: 2^32 + 5 becomes the limbs {5, 1}, and 0 leaves no limbs.
    explicit BigUnsigned(std::uint64_t value)
    {
        while (value != 0) {
            m_limbs.push_back(std::uint32_t(value));
            value >>= 32;
        }
    }
    // Builds a number from 32-bit parts, least significant first.
    static BigUnsigned fromLimbs(std::vector<std::uint32_t> limbs)
    {
        BigUnsigned n;
        n.m_limbs = std::move(limbs);
        n.trim();
        return n;
    }

    bool isZero() const { return m_limbs.empty(); }
    const std::vector<std::uint32_t>& limbs() const { return m_limbs; }

    // Multiplies 1 by the base exponent times; an exponent of 0 or less gives 1.
    static BigUnsigned powerOf(std::uint32_t base, int exponent)
    {
        BigUnsigned n(1);
        for (int i = 0; i < exponent; ++i)
            n.multiplyBy(base);
        return n;
    }

    BigUnsigned& multiplyBy(std::uint32_t factor)
    {
        std::uint64_t carry = 0;
        for (std::uint32_t& limb : m_limbs) {
            // Cannot overflow: at most (2^32 - 1)^2 + (2^32 - 1), which is below 2^64.
            const std::uint64_t product = std::uint64_t(limb) * factor + carry;
            limb = std::uint32_t(product);
            carry = product >> 32;
        }
        if (carry != 0)
            m_limbs.push_back(std::uint32_t(carry));
        // Needed for a factor of 0, which turns the limbs into zeros without removing them.
        trim();
        return *this;
    }

    BigUnsigned& add(std::uint32_t value)
    {
        std::uint64_t carry = value;
        // Stops as soon as nothing is carried. Adding 1 to {0xFFFFFFFF} gives {0, 1}; a limb
        // appended here receives a nonzero carry, so no trim is needed.
        for (std::size_t i = 0; carry != 0; ++i) {
            if (i == m_limbs.size())
                m_limbs.push_back(0);
            const std::uint64_t sum = std::uint64_t(m_limbs[i]) + carry;
            m_limbs[i] = std::uint32_t(sum);
            carry = sum >> 32;
        }
        return *this;
    }

    friend BigUnsigned operator*(const BigUnsigned& a, const BigUnsigned& b)
    {
        if (a.isZero() || b.isZero())
            return {};
        // A product never needs more limbs than both factors have together.
        std::vector<std::uint32_t> out(a.m_limbs.size() + b.m_limbs.size(), 0);
        for (std::size_t i = 0; i < a.m_limbs.size(); ++i) {
            std::uint64_t carry = 0;
            for (std::size_t j = 0; j < b.m_limbs.size(); ++j) {
                // The largest possible cell, (2^32 - 1)^2 + 2 * (2^32 - 1), is exactly 2^64 - 1,
                // so it still fits.
                const std::uint64_t cell =
                    std::uint64_t(a.m_limbs[i]) * b.m_limbs[j] + out[i + j] + carry;
                out[i + j] = std::uint32_t(cell);
                carry = cell >> 32;
            }
            // Row i is the first to reach this cell, so it is still zero, takes the carry whole,
            // and k stays inside out.
            std::size_t k = i + b.m_limbs.size();
            while (carry != 0) {
                const std::uint64_t cell = std::uint64_t(out[k]) + carry;
                out[k] = std::uint32_t(cell);
                carry = cell >> 32;
                ++k;
            }
        }
        // The top limb may be unused: 2 * 3 leaves {6, 0}, which is trimmed to {6}.
        return fromLimbs(std::move(out));
    }

    BigUnsigned shiftedLeft(int bits) const
    {
        if (isZero())
            return {};
        // Whole limbs of the shift become zeros at the low end; bits must not be negative.
        std::vector<std::uint32_t> out(std::size_t(bits / 32), 0);
        const int rest = bits % 32;
        std::uint32_t carry = 0;
        for (const std::uint32_t limb : m_limbs) {
            out.push_back(rest == 0 ? limb : (limb << rest) | carry);
            // A shift by the full 32 bits is undefined in C++, so a multiple of 32 is handled
            // apart. For 2^31 shifted by 1, the limb becomes 0 and the carry 1, giving {0, 1}.
            carry = rest == 0 ? 0 : limb >> (32 - rest);
        }
        if (carry != 0)
            out.push_back(carry);
        return fromLimbs(std::move(out));
    }

    int bitLength() const
    {
        if (isZero())
            return 0;
        // Counts the limbs below the top one in full, then the used bits of the top: {0, 1} gives
        // 32 + 1 = 33.
        int bits = int(m_limbs.size() - 1) * 32;
        for (std::uint32_t top = m_limbs.back(); top != 0; top >>= 1)
            ++bits;
        return bits;
    }
    bool bit(int index) const
    {
        const std::size_t limb = std::size_t(index / 32);
        // Bits beyond the top limb read as 0; index must not be negative.
        return limb < m_limbs.size() && ((m_limbs[limb] >> (index % 32)) & 1u) != 0;
    }

    friend int compare(const BigUnsigned& a, const BigUnsigned& b)
    {
        // More limbs means a larger number only because neither side has zero limbs on top.
        if (a.m_limbs.size() != b.m_limbs.size())
            return a.m_limbs.size() < b.m_limbs.size() ? -1 : 1;
        // Goes from the top limb down, as the highest difference decides; the test before the
        // decrement keeps the unsigned index from wrapping at 0.
        for (std::size_t i = a.m_limbs.size(); i-- > 0;) {
            if (a.m_limbs[i] != b.m_limbs[i])
                return a.m_limbs[i] < b.m_limbs[i] ? -1 : 1;
        }
        return 0;
    }
    friend bool operator==(const BigUnsigned& a, const BigUnsigned& b)
    {
        return compare(a, b) == 0;
    }
    friend bool operator<(const BigUnsigned& a, const BigUnsigned& b) { return compare(a, b) < 0; }
    friend bool operator<=(const BigUnsigned& a, const BigUnsigned& b)
    {
        return compare(a, b) <= 0;
    }

    // this -= other; other must not be larger.
    BigUnsigned& subtract(const BigUnsigned& other)
    {
        // The loop covers only this number's limbs and drops a final borrow, hence the
        // precondition. {0, 1} - {1}: the low cell is -1, becomes 0xFFFFFFFF and borrows 1, the
        // top becomes 0 and is trimmed.
        std::int64_t borrow = 0;
        for (std::size_t i = 0; i < m_limbs.size(); ++i) {
            std::int64_t cell = std::int64_t(m_limbs[i]) - borrow -
                                (i < other.m_limbs.size() ? std::int64_t(other.m_limbs[i]) : 0);
            borrow = cell < 0 ? 1 : 0;
            if (cell < 0)
                cell += std::int64_t(1) << 32;
            m_limbs[i] = std::uint32_t(cell);
        }
        trim();
        return *this;
    }

    // Quotient and remainder by schoolbook binary long division; divisor must not be zero.
    friend std::pair<BigUnsigned, BigUnsigned> divide(const BigUnsigned& dividend,
                                                      const BigUnsigned& divisor)
    {
        BigUnsigned quotient;
        BigUnsigned remainder;
        // The quotient is never larger than the dividend, so the same number of limbs is enough.
        std::vector<std::uint32_t> q(dividend.m_limbs.size(), 0);
        // Brings down one dividend bit at a time from the top. For 13 / 5 the remainder runs 1, 3,
        // 6 - 5 = 1, 3, so the quotient is 2 and the remainder 3. A zero dividend skips the loop
        // and gives two zeros.
        for (int i = dividend.bitLength() - 1; i >= 0; --i) {
            remainder = remainder.shiftedLeft(1);
            if (dividend.bit(i))
                remainder.add(1);
            // The remainder was below the divisor before this step, so it is now below twice the
            // divisor and one subtraction is enough.
            if (divisor <= remainder) {
                remainder.subtract(divisor);
                q[std::size_t(i / 32)] |= 1u << (i % 32);
            }
        }
        quotient = fromLimbs(std::move(q));
        return {quotient, remainder};
    }

    // Decimal digits, for messages.
    std::string toString() const
    {
        // Zero has no limbs, so the loop below would give an empty string.
        if (isZero())
            return "0";
        std::string digits;
        std::vector<std::uint32_t> rest = m_limbs;
        // Each pass divides the whole number by 10 in place, and what is left over is the next
        // digit, lowest first.
        while (!rest.empty()) {
            std::uint64_t remainder = 0;
            for (std::size_t i = rest.size(); i-- > 0;) {
                // The remainder is at most 9, so the cell is below 10 * 2^32 and its tenth fits in
                // a limb.
                const std::uint64_t cell = (remainder << 32) | rest[i];
                rest[i] = std::uint32_t(cell / 10);
                remainder = cell % 10;
            }
            digits.push_back(char('0' + remainder));
            // Dropping emptied top limbs is what ends the outer loop.
            while (!rest.empty() && rest.back() == 0)
                rest.pop_back();
        }
        std::reverse(digits.begin(), digits.end());
        return digits;
    }

private:
    void trim()
    {
        while (!m_limbs.empty() && m_limbs.back() == 0)
            m_limbs.pop_back();
    }

    std::vector<std::uint32_t> m_limbs; // least significant first, no leading zero limbs
};
