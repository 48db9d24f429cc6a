// Each figure is the median of --repeat timed runs after one untimed warm-up run; the peers run
// as child processes, and the copies and moves are undone outside the timing.
#include "Benchmark.h"

#include "BenchParts.h"
#include "SystemFacts.h"

#include "service/PosixFileSystem.h"
#include "walk/WalkParallelism.h"

#include <QString>

#include <cstdio>
#include <ctime>
#include <thread>

using posix::PosixFileSystem;
using posix::WalkParallelism;

Benchmark::Benchmark(const BenchOptions& options) : m_bench(options) {}

// The order matters: printHeader also sets defaultThreads, which parts and the report read later,
// and the parts need the trees. An exception from any step leaves here before the report is
// printed.
int Benchmark::run()
{
    printHeader();
    m_bench.buildTrees();
    // The trees are built whichever parts are chosen. Parts sharing a name are switched together:
    // "move" runs both measureMoves and measureCrossMove.
    for (const BenchPart& part : parts()) {
        if (m_bench.options.runs(part.name))
            part.measure(m_bench);
    }
    m_bench.report.print(m_bench.checks, m_bench.defaultThreads, m_bench.options.jobEntries,
                         m_bench.options.deepFactor);
    // Only wrong totals change the status; a figure that misses its goal still returns 0.
    return m_bench.checks.mismatches() == 0 ? 0 : 1;
}

void Benchmark::printHeader()
{
    const BenchOptions& options = m_bench.options;
    std::time_t now = std::time(nullptr);
    char stamp[64];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S UTC", std::gmtime(&now));
    std::printf("kumoneri-bench %s%s\n", stamp, options.smoke ? " (smoke run)" : "");
    // Asked of the work folder because the trees that get walked lie there. The value is kept in
    // the context, not just printed.
    m_bench.defaultThreads =
        PosixFileSystem().walkThreadsFor(QString::fromLocal8Bit(options.workdir.c_str()));
    std::printf("cores: %u, %d allowed; walk threads: %d (the program's own choice for the work "
                "folder's storage), 1, %d and %d (all cores)\n",
                std::thread::hardware_concurrency(), WalkParallelism::allowedCpus(),
                m_bench.defaultThreads, fixedThreads, m_bench.allThreads);
    std::printf("work folder: %s (%s); copy target: %s (%s); median of %d run(s), warm cache\n",
                options.workdir.c_str(), filesystemType(options.workdir).c_str(),
                options.target.c_str(), filesystemType(options.target).c_str(), options.repeat);
    if (filesystemType(options.workdir) == "tmpfs")
        std::printf("note: the work folder is on a tmpfs; the figures are not those of a disk\n");
    std::fflush(stdout);
}
