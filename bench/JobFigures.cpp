// Whole runs of OrganizeFolders over many pending folders of one file each, moving them within
// the work folder, against the bare renames of the same folders; and a run of folders that all
// share one name, against the run of distinct names.
#include "BenchContext.h"
#include "BenchParts.h"
#include "PendingFolders.h"
#include "Timing.h"
#include "WholeRuns.h"

#include <cinttypes>
#include <cstdio>
#include <stdexcept>

void measureJobs(BenchContext& bench)
{
    const std::uint64_t count = bench.options.jobEntries;
    progress("whole runs over " + std::to_string(count) + " pending folders of one file each");
    auto timeRun = [&](const PendingFolders& folders, const std::string& label) {
        QString report;
        const double seconds =
            secondsOf([&] { report = organize(folders.paths(), folders.destination()); });
        if (movedLines(report) != count)
            throw std::runtime_error(label + ": " + std::to_string(movedLines(report)) + " of " +
                                     std::to_string(count) + " folders moved");
        bench.checks.expect(label, findTotals(folders.destination()), folders.movedTotals());
        folders.putBack();
        return seconds;
    };

    const PendingFolders distinct(bench.workdir.pathOf("job"), count,
                                  PendingFolders::Names::Distinct);
    const std::string bare = bench.workdir.pathOf("job") + "/bare";
    distinct.timeBareRenames(bare); // warm-up pass
    timeRun(distinct, "run of distinct names (warm-up)");
    std::vector<double> renames, runs;
    for (int r = 0; r < bench.options.repeat; ++r) {
        renames.push_back(distinct.timeBareRenames(bare));
        runs.push_back(timeRun(distinct, "run of distinct names"));
    }
    const double perEntry = 1e6 / static_cast<double>(count);
    std::printf("\nruns over %" PRIu64 " pending folders, each its own name (per entry):\n", count);
    printRuns("rename", renames, perEntry, "us");
    printRuns("OrganizeFolders", runs, perEntry, "us");
    bench.report.figures.push_back({"job_vs_renames", "whole run per entry / bare rename per entry",
                                    median(runs) * perEntry, median(renames) * perEntry, "us",
                                    "<= 3"});

    // One name for all: no warm-up, a slow search would take minutes per run.
    const PendingFolders same(bench.workdir.pathOf("names"), count, PendingFolders::Names::Same);
    std::vector<double> sameRuns;
    for (int r = 0; r < bench.options.repeat; ++r)
        sameRuns.push_back(timeRun(same, "run of one name"));
    std::printf("\nruns over %" PRIu64 " pending folders all called the same:\n", count);
    printRuns("OrganizeFolders, one name", sameRuns);
    printRuns("OrganizeFolders, distinct names", runs);
    bench.report.figures.push_back(
        {"names_same_vs_distinct",
         "run of " + std::to_string(count) + " of one name / distinct names", median(sameRuns),
         median(runs), "s", count == 10000 ? "<= 2 s (ours)" : ""});
}
