// Moves: the program's rename of a tiny and of the many-files tree within the work folder (a
// move's cost must not grow with the tree), and a whole run moving a fresh copy of the
// many-files tree to another filesystem against mv.
#include "BenchContext.h"
#include "BenchParts.h"
#include "ChildProcess.h"
#include "ProgramDoors.h"
#include "ScratchFolder.h"
#include "SystemFacts.h"
#include "Timing.h"
#include "WholeRuns.h"

#include "service/PosixFileSystem.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <sys/stat.h>

using posix::PosixFileSystem;

namespace {

// Each timed move is this short, so one run of the move figure is the mean of several moves.
constexpr int movesPerRun = 11;

// Returns the mean seconds of one move from the work folder into "moved". Each lap goes out and
// back, and only the way out is timed, so the tree stands in its old place after every lap.
// measureMoves creates "moved" before the first call, since it is opened here as a destination.
double timeMoves(BenchContext& bench, const std::string& name)
{
    // As a run: the destination opened once, each source opened and renamed.
    PosixFileSystem fileSystem;
    const std::string source = bench.workdir.pathOf(name);
    const std::string parkedFolder = bench.workdir.pathOf("moved");
    const std::string parked = parkedFolder + "/" + name;
    const std::unique_ptr<FolderAnchor> parking = openDestination(fileSystem, parkedFolder);
    const std::unique_ptr<FolderAnchor> home = openDestination(fileSystem, bench.options.workdir);
    double total = 0;
    for (int k = 0; k < movesPerRun; ++k) {
        try {
            // The timed part opens the source and renames it, as moveFolder does both; the two
            // destinations were opened before the loop and add nothing to the total.
            total += secondsOf([&] { moveFolder(fileSystem, source, *parking, name); });
            // Untimed, but needed: the next lap looks for the tree at source again.
            moveFolder(fileSystem, parked, *home, name);
        } catch (...) {
            // A failure after the first move leaves the tree in "moved", where no later
            // measurement looks for it, so its place is handed over before the error travels on.
            bench.workdir.restoreParked(name, parked);
            throw;
        }
    }
    return total / movesPerRun;
}

} // namespace

void measureMoves(BenchContext& bench)
{
    progress("moving " + bench.tiny + " and " + bench.many + " within " + bench.options.workdir);
    const std::string parked = bench.workdir.pathOf("moved");
    // A "moved" folder that already exists is reused; any other failure ends the measurement.
    if (mkdir(parked.c_str(), 0755) != 0 && errno != EEXIST)
        throw std::runtime_error("cannot create " + parked + ": " + std::strerror(errno));
    timeMoves(bench, "tiny"); // warm-up pass
    timeMoves(bench, "many");
    std::vector<double> tiny, many;
    for (int r = 0; r < bench.options.repeat; ++r) {
        // Tiny and many take turns within each round, so a slow spell of the machine tends to
        // touch both rather than one.
        tiny.push_back(timeMoves(bench, "tiny"));
        many.push_back(timeMoves(bench, "many"));
    }
    std::printf("\nruns of the move (mean of %d moves each):\n", movesPerRun);
    // The times are kept in seconds; the factor 1e6 prints 0.00002 s as 20 us.
    printRuns("MoveFolder tiny", tiny, 1e6, "us");
    printRuns("MoveFolder many", many, 1e6, "us");
    bench.report.figures.push_back({"move_big_vs_small", "move many-files tree / move tiny tree",
                                    median(many) * 1e6, median(tiny) * 1e6, "us", "~1"});
    // Every timeMoves ends with the tree back home, so the count there must equal the one
    // expected; an entry lost on the way would show here.
    bench.checks.expect("the many-files tree after the moves", findTotals(bench.many),
                        bench.manyTotals);
}

void measureCrossMove(BenchContext& bench)
{
    // On one filesystem a move is a bare rename, with no copying to compare, so the figure needs
    // two different devices.
    if (deviceOf(bench.options.target) == deviceOf(bench.options.workdir)) {
        bench.report.skip("move_cross_vs_mv skipped: " + bench.options.target +
                          " is on the filesystem of " + bench.options.workdir);
        return;
    }
    progress("moving fresh copies of many to " + bench.options.target + ": a whole run vs mv");
    ScratchFolder scratch(bench.options.target);
    const std::string fresh = bench.workdir.pathOf("fresh");
    if (mkdir(fresh.c_str(), 0755) != 0 && errno != EEXIST)
        throw std::runtime_error("cannot create " + fresh + ": " + std::strerror(errno));
    std::vector<double> mvTimes, runTimes;
    for (int r = 0; r < bench.options.repeat; ++r) {
        const std::string mvSource = fresh + "/many";
        const std::string mvTarget = scratch.path() + "/mv-many";
        // A move uses up its source, so each round builds the tree again, outside the timed part.
        bench.buildFreshMany(mvSource);
        const std::vector<std::string> mv = {"mv", mvSource, mvTarget};
        const ChildRun run = runChild(mv, false);
        if (!run.succeeded)
            throw std::runtime_error(commandText(mv) + " failed (" + run.how + ")");
        mvTimes.push_back(run.seconds);
        // Nothing is at mvTarget beforehand, so mv gives the tree that name instead of putting it
        // inside a folder, and the totals are counted directly below it.
        bench.checks.expect("mv of many across", findTotals(mvTarget), bench.manyTotals);
        if (exists(mvSource))
            throw std::runtime_error("mv left " + mvSource);
        removeTree(mvTarget);

        // The run gets a tree of the same name, so its report line reads like the mv's result.
        const std::string source = fresh + "/many";
        const std::string destination = scratch.path() + "/run";
        bench.buildFreshMany(source);
        // Unlike "fresh", this folder must not exist yet: the previous round removed it, and
        // anything left in it would spoil the totals.
        if (mkdir(destination.c_str(), 0755) != 0)
            throw std::runtime_error("cannot create " + destination + ": " + std::strerror(errno));
        QString report;
        runTimes.push_back(secondsOf([&] { report = organize({source}, destination); }));
        // The report and the disk must agree: exactly one line tells of a move, and the source is
        // gone.
        if (movedLines(report) != 1 || exists(source))
            throw std::runtime_error("the run did not move " + source + ": " +
                                     report.toLocal8Bit().toStdString());
        bench.checks.expect("a whole run moving many across", findTotals(destination + "/many"),
                            bench.manyTotals);
        removeTree(destination);
    }
    std::printf("\nruns of the move of many across filesystems (%s -> %s):\n",
                filesystemType(bench.options.workdir).c_str(),
                filesystemType(bench.options.target).c_str());
    printRuns("mv", mvTimes);
    printRuns("OrganizeFolders, one entry", runTimes);
    // The run comes first and mv second, so 1.0 s against 2.5 s stands for 0.4, within the goal.
    bench.report.figures.push_back({"move_cross_vs_mv", "whole run moving many across / mv",
                                    median(runTimes), median(mvTimes), "s", "<= 0.5"});
}
