// Peak memory of the size walk, one child process per tree (this program in its --walk-child
// mode): the walk's memory must not grow with the number of files, only with the depth.
#include "BenchContext.h"
#include "BenchParts.h"
#include "ChildProcess.h"
#include "SystemFacts.h"
#include "Timing.h"

#include <malloc.h>
#include <sstream>
#include <stdexcept>

namespace {

// Peak memory of one walk child.
struct WalkMemory
{
    long maxRssKib = 0;
    long highWaterKib = 0;
};

WalkMemory walkChildMemory(BenchContext& bench, const std::string& path, const FileTotals& expected,
                           const std::string& label)
{
    const std::vector<std::string> command = {selfExecutable(), "--walk-child", path,
                                              std::to_string(bench.defaultThreads)};
    const ChildRun run = runChild(command, true);
    if (!run.succeeded)
        throw std::runtime_error("the walk child for " + path + " failed (" + run.how + ")");
    FileTotals got;
    std::uint64_t folders = 0;
    long highWaterKib = 0;
    std::istringstream(run.output) >> got.bytes >> got.files >> folders >> highWaterKib;
    bench.checks.expect("walk child on " + label, got, expected);
    return {run.maxRssKib, highWaterKib};
}

} // namespace

void measureWalkMemory(BenchContext& bench)
{
    progress("peak memory of the size walk, in a child process each");
    // The child starts as a copy of this process, so keep this one small while it forks.
    malloc_trim(0);
    struct Case
    {
        std::string key, what, path;
        const FileTotals* totals;
    };
    const std::vector<Case> cases = {
        {"empty", "empty folder (the process alone)", bench.empty, &bench.emptyTotals},
        {"few",
         "few: " + std::to_string(bench.fewTotals.files) + " files, depth " +
             std::to_string(bench.fewShape.depth()),
         bench.few, &bench.fewTotals},
        {"many",
         "many: " + std::to_string(bench.manyTotals.files) + " files, depth " +
             std::to_string(bench.manyShape.depth()),
         bench.many, &bench.manyTotals},
        {"deep",
         "deep: " + std::to_string(bench.deepTotals.files) + " files, depth " +
             std::to_string(bench.deepShape.depth()),
         bench.deep, &bench.deepTotals},
    };
    for (const Case& c : cases) {
        walkChildMemory(bench, c.path, *c.totals, c.key); // warm-up pass
        std::vector<double> rss, highWater;
        for (int r = 0; r < bench.options.repeat; ++r) {
            const WalkMemory memory = walkChildMemory(bench, c.path, *c.totals, c.key);
            rss.push_back(static_cast<double>(memory.maxRssKib));
            highWater.push_back(static_cast<double>(memory.highWaterKib));
        }
        bench.report.memory.push_back(
            {c.key, c.what, static_cast<long>(median(rss)), static_cast<long>(median(highWater))});
    }
}
