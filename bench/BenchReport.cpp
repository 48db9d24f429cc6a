// The table is printed in the order the figures were taken; the last line in a fixed order of
// keys, so that runs compare line by line.
#include "BenchReport.h"

#include "Timing.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

// Collects what the parts measured and prints it twice: as tables for people, then as one
// name=value line for scripts. The parts fill figures, memory and notes first, and print reads
// them without changing anything. Figures are looked up by key, so a part that did not run simply
// leaves its names out of the last line. skip both keeps its message for the final output and
// shows it at once through progress.
void BenchReport::skip(const std::string& why)
{
    notes.push_back(why);
    progress(why);
}

// Searches in order, so the first of two figures with the same key wins; null means it was not
// measured. The pointer goes into the figures vector and must not be kept while more are added.
const TimedFigure* BenchReport::figure(const std::string& key) const
{
    for (const TimedFigure& f : figures) {
        if (f.key == key)
            return &f;
    }
    return nullptr;
}

void BenchReport::print(const TotalChecks& checks, int threads, std::uint64_t jobEntries,
                        std::uint64_t deepFactor) const
{
    std::printf("\n%-24s %-50s %12s %12s %7s  %s\n", "figure", "ours / peer", "ours", "peer",
                "ratio", "goal");
    for (const TimedFigure& row : figures) {
        // Seconds get three decimals, while microseconds and KiB get one. A ratio of 2 s against 4
        // s prints as 0.50, and a peer of zero also gives 0.00.
        const bool micro = row.unit != "s";
        std::printf("%-24s %-50s %10s %s %10s %s %7s  %s\n", row.key.c_str(), row.what.c_str(),
                    fixed(row.ours, micro ? 1 : 3).c_str(), row.unit.c_str(),
                    fixed(row.peer, micro ? 1 : 3).c_str(), row.unit.c_str(),
                    fixed(row.ratio(), 2).c_str(), row.goal.c_str());
    }
    for (const std::string& note : notes)
        std::printf("%s\n", note.c_str());

    // Entries are matched by position, not by their key, so whoever fills memory has to keep this
    // order.
    long kibOf[4] = {0, 0, 0, 0}; // empty, few, many, deep
    for (std::size_t k = 0; k < memory.size() && k < 4; ++k)
        kibOf[k] = memory[k].kib;
    // A zero for the few tree gives a ratio of 0 instead of a division by zero.
    const double manyVsFew = kibOf[1] > 0 ? static_cast<double>(kibOf[2]) / kibOf[1] : 0;
    const double deepVsFew = kibOf[1] > 0 ? static_cast<double>(kibOf[3]) / kibOf[1] : 0;
    // Both ratios need all four walks, so a partial set prints neither the table nor the ratios.
    const bool memoryMeasured = memory.size() == 4;
    if (memoryMeasured) {
        std::printf("\npeak memory of the size walk (%d threads, the program default, in a child "
                    "process; ru_maxrss from wait4, which includes the pages fork() copied, and "
                    "the child's own VmHWM):\n",
                    threads);
        for (const MemoryFigure& walk : memory) {
            std::printf("  walk_rss_kib_%-6s %-40s %8ld KiB  (VmHWM %ld KiB)\n", walk.key.c_str(),
                        walk.what.c_str(), walk.kib, walk.highWaterKib);
        }
        // The empty walk is the cost of the process itself: 4000 KiB there and 4500 KiB for few
        // print as 500. Measuring noise below the baseline is shown as 0.
        auto aboveProcess = [&](long kib) { return std::to_string(std::max(0L, kib - kibOf[0])); };
        std::printf("  above the empty walk: few %s KiB, many %s KiB, deep %s KiB\n",
                    aboveProcess(kibOf[1]).c_str(), aboveProcess(kibOf[2]).c_str(),
                    aboveProcess(kibOf[3]).c_str());
        std::printf("  rss_many_vs_few  %.2f  (10x the files, same depth: goal ~1)\n", manyVsFew);
        std::printf("  rss_deep_vs_few  %.2f  (same files, %" PRIu64 "x deeper: may grow)\n",
                    deepVsFew, deepFactor);
    }

    std::printf("\ntotals: %s\n",
                checks.mismatches() == 0
                    ? "every walk, copy and move agrees with find -type f"
                    : (std::to_string(checks.mismatches()) + " MISMATCH(ES), see above").c_str());

    std::string last;
    auto add = [&](const std::string& key, const std::string& value) {
        last += (last.empty() ? "" : " ") + key + "=" + value;
    };
    // The keys are spelled as the parts store them; one renamed on either side would silently drop
    // out of the line.
    for (const char* key : {"walk_vs_du", "walk_all_vs_du", "copy_small_vs_cp", "copy_large_vs_cp",
                            "move_big_vs_small"}) {
        if (const TimedFigure* found = figure(key))
            add(key, fixed(found->ratio(), 2));
    }
    if (memoryMeasured) {
        add("rss_many_vs_few", fixed(manyVsFew, 2));
        add("rss_deep_vs_few", fixed(deepVsFew, 2));
    }
    for (const char* key :
         {"walk_1_vs_du", "copy_small_all_vs_cp", "walk_default_vs_du", "walk_default_2cpu_vs_du",
          "walk_cold_vs_du", "copy_small_default_vs_cp", "copy_large_default_vs_cp",
          "move_cross_vs_mv", "delete_vs_rm", "job_vs_renames", "names_same_vs_distinct",
          "start_vs_label_qt", "start_vs_minimal_qt", "start_rss_vs_minimal_qt"}) {
        if (const TimedFigure* found = figure(key))
            add(key, fixed(found->ratio(), 2));
    }
    if (const TimedFigure* job = figure("job_vs_renames")) {
        add("job_per_entry_us", fixed(job->ours, 1));
        add("rename_per_entry_us", fixed(job->peer, 1));
    }
    // The 10k name is kept for runs with exactly 10000 entries, so times of other sizes are not
    // compared with it.
    if (const TimedFigure* names = figure("names_same_vs_distinct"))
        add(jobEntries == 10000 ? "names_same_10k_s" : "names_same_s", fixed(names->ours, 3));
    if (const TimedFigure* start = figure("start_vs_minimal_qt"))
        add("start_s", fixed(start->ours, 3));
    if (const TimedFigure* rss = figure("start_rss_vs_minimal_qt"))
        add("start_rss_kib", fixed(rss->ours, 0));
    // Printed for whatever was measured, even when the ratios above were left out.
    for (const MemoryFigure& walk : memory)
        add("walk_rss_kib_" + walk.key, std::to_string(walk.kib));
    add("totals", checks.mismatches() == 0 ? "ok" : "MISMATCH");
    std::printf("%s\n", last.c_str());
    std::fflush(stdout);
}
