// The removal a move across filesystems makes (what the copy for the move read) of a fresh copy
// of the many-files tree, against rm -rf of another one.
#include "BenchContext.h"
#include "BenchParts.h"
#include "ChildProcess.h"
#include "ProgramDoors.h"
#include "ScratchFolder.h"
#include "SystemFacts.h"
#include "Timing.h"

#include "service/PosixFileSystem.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <sys/stat.h>

using posix::PosixFileSystem;

void measureDeletes(BenchContext& bench)
{
    progress("removing fresh copies of many: RemoveCopiedSource vs rm -rf");
    const std::string fresh = bench.workdir.pathOf("fresh");
    if (mkdir(fresh.c_str(), 0755) != 0 && errno != EEXIST)
        throw std::runtime_error("cannot create " + fresh + ": " + std::strerror(errno));
    const std::string tree = fresh + "/many";
    std::vector<double> rmTimes, ours;
    for (int r = 0; r < bench.options.repeat; ++r) {
        bench.buildFreshMany(tree);
        const std::vector<std::string> rm = {"rm", "-rf", tree};
        const ChildRun run = runChild(rm, false);
        if (!run.succeeded || exists(tree))
            throw std::runtime_error(commandText(rm) + " failed (" + run.how + ")");
        rmTimes.push_back(run.seconds);

        // The removal a move across filesystems makes: what a copy for the move read.
        bench.buildFreshMany(tree);
        {
            PosixFileSystem fileSystem;
            ScratchFolder scratch(bench.options.target);
            CopiedForMove copied(fileSystem, tree, scratch.path(), "many");
            ours.push_back(secondsOf([&] { copied.removeSource(); }));
        }
        if (exists(tree))
            throw std::runtime_error("RemoveCopiedSource left " + tree);
    }
    std::printf("\nruns of the removal of many (%s):\n",
                filesystemType(bench.options.workdir).c_str());
    printRuns("rm -rf", rmTimes);
    printRuns("RemoveCopiedSource", ours);
    bench.report.figures.push_back({"delete_vs_rm", "RemoveCopiedSource of many / rm -rf",
                                    median(ours), median(rmTimes), "s", "<= 0.6"});
}
