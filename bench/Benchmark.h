// One run of the benchmark: builds or reuses its trees, runs the parts the options ask for (each
// in a file of its own, listed in BenchParts.h) and prints the report.
#pragma once

#include "BenchContext.h"

class Benchmark
{
public:
    // Prepares the work folder (throws when it is not the benchmark's own).
    explicit Benchmark(const BenchOptions& options);

    // Returns 0, or 1 when any total disagreed with find; throws when a step fails.
    int run();

private:
    void printHeader();

    BenchContext m_bench;
};
