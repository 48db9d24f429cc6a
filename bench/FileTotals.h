// The reference every total of the benchmark is checked against: what
// `find DIR -type f -printf '%s\n'` adds up to (apparent bytes of regular files, and how many).
#pragma once

#include <cstdint>
#include <string>

struct FileTotals
{
    std::uint64_t bytes = 0;
    std::uint64_t files = 0;
    friend bool operator==(const FileTotals&, const FileTotals&) = default;
};

// "N bytes in M files"
std::string describe(const FileTotals& totals);

// Runs find on the folder and sums its output; throws when find fails.
FileTotals findTotals(const std::string& path);

// Collects wrong totals; each is printed the moment it is seen, in capitals, on both streams.
class TotalChecks
{
public:
    void expect(const std::string& what, const FileTotals& got, const FileTotals& wanted);
    int mismatches() const { return m_mismatches; }

private:
    int m_mismatches = 0;
};
