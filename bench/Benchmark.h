// One run of the benchmark: builds or reuses its trees, times our walk, copy and move against
// their peers, measures the walk's peak memory, checks every total and prints the report.
#pragma once

#include "BenchOptions.h"
#include "BenchTrees.h"
#include "FileTotals.h"

#include <string>
#include <vector>

// One line of the timing table.
struct TimedFigure
{
    std::string key;
    std::string what;
    double ours = 0;
    double peer = 0;
    std::string unit; // "s" or "us"
    std::string goal;
    double ratio() const { return peer > 0 ? ours / peer : 0; }
};

// Peak memory of one walk child.
struct WalkMemory
{
    long maxRssKib = 0;
    long highWaterKib = 0;
};

class Benchmark
{
public:
    // Prepares the work folder (throws when it is not the benchmark's own).
    explicit Benchmark(const BenchOptions& options);

    // Builds or reuses the trees, runs the parts the options ask for and prints the report.
    // Returns 0, or 1 when any total disagreed with find; throws when a step fails.
    int run();

private:
    void buildTrees();
    void measureWalks();
    void measureColdWalks();
    void measureCopies();
    void measureMoves();
    void measureCrossMove();
    void measureDeletes();
    void measureJobs();
    void measureStart();
    void measureWalkMemory();
    void printReport() const;

    // The program's own walk of the many-files tree (GetFolder, with the threads it picks),
    // its totals checked under label.
    double timeProgramWalk(const std::string& label);
    double timeCopy(bool ours, const std::string& source, const FileTotals& sourceTotals,
                    int threads, const std::string& label);
    double timeMoves(const std::string& name);
    // A fresh copy of the many-files tree at path (built from its seed, then synced), for the
    // figures that use their tree up.
    void buildFreshMany(const std::string& path);
    WalkMemory walkChildMemory(const std::string& path, const FileTotals& expected,
                               const std::string& label);

    BenchOptions m_options;
    BenchWorkdir m_workdir;
    int m_allThreads;
    int m_defaultThreads = 0; // what the program itself picks for the many-files tree
    FolderTreeShape m_manyShape, m_fewShape, m_deepShape, m_tinyShape;
    std::string m_many, m_few, m_deep, m_tiny, m_large, m_empty;
    FileTotals m_manyTotals, m_fewTotals, m_deepTotals, m_largeTotals, m_emptyTotals;
    std::string m_copyTarget;
    std::string m_copyNote;
    std::vector<std::string> m_notes; // figures skipped, and why
    TotalChecks m_checks;
    std::vector<TimedFigure> m_figures;
    struct MemoryFigure
    {
        std::string key, what;
        long kib;          // ru_maxrss from wait4
        long highWaterKib; // VmHWM the child read itself
    };
    std::vector<MemoryFigure> m_memory;
};
