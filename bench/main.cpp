// kumoneri-bench: times Kumoneri's own tree walk, copy, move and removal against `du -sb`,
// `cp -a`, `mv` and `rm -rf`, whole runs of OrganizeFolders against bare renames, and the start
// of the window against a minimal Qt program, in one run, on trees it builds itself, and prints
// the ratios ours / peer. Every total is checked against `find DIR -type f -printf '%s\n'`; a wrong
// total fails the run, a slow one never does.
#include "BenchOptions.h"
#include "Benchmark.h"
#include "ConfinedWalk.h"
#include "ProgramDoors.h"

#include "service/PosixFileSystem.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <optional>
#include <string>

using posix::PosixFileSystem;

namespace {

// The hidden child mode of the memory figure: walk one tree, print its totals, exit.
int walkChildMain(const char* path, const char* threads)
{
    try {
        PosixFileSystem fs(std::atoi(threads));
        const TreeStats stats = measureFolder(fs, path);
        // VmHWM is the peak of this image alone: ru_maxrss also holds what fork() copied.
        long highWaterKib = 0;
        std::ifstream status("/proc/self/status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("VmHWM:", 0) == 0)
                highWaterKib = std::atol(line.c_str() + 6);
        }
        std::printf("%" PRIu64 " %" PRIu64 " %" PRIu64 " %ld\n", stats.bytes, stats.files,
                    stats.folders, highWaterKib);
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "kumoneri-bench: %s\n", error.what());
        return 1;
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::strcmp(argv[1], "--walk-child") == 0)
        return walkChildMain(argv[2], argv[3]);
    if (argc == 4 && std::strcmp(argv[1], "--confined-walk") == 0)
        return confinedWalkChildMain(argv[2], argv[3]);

    int exitCode = 0;
    const std::optional<BenchOptions> options = parseBenchOptions(argc, argv, exitCode);
    if (!options)
        return exitCode;
    try {
        Benchmark benchmark(*options);
        return benchmark.run();
    } catch (const std::exception& error) {
        std::fflush(stdout);
        std::fprintf(stderr, "kumoneri-bench: %s\n", error.what());
        return 1;
    }
}
