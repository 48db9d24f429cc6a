// The size walk against du -sb on the many-files tree: warm with several thread counts and the
// program's own choice, confined to two CPUs in a child of its own, and cold.
#include "BenchContext.h"
#include "BenchParts.h"
#include "ChildProcess.h"
#include "ConfinedWalk.h"
#include "ProgramDoors.h"
#include "SystemFacts.h"
#include "Timing.h"

#include "service/PosixFileSystem.h"

#include <stdexcept>
#include <unistd.h>

using posix::PosixFileSystem;

namespace {

// Builds a new PosixFileSystem for each call, so no service object is carried from one run to the
// next. timeWalk calls this inside secondsOf, so the service's setup and tear-down count in the
// measured time.
TreeStats walkTree(const std::string& path, int threads)
{
    PosixFileSystem fileSystem(threads);
    return measureFolder(fileSystem, path);
}

} // namespace

void measureWalks(BenchContext& bench)
{
    progress("size walk vs du -sb on " + bench.many);
    const std::vector<std::string> du = {"du", "-sb", bench.many};
    // A du that fails throws and ends the measurement, because its time would otherwise enter the
    // median the walks are compared with.
    auto timeDu = [&] {
        const ChildRun run = runChild(du, false);
        if (!run.succeeded)
            throw std::runtime_error(commandText(du) + " failed (" + run.how + ")");
        return run.seconds;
    };
    // Only the walk lies between the two clock readings; its totals are compared with
    // bench.manyTotals after the clock has stopped, so checking each run costs its figure nothing.
    auto timeWalk = [&](int threads) {
        TreeStats stats;
        const double seconds = secondsOf([&] { stats = walkTree(bench.many, threads); });
        bench.checks.expect("GetFolder(many, " + std::to_string(threads) + " threads)",
                            totalsOf(stats), bench.manyTotals);
        return seconds;
    };

    auto timeDefaultWalk = [&] {
        return bench.timeProgramWalk("GetFolder(many), the program's own threads");
    };

    // Each variant runs once with its time thrown away, so the first counted run does not pay for
    // reading the tree's metadata from disk.
    timeDu(); // warm-up pass
    timeWalk(fixedThreads);
    timeWalk(bench.allThreads);
    timeDefaultWalk();
    std::vector<double> duTimes, walkDefault, walk2, walkAll, walk1;
    // A round runs each variant once instead of finishing one before the next, so a slow spell of
    // the machine falls on du and the walks alike.
    for (int r = 0; r < bench.options.repeat; ++r) {
        duTimes.push_back(timeDu());
        walkDefault.push_back(timeDefaultWalk());
        walk2.push_back(timeWalk(fixedThreads));
        walkAll.push_back(timeWalk(bench.allThreads));
        walk1.push_back(timeWalk(1));
    }
    std::printf("\nruns of the size walk on many:\n");
    printRuns("du -sb", duTimes);
    printRuns("walk, program default (" + std::to_string(bench.defaultThreads) + " threads)",
              walkDefault);
    // The 2 is written out here and in the figure's text below, while the runs use fixedThreads,
    // so these have to change together.
    printRuns("walk, 2 threads", walk2);
    printRuns("walk, " + std::to_string(bench.allThreads) + " threads", walkAll);
    printRuns("walk, 1 thread", walk1);
    // The peer of the four figures that follow. With du runs of 1.4, 0.9 and 1.0 s it is 1.0,
    // untouched by the slow run; a default walk median of 0.12 s then makes a ratio of 0.12,
    // within the first figure's 0.15.
    const double duMedian = median(duTimes);
    bench.report.figures.push_back(
        {"walk_default_vs_du",
         "size walk, program default (" + std::to_string(bench.defaultThreads) + ") / du -sb",
         median(walkDefault), duMedian, "s", "<= 0.15"});
    bench.report.figures.push_back(
        {"walk_vs_du", "size walk, 2 threads / du -sb", median(walk2), duMedian, "s", "<= 0.5"});
    bench.report.figures.push_back(
        {"walk_all_vs_du", "size walk, " + std::to_string(bench.allThreads) + " threads / du -sb",
         median(walkAll), duMedian, "s", ""});
    bench.report.figures.push_back(
        {"walk_1_vs_du", "size walk, 1 thread / du -sb", median(walk1), duMedian, "s", ""});

    // The same on two CPUs: a child confines itself, du included, and picks its own threads.
    progress("size walk vs du -sb on " + bench.many + ", confined to 2 CPUs");
    // The CPU and thread counts printed below come from this result. Its walk is set against its
    // own du times, since the du runs above had more CPUs to use.
    const ConfinedWalkTimes confined =
        runConfinedWalk(selfExecutable(), bench.many, bench.options.repeat);
    std::printf("\nruns of the size walk on many, confined to %d CPUs:\n", confined.cpus);
    printRuns("du -sb", confined.du);
    printRuns("walk, program default (" + std::to_string(confined.threads) + " threads)",
              confined.walk);
    bench.report.figures.push_back({"walk_default_2cpu_vs_du",
                                    "same on " + std::to_string(confined.cpus) + " CPUs (" +
                                        std::to_string(confined.threads) + " threads) / du -sb",
                                    median(confined.walk), median(confined.du), "s", "<= 0.5"});
}

void measureColdWalks(BenchContext& bench)
{
    progress("size walk vs du -sb on " + bench.many + ", page cache dropped before every run");
    // Asked before the first run, in a smoke run too, so a missing permission costs this one
    // figure and leaves a note instead of ending the benchmark.
    const bool allowed = access("/proc/sys/vm/drop_caches", W_OK) == 0;
    if (!allowed) {
        bench.report.skip("walk_cold_vs_du skipped: this process may not write "
                          "/proc/sys/vm/drop_caches (run as root)");
        return;
    }
    // The smoke run is part of the test run, beside other work: it walks the path but leaves
    // the machine's cache alone.
    auto dropOrSay = [&] {
        if (bench.options.smoke)
            return;
        if (!dropPageCache())
            throw std::runtime_error("cannot drop the page cache");
    };
    const std::vector<std::string> du = {"du", "-sb", bench.many};
    std::vector<double> duTimes, walkTimes;
    for (int r = 0; r < bench.options.repeat; ++r) {
        dropOrSay();
        const ChildRun run = runChild(du, false);
        if (!run.succeeded)
            throw std::runtime_error(commandText(du) + " failed (" + run.how + ")");
        duTimes.push_back(run.seconds);
        // du has just brought the tree's folders and inodes back into the cache; without this
        // second drop the walk would run warm and look faster than it is.
        dropOrSay();
        walkTimes.push_back(bench.timeProgramWalk("GetFolder(many) after dropping the cache"));
    }
    std::printf("\nruns of the size walk on many, cold cache%s:\n",
                bench.options.smoke ? " (smoke run: cache left warm)" : "");
    printRuns("du -sb", duTimes);
    printRuns("walk, program default (" + std::to_string(bench.defaultThreads) + " threads)",
              walkTimes);
    bench.report.figures.push_back({"walk_cold_vs_du",
                                    "cold size walk, program default / cold du -sb",
                                    median(walkTimes), median(duTimes), "s", "<= 0.3"});
}
