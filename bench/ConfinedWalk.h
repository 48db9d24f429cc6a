// The benchmark's hidden child mode for the walk figure on two CPUs: the child confines itself
// (and so the du it starts) to the first two CPUs it may use, then times du -sb and the
// program's own default walk in turns, and prints both series for the parent.
#pragma once

#include <string>
#include <vector>

struct ConfinedWalkTimes
{
    int cpus = 0;    // CPUs the child ran on
    int threads = 0; // the walk threads the program chose there
    std::vector<double> du, walk;
};

// The child's main: prints one line "cpus threads n du... walk..." and returns 0, or 1 with a
// message on standard error.
int confinedWalkChildMain(const char* path, const char* repeat);

// Runs the child on path (this executable, re-executed) and reads its line; throws on failure.
ConfinedWalkTimes runConfinedWalk(const std::string& selfExecutable, const std::string& path,
                                  int repeat);
