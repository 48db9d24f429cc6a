// The parts of the benchmark, each in a file of its own and each a function of the shared
// context; parts() lists them in the order they run, under the names --only takes. A new part
// is a new file, one declaration here and one row in parts().
#pragma once

#include <vector>

struct BenchContext;

// Size walks: warm, on 1, 2 and all cores and with the program's own threads, and confined to
// two CPUs (WalkFigures.cpp); with the page cache dropped before every run (cold).
void measureWalks(BenchContext& bench);
void measureColdWalks(BenchContext& bench);
// Copies of the small-file and the large-file tree to the copy target (CopyFigures.cpp).
void measureCopies(BenchContext& bench);
// Renames of a tiny and a large tree on one filesystem, and a whole run moving the large tree
// to another one (MoveFigures.cpp).
void measureMoves(BenchContext& bench);
void measureCrossMove(BenchContext& bench);
// The removal of a source after its copy for a move (DeleteFigures.cpp).
void measureDeletes(BenchContext& bench);
// Whole runs over many pending folders against bare renames (JobFigures.cpp).
void measureJobs(BenchContext& bench);
// The window's start to its first painted frame (StartFigures.cpp).
void measureStart(BenchContext& bench);
// Peak memory of the size walk on each tree, in a child process (MemoryFigures.cpp).
void measureWalkMemory(BenchContext& bench);

struct BenchPart
{
    const char* name; // as --only names it; two parts may share one
    void (*measure)(BenchContext&);
};

inline std::vector<BenchPart> parts()
{
    return {
        {"walk", measureWalks}, {"cold", measureColdWalks}, {"copy", measureCopies},
        {"move", measureMoves}, {"move", measureCrossMove}, {"delete", measureDeletes},
        {"job", measureJobs},   {"start", measureStart},    {"memory", measureWalkMemory},
    };
}
