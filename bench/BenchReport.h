// The benchmark's results and their printing: the table of timed figures (ours against a peer in
// the same run), the walk's peak memory, the notes on what was skipped, and the last line with
// every figure as name=value for scripts to read.
#pragma once

#include "FileTotals.h"

#include <cstdint>
#include <string>
#include <vector>

// One line of the timing table.
struct TimedFigure
{
    std::string key;
    std::string what;
    double ours = 0;
    double peer = 0;
    std::string unit; // "s", "us" or "KiB"
    std::string goal;
    double ratio() const { return peer > 0 ? ours / peer : 0; }
};

// Peak memory of the size walk on one tree, in a child process.
struct MemoryFigure
{
    std::string key, what;
    long kib;          // ru_maxrss from wait4
    long highWaterKib; // VmHWM the child read itself
};

struct BenchReport
{
    std::vector<TimedFigure> figures;
    std::vector<MemoryFigure> memory; // empty, few, many, deep, in that order
    std::vector<std::string> notes;   // figures skipped, and why

    // Notes the reason a figure was skipped, and says so at once.
    void skip(const std::string& why);
    const TimedFigure* figure(const std::string& key) const;

    // Prints the table, the memory, the totals' verdict and the last line. threads: the walk's
    // own choice; jobEntries and deepFactor: the options the memory and job lines name.
    void print(const TotalChecks& checks, int threads, std::uint64_t jobEntries,
               std::uint64_t deepFactor) const;
};
