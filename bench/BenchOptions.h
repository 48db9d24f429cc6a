// The benchmark's command line: how big its trees are, how often each measurement is repeated,
// and where the trees and the copies live.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>

struct BenchOptions
{
    std::uint64_t files = 200000;  // small files (0-8 KiB) in the many-files tree
    std::uint64_t folders = 20000; // folders below its top folder
    std::uint64_t largeMib = 1000; // the large files together: about 1 GiB
    std::uint64_t largeFiles = 10; // how many large files share largeMib
    std::uint64_t deepFactor = 10; // the deep tree is this many times deeper than the few-files one
    std::uint64_t jobEntries = 10000; // pending folders of the whole-run figures
    int repeat = 3;                   // each figure is the median of this many timed runs
    std::uint64_t seed = 20261222;    // file sizes, places and contents follow from it
    std::string workdir = "/var/tmp/kumoneri-bench"; // the trees, on the root filesystem
    std::string target = "/dev/shm"; // copies go below here, ideally another filesystem
    bool smoke = false;              // a few hundred files, one run: checks the harness only
    // Which parts run (all by default): "walk", "cold", "copy", "move", "delete", "job",
    // "start", "memory".
    std::set<std::string> parts = {"walk",   "cold", "copy",  "move",
                                   "delete", "job",  "start", "memory"};
    bool runs(const char* part) const { return parts.count(part) != 0; }
};

// Reads the arguments. Returns nothing after --help (exitCode 0) or a bad argument (exitCode 2),
// having printed the usage.
std::optional<BenchOptions> parseBenchOptions(int argc, char** argv, int& exitCode);
