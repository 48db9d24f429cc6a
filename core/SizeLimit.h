// The size limit rule: turns the size text of the window ("512", "256K", "1.5M", "1G", "2T")
// into the number of bytes a folder may hold at most. Units are powers of 1024.
#pragma once

#include <QString>

#include <cstdint>

// An exact, non-negative decimal: numerator / 10^scale. It holds every limit the rule can give
// (below 2^96 bytes); a text whose limit would not fit is taken as "no limit" (unbounded).
// 128-bit arithmetic keeps every product of the rule exact; __extension__ marks the GNU type.
__extension__ using UInt128 = unsigned __int128;

struct ExactDecimal
{
    UInt128 numerator = 0;
    int scale = 0;          // number of decimal places, 0 to 38
    bool unbounded = false; // a limit beyond any folder's size

    // True when a folder of `bytes` fits under this limit.
    bool admits(std::uint64_t bytes) const;
    // Plain decimal digits, with a point only when there is a fraction ("102.4", "1572864").
    QString toString() const;

    friend bool operator==(const ExactDecimal& a, const ExactDecimal& b);
};

struct SizeLimit
{
    bool blnValid = false;
    double dblNumber = 0.0;
    std::uint64_t decMultiplier = 0;
    ExactDecimal decLimit;
};

// Reads the size text; touches nothing else. Invalid texts give blnValid == false.
SizeLimit ParseSizeLimit(const QString& text);
