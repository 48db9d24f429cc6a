// Copies of the many-files and the large-files tree to the copy target (another filesystem)
// against cp -a, through the program's own copy: aside, then published under its name. The copies
// live in a scratch folder of this run only and are removed outside the timing.
#include "BenchContext.h"
#include "BenchParts.h"
#include "ChildProcess.h"
#include "ProgramDoors.h"
#include "ScratchFolder.h"
#include "SystemFacts.h"
#include "Timing.h"

#include "service/PosixFileSystem.h"

#include <stdexcept>
#include <utility>

using posix::PosixFileSystem;

namespace {

// Makes one copy, checks it, removes it and returns only the seconds of the copying. With ours
// false, threads is ignored and cp does the work.
double timeCopy(BenchContext& bench, const std::string& copyTarget, bool ours,
                const std::string& source, const FileTotals& sourceTotals, int threads,
                const std::string& label)
{
    // Must end in the name passed to copyFolder below, as both ways of copying are checked and
    // removed at this path. It must also not exist yet: cp -a into an existing folder would put
    // the source inside it, one level too deep.
    const std::string destination = copyTarget + "/copy";
    double seconds = 0;
    if (ours) {
        TreeStats stats;
        seconds = secondsOf([&] {
            PosixFileSystem fileSystem(threads); // 0: the program's own choice
            stats = copyFolder(fileSystem, source, copyTarget, "copy");
        });
        // Compares the copier's own count with find's totals of the source; the check after the
        // branches counts what actually arrived on disk, for cp too.
        bench.checks.expect(label + ": what the copier counted", totalsOf(stats), sourceTotals);
    } else {
        const std::vector<std::string> cp = {"cp", "-a", source, destination};
        const ChildRun run = runChild(cp, false);
        if (!run.succeeded)
            throw std::runtime_error(commandText(cp) + " failed (" + run.how + ")");
        // The child's own wall time, from fork to the end of wait4, so checking its result is not
        // included.
        seconds = run.seconds;
    }
    bench.checks.expect(label + ": the copy", findTotals(destination), sourceTotals);
    // Clears the name for the next call, after the clock has stopped.
    removeTree(destination);
    return seconds;
}

} // namespace

void measureCopies(BenchContext& bench)
{
    // The copies live in a scratch folder of this run only; it goes away at the end of this step.
    if (deviceOf(bench.options.target) == deviceOf(bench.options.workdir)) {
        // With equal device numbers the copy would stay on one filesystem, which is not the case
        // these figures describe. The reason goes into the report's notes and the other parts
        // still run.
        bench.report.skip("copy target " + bench.options.target + " is on the same filesystem as " +
                          bench.options.workdir + ": copy ratios skipped");
        return;
    }
    // Has to outlive each call of measure below, as the copies go into it.
    ScratchFolder scratch(bench.options.target);
    const std::string copyTarget = scratch.path();

    // Measures one tree with cp and with each thread count, and returns cp's median together with
    // our medians in the order of threadCounts. A count of 0 stands for the program's own choice.
    auto measure = [&](const std::string& name, const std::string& source, const FileTotals& totals,
                       std::vector<int> threadCounts) {
        progress("copy " + source + " -> " + copyTarget + " vs cp -a");
        // The warm-up copies are checked like the others, but their times are dropped.
        timeCopy(bench, copyTarget, false, source, totals, 0, "cp -a " + name + " (warm-up)");
        for (int threads : threadCounts)
            timeCopy(bench, copyTarget, true, source, totals, threads,
                     "CopyFolderAside " + name + " (warm-up)");
        std::vector<double> cp;
        std::vector<std::vector<double>> ours(threadCounts.size());
        // Each round runs cp once and then every thread count once, so a slow spell of the machine
        // is shared among them. With 3 repeats and 3 thread counts that makes 3 cp copies and 9 of
        // ours.
        for (int r = 0; r < bench.options.repeat; ++r) {
            cp.push_back(timeCopy(bench, copyTarget, false, source, totals, 0, "cp -a " + name));
            for (std::size_t k = 0; k < threadCounts.size(); ++k) {
                // ours[k] collects the runs of threadCounts[k]; the printing below relies on the
                // two sharing an index.
                ours[k].push_back(timeCopy(bench, copyTarget, true, source, totals, threadCounts[k],
                                           "CopyFolderAside " + name + " " +
                                               std::to_string(threadCounts[k]) + " threads"));
            }
        }
        std::printf("\nruns of the copy of %s:\n", name.c_str());
        printRuns("cp -a", cp);
        std::vector<double> medians;
        for (std::size_t k = 0; k < ours.size(); ++k) {
            printRuns(threadCounts[k] == 0
                          ? "CopyFolderAside, program default (" +
                                std::to_string(bench.defaultThreads) + " threads)"
                          : "CopyFolderAside, " + std::to_string(threadCounts[k]) + " threads",
                      ours[k]);
            medians.push_back(median(ours[k]));
        }
        return std::make_pair(median(cp), medians);
    };

    // The list's order fixes the indices used below: 0 is the program's default, 1 is fixedThreads
    // and 2 is all threads. Reordering it would put times under the wrong keys.
    const auto [cpSmall, oursSmall] =
        measure("many", bench.many, bench.manyTotals, {0, fixedThreads, bench.allThreads});
    // Our time goes before the peer's, as ratio() divides the first by the second: 0.5 s against
    // 10 s gives 0.05, within the goal of 0.1.
    bench.report.figures.push_back({"copy_small_default_vs_cp",
                                    "copy small files, program default / cp -a", oursSmall[0],
                                    cpSmall, "s", "<= 0.1"});
    bench.report.figures.push_back({"copy_small_vs_cp", "copy small files, 2 threads / cp -a",
                                    oursSmall[1], cpSmall, "s", "<= 0.5"});
    // The goal is left empty, so this figure is reported without a limit. Its label names the
    // actual thread count, which differs between machines.
    bench.report.figures.push_back(
        {"copy_small_all_vs_cp",
         "copy small files, " + std::to_string(bench.allThreads) + " threads / cp -a", oursSmall[2],
         cpSmall, "s", ""});
    // Only two thread counts here, so oursLarge ends at index 1.
    const auto [cpLarge, oursLarge] =
        measure("large", bench.large, bench.largeTotals, {0, fixedThreads});
    bench.report.figures.push_back({"copy_large_default_vs_cp",
                                    "copy large files, program default / cp -a", oursLarge[0],
                                    cpLarge, "s", "<= 1.05"});
    bench.report.figures.push_back({"copy_large_vs_cp", "copy large files, 2 threads / cp -a",
                                    oursLarge[1], cpLarge, "s", "<= 1.05"});
}
