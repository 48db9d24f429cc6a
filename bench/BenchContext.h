// What every part of the benchmark shares: the options, the work folder and its trees with
// their find totals, the walk threads, the checks of every total and the report the figures go
// into. A part is a function of this context (see BenchParts.h).
#pragma once

#include "BenchOptions.h"
#include "BenchReport.h"
#include "BenchTrees.h"
#include "FileTotals.h"

#include <string>

struct TreeStats;

// The thread count of the figures kept from before the program chose its own.
inline constexpr int fixedThreads = 2;

struct BenchContext
{
    // Prepares the work folder (throws when it is not the benchmark's own).
    explicit BenchContext(const BenchOptions& options);

    // Builds the trees, or reuses those built before with the same parameters, and sums them
    // with find.
    void buildTrees();
    // A fresh copy of the many-files tree at path (built from its seed, then synced), for the
    // figures that use their tree up.
    void buildFreshMany(const std::string& path) const;
    // The program's own walk of the many-files tree (opened and measured as the run does, with
    // the threads it picks), its totals checked under label.
    double timeProgramWalk(const std::string& label);

    BenchOptions options;
    BenchWorkdir workdir;
    int allThreads;
    int defaultThreads = 0; // what the program itself picks for the many-files tree
    FolderTreeShape manyShape, fewShape, deepShape, tinyShape;
    std::string many, few, deep, tiny, large, empty;
    FileTotals manyTotals, fewTotals, deepTotals, largeTotals, emptyTotals;
    TotalChecks checks;
    BenchReport report;
};

FileTotals totalsOf(const TreeStats& stats);
