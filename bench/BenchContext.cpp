// The trees are built once and reused while their stamps match (BenchTrees); the totals of find
// are the reference every walk, copy and move is checked against.
#include "BenchContext.h"

#include "ProgramDoors.h"
#include "SystemFacts.h"
#include "Timing.h"

#include "service/PosixFileSystem.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <thread>
#include <unistd.h>

using posix::PosixFileSystem;

// The initialisers read the parameter, which hides the member of the same name.
// hardware_concurrency() may return 0 when the count is unknown, so the floor of 2 covers that
// case as well as a single core: 0 or 1 becomes 2, and 8 stays 8.
BenchContext::BenchContext(const BenchOptions& options)
    : options(options), workdir(options.workdir),
      allThreads(static_cast<int>(std::max(2u, std::thread::hardware_concurrency())))
{
}

FileTotals totalsOf(const TreeStats& stats)
{
    // Filled by position: bytes first, then files. Both fields have the same type, so swapping
    // them would still compile and would make correct walks count as mismatches.
    return {stats.bytes, stats.files};
}

void BenchContext::buildTrees()
{
    // Trees that a move interrupted by a crash left parked are put back first.
    const std::string parked = workdir.pathOf("moved");
    // This has to come before the ensure calls below: a tree still parked is missing from its
    // usual place, and ensure would build it again.
    workdir.restoreParked("many", parked + "/many");
    workdir.restoreParked("tiny", parked + "/tiny");

    manyShape = {options.files, options.folders, 0, 8192, options.seed};
    // A tenth of the many tree by integer division, but at least 1: the default 200000 files and
    // 20000 folders give 20000 and 2000, while 5 files give 1 and not 0.
    fewShape = {std::max<std::uint64_t>(1, options.files / 10),
                std::max<std::uint64_t>(1, options.folders / 10), 0, 8192, options.seed + 1};
    // The chain is a multiple of the few tree's depth, counted as at least 1. If that depth were
    // 3, a factor of 10 would ask for chains 30 folders deep.
    const std::uint64_t deepChain =
        options.deepFactor * std::max<std::uint64_t>(1, fewShape.depth());
    // The file count stays that of few, so the two differ mainly in depth. The folder count is
    // raised to the chain length when it is smaller, so that at least one chain can reach its full
    // depth.
    deepShape = {fewShape.files, std::max(fewShape.folders, deepChain), deepChain, 8192,
                 options.seed + 2};
    tinyShape = {3, 1, 0, 8192, options.seed + 3};
    many = workdir.pathOf("many");
    few = workdir.pathOf("few");
    deep = workdir.pathOf("deep");
    tiny = workdir.pathOf("tiny");
    large = workdir.pathOf("large");
    empty = workdir.pathOf("empty");

    // The text from describe() serves as the stamp, so changing any field of a shape makes the
    // next run rebuild that tree. The progress lines inside the inner lambda appear only when it
    // really builds.
    auto ensureFolderTree = [&](const std::string& name, const FolderTreeShape& shape) {
        const bool built = workdir.ensure(name, shape.describe(), [&](const std::string& path) {
            progress("building " + path + " (" + shape.describe() + ")");
            const double seconds = secondsOf([&] { buildFolderTree(path, shape); });
            progress("built in " + fixed(seconds, 1) + " s");
        });
        if (!built)
            progress("reusing " + workdir.pathOf(name) + " (" + shape.describe() + ")");
    };
    ensureFolderTree("many", manyShape);
    ensureFolderTree("few", fewShape);
    ensureFolderTree("deep", deepShape);
    ensureFolderTree("tiny", tinyShape);
    ensureFolderTree("empty", FolderTreeShape{0, 0, 0, 0, 0});

    // This text is the stamp as well as the label in the table; rewording it would make existing
    // large trees count as different and be built again.
    const std::string largeParameters = "large_files=" + std::to_string(options.largeFiles) +
                                        " large_mib=" + std::to_string(options.largeMib) +
                                        " seed=" + std::to_string(options.seed);
    const bool builtLarge = workdir.ensure("large", largeParameters, [&](const std::string& path) {
        progress("building " + path + " (" + largeParameters + ")");
        const double seconds = secondsOf(
            [&] { buildLargeFiles(path, options.largeFiles, options.largeMib, options.seed); });
        progress("built in " + fixed(seconds, 1) + " s");
    });
    if (!builtLarge)
        progress("reusing " + large + " (" + largeParameters + ")");

    progress("summing sizes with find -type f");
    // Summed on every run, for reused trees too, because the later checks compare with what is on
    // disk now. The tiny tree gets no totals here.
    manyTotals = findTotals(many);
    fewTotals = findTotals(few);
    deepTotals = findTotals(deep);
    largeTotals = findTotals(large);
    emptyTotals = findTotals(empty);
    std::printf("\ntrees (find -type f totals):\n");
    std::printf("  many   %-72s %s\n", manyShape.describe().c_str(), describe(manyTotals).c_str());
    std::printf("  few    %-72s %s\n", fewShape.describe().c_str(), describe(fewTotals).c_str());
    std::printf("  deep   %-72s %s\n",
                (deepShape.describe() + " depth=" + std::to_string(deepShape.depth())).c_str(),
                describe(deepTotals).c_str());
    std::printf("  large  %-72s %s\n", largeParameters.c_str(), describe(largeTotals).c_str());
    std::printf("  (many: depth %" PRIu64 "; few: depth %" PRIu64 ")\n", manyShape.depth(),
                fewShape.depth());
    std::fflush(stdout);
}

// Needs manyShape, so buildTrees must have run first. The shape carries the seed, so each call
// gives the same files and manyTotals holds for the copy too.
void BenchContext::buildFreshMany(const std::string& path) const
{
    if (exists(path))
        removeTree(path);
    buildFolderTree(path, manyShape);
    // Writes the new tree out now, so that its pending writes don't run into the time measured
    // next.
    sync();
}

double BenchContext::timeProgramWalk(const std::string& label)
{
    TreeStats stats;
    // Creating the file system object is part of the measured time; comparing the totals is not.
    const double seconds = secondsOf([&] {
        PosixFileSystem fileSystem;
        stats = measureFolder(fileSystem, many);
    });
    checks.expect(label, totalsOf(stats), manyTotals);
    return seconds;
}
