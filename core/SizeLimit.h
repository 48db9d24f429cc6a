// The size limit rule: turns the size text of the window ("512", "256K", "1.5M", "1G", "2T")
// into the number of bytes a folder may hold at most. Units are powers of 1024.
//
// A text is valid when every character but the last is an ASCII digit or ".", and the last,
// turned to lower case, is an ASCII digit or one of k, m, g, t (so "K" counts, and so does the
// Kelvin sign, whose lower case is "k"). The number is the longest beginning of the
// number text made of digits with at most one point ("1.2.3" reads 1.2, "" and "." read 0).
// With a unit the number enters as its nearest 15-significant-digit value and is multiplied
// exactly; without one the limit is the number itself. A valid text whose limit is not finite or
// reaches 2^96 bytes stands for "no limit": every folder qualifies.
#pragma once

#include <QString>

#include <cstdint>

// 128-bit arithmetic keeps every product of the rule exact; __extension__ marks the GNU type.
__extension__ using UInt128 = unsigned __int128;

// An exact, non-negative decimal: numerator / 10^scale, with no trailing zero in the numerator
// when scale > 0. A limit beyond what a folder can hold is `unbounded`.
struct ExactDecimal
{
    UInt128 numerator = 0;
    int scale = 0; // decimal places; 0 for whole numbers
    bool unbounded = false;

    // True when a folder of `bytes` is at most this limit.
    bool admits(std::uint64_t bytes) const;
    // Plain decimal digits, with a point only when there is a fraction ("102.4", "1572864");
    // "unbounded" for no limit.
    QString toString() const;

    friend bool operator==(const ExactDecimal&, const ExactDecimal&) = default;
};

// What ParseSizeLimit read: whether the text is valid, its number, its unit's factor and the
// limit in bytes. When blnValid is false the other fields mean nothing.
struct SizeLimit
{
    bool blnValid = false;
    double dblNumber = 0.0;
    std::uint64_t decMultiplier = 0;
    ExactDecimal decLimit;

    bool valid() const { return blnValid; }
    // True when a folder of `bytes` may be moved or copied; false for every size when the text
    // was not valid.
    bool admits(std::uint64_t bytes) const { return blnValid && decLimit.admits(bytes); }
};

// Reads the size text; touches nothing else and never depends on the process's locale.
SizeLimit ParseSizeLimit(const QString& text);
