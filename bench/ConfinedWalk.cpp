// sched_setaffinity on the child itself: du and every walk thread inherit the mask.
#include "ConfinedWalk.h"

#include "ChildProcess.h"
#include "CpuConfinement.h"
#include "ProgramDoors.h"
#include "service/PosixFileSystem.h"

#include <QString>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

using posix::PosixFileSystem;

namespace {

constexpr int confinedCpus = 2;

} // namespace

int confinedWalkChildMain(const char* path, const char* repeatText)
{
    // Comes before the first du and the first walk, since only threads and children started
    // afterwards inherit the mask.
    const int cpus = confineToFirstCpus(confinedCpus);
    if (cpus == 0) {
        std::perror("kumoneri-bench: sched_setaffinity");
        return 1;
    }
    // atoi gives 0 for text that is no number, so such an argument ends up as one timed run.
    const int repeat = std::max(1, std::atoi(repeatText));
    const QString folder = QString::fromLocal8Bit(path);
    const std::vector<std::string> du = {"du", "-sb", path};
    std::string duTimes, walkTimes;
    int threads = 0;
    try {
        // One pass more than repeat: with repeat 3, r runs from 0 to 3 and the passes 1 to 3 are
        // recorded. Alternating du and the walk exposes both to the same changes in system load.
        for (int r = 0; r <= repeat; ++r) { // the first pass warms up
            const ChildRun run = runChild(du, false);
            if (!run.succeeded) {
                std::fprintf(stderr, "kumoneri-bench: du failed (%s)\n", run.how.c_str());
                return 1;
            }
            // The clock covers creating the file system object and choosing the thread count as
            // well as the walk itself.
            const auto start = std::chrono::steady_clock::now();
            PosixFileSystem fileSystem;
            threads = fileSystem.walkThreadsFor(folder);
            measureFolder(fileSystem, path);
            const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            if (r > 0) {
                duTimes += " " + std::to_string(run.seconds);
                walkTimes += " " + std::to_string(seconds);
            }
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "kumoneri-bench: %s\n", error.what());
        return 1;
    }
    // Each time carries its own leading space, so the series join without separators. Two CPUs,
    // two threads and two runs give "2 2 2 0.500000 0.520000 0.100000 0.110000": first both du
    // times, then both walk times.
    std::printf("%d %d %d%s%s\n", cpus, threads, repeat, duTimes.c_str(), walkTimes.c_str());
    return 0;
}

// A separate process is used because the mask would otherwise stay on the parent and confine the
// figures it measures afterwards.
ConfinedWalkTimes runConfinedWalk(const std::string& selfExecutable, const std::string& path,
                                  int repeat)
{
    const std::vector<std::string> command = {selfExecutable, "--confined-walk", path,
                                              std::to_string(repeat)};
    const ChildRun run = runChild(command, true);
    if (!run.succeeded)
        throw std::runtime_error("the confined walk child failed (" + run.how + ")");
    ConfinedWalkTimes times;
    int count = 0;
    std::istringstream line(run.output);
    // The count read here sizes both vectors, so the loops below know where the du times end and
    // the walk times begin.
    line >> times.cpus >> times.threads >> count;
    times.du.resize(static_cast<std::size_t>(count));
    times.walk.resize(static_cast<std::size_t>(count));
    for (double& value : times.du)
        line >> value;
    for (double& value : times.walk)
        line >> value;
    // A failed read leaves the stream failed, so this single test after the loops catches a bad
    // header and a missing time alike.
    if (!line)
        throw std::runtime_error("cannot read the confined walk child's line: " + run.output);
    return times;
}
