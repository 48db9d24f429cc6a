// Each figure is the median of --repeat timed runs after one untimed warm-up run; the peers run
// as child processes, and the copies and moves are undone outside the timing.
#include "Benchmark.h"

#include "ChildProcess.h"
#include "ScratchFolder.h"

#include "PosixFileSystem.h"
#include "TreeCopy.h"
#include "TreeMeasure.h"

#include <QByteArray>
#include <QString>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <limits.h>
#include <linux/magic.h>
#include <malloc.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// Each timed move is this short, so one run of the move figure is the mean of several moves.
constexpr int movesPerRun = 11;
// Threads of the size walk in the program itself, and of the memory figure.
constexpr int programThreads = 2;

void progress(const std::string& text)
{
    std::fprintf(stderr, "[bench] %s\n", text.c_str());
}

double secondsOf(const std::function<void()>& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string fixed(double value, int decimals)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// Prints every timed run of one measurement, in the order they ran, so the spread shows.
void printRuns(const std::string& label, const std::vector<double>& seconds, double scale = 1,
               const char* unit = "s")
{
    // Built by appending: GCC 12 warns falsely (-Wrestrict) about "literal" + string.
    std::string line(2, ' ');
    line += label;
    line += " (";
    line += unit;
    line += "):";
    for (double value : seconds) {
        line += ' ';
        line += fixed(value * scale, scale == 1 ? 3 : 1);
    }
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

QByteArray bytesOf(const std::string& path)
{
    return QByteArray(path.data(), static_cast<qsizetype>(path.size()));
}

QString qpath(const std::string& path)
{
    return QString::fromLocal8Bit(bytesOf(path));
}

std::string textOf(const FsError& error)
{
    return error.describe().toLocal8Bit().toStdString();
}

FileTotals totalsOf(const TreeStats& stats)
{
    return {stats.bytes, stats.files};
}

TreeStats walkTree(const std::string& path, int threads)
{
    try {
        return measureTree(bytesOf(path), threads);
    } catch (const FsError& error) {
        throw std::runtime_error("measureTree failed: " + textOf(error));
    }
}

std::string filesystemType(const std::string& path)
{
    struct statfs info
    {
    };
    if (statfs(path.c_str(), &info) != 0)
        return "unknown";
    switch (static_cast<unsigned long>(info.f_type)) {
    case EXT4_SUPER_MAGIC:
        return "ext4";
    case TMPFS_MAGIC:
        return "tmpfs";
    case BTRFS_SUPER_MAGIC:
        return "btrfs";
    case XFS_SUPER_MAGIC:
        return "xfs";
    case OVERLAYFS_SUPER_MAGIC:
        return "overlay";
    default: {
        char text[32];
        std::snprintf(text, sizeof text, "0x%lx", static_cast<unsigned long>(info.f_type));
        return text;
    }
    }
}

dev_t deviceOf(const std::string& path)
{
    struct stat st
    {
    };
    if (stat(path.c_str(), &st) != 0)
        throw std::runtime_error("cannot stat " + path + ": " + std::strerror(errno));
    return st.st_dev;
}

std::string selfExecutable()
{
    char buffer[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length <= 0)
        throw std::runtime_error(std::string("cannot read /proc/self/exe: ") +
                                 std::strerror(errno));
    return std::string(buffer, static_cast<std::size_t>(length));
}

} // namespace

Benchmark::Benchmark(const BenchOptions& options)
    : m_options(options), m_workdir(options.workdir),
      m_allThreads(static_cast<int>(std::max(2u, std::thread::hardware_concurrency())))
{
}

int Benchmark::run()
{
    std::time_t now = std::time(nullptr);
    char stamp[64];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S UTC", std::gmtime(&now));
    std::printf("kumoneri-bench %s%s\n", stamp, m_options.smoke ? " (smoke run)" : "");
    std::printf("cores: %u; walk threads: %d (program default) and %d (all cores)\n",
                std::thread::hardware_concurrency(), programThreads, m_allThreads);
    std::printf("work folder: %s (%s); copy target: %s (%s); median of %d run(s), warm cache\n",
                m_options.workdir.c_str(), filesystemType(m_options.workdir).c_str(),
                m_options.target.c_str(), filesystemType(m_options.target).c_str(),
                m_options.repeat);
    if (filesystemType(m_options.workdir) == "tmpfs")
        std::printf("note: the work folder is on a tmpfs; the figures are not those of a disk\n");
    std::fflush(stdout);

    buildTrees();
    if (m_options.runs("walk"))
        measureWalks();
    if (m_options.runs("copy"))
        measureCopies();
    if (m_options.runs("move"))
        measureMoves();
    if (m_options.runs("memory"))
        measureWalkMemory();
    printReport();
    return m_checks.mismatches() == 0 ? 0 : 1;
}

void Benchmark::buildTrees()
{
    // Trees that a move interrupted by a crash left parked are put back first.
    const std::string parked = m_workdir.pathOf("moved");
    m_workdir.restoreParked("many", parked + "/many");
    m_workdir.restoreParked("tiny", parked + "/tiny");

    m_manyShape = {m_options.files, m_options.folders, 0, 8192, m_options.seed};
    m_fewShape = {std::max<std::uint64_t>(1, m_options.files / 10),
                  std::max<std::uint64_t>(1, m_options.folders / 10), 0, 8192, m_options.seed + 1};
    const std::uint64_t deepChain =
        m_options.deepFactor * std::max<std::uint64_t>(1, m_fewShape.depth());
    m_deepShape = {m_fewShape.files, std::max(m_fewShape.folders, deepChain), deepChain, 8192,
                   m_options.seed + 2};
    m_tinyShape = {3, 1, 0, 8192, m_options.seed + 3};
    m_many = m_workdir.pathOf("many");
    m_few = m_workdir.pathOf("few");
    m_deep = m_workdir.pathOf("deep");
    m_tiny = m_workdir.pathOf("tiny");
    m_large = m_workdir.pathOf("large");
    m_empty = m_workdir.pathOf("empty");

    auto ensureFolderTree = [&](const std::string& name, const FolderTreeShape& shape) {
        const bool built = m_workdir.ensure(name, shape.describe(), [&](const std::string& path) {
            progress("building " + path + " (" + shape.describe() + ")");
            const double seconds = secondsOf([&] { buildFolderTree(path, shape); });
            progress("built in " + fixed(seconds, 1) + " s");
        });
        if (!built)
            progress("reusing " + m_workdir.pathOf(name) + " (" + shape.describe() + ")");
    };
    ensureFolderTree("many", m_manyShape);
    ensureFolderTree("few", m_fewShape);
    ensureFolderTree("deep", m_deepShape);
    ensureFolderTree("tiny", m_tinyShape);
    ensureFolderTree("empty", FolderTreeShape{0, 0, 0, 0, 0});

    const std::string largeParameters = "large_files=" + std::to_string(m_options.largeFiles) +
                                        " large_mib=" + std::to_string(m_options.largeMib) +
                                        " seed=" + std::to_string(m_options.seed);
    const bool builtLarge =
        m_workdir.ensure("large", largeParameters, [&](const std::string& path) {
            progress("building " + path + " (" + largeParameters + ")");
            const double seconds = secondsOf([&] {
                buildLargeFiles(path, m_options.largeFiles, m_options.largeMib, m_options.seed);
            });
            progress("built in " + fixed(seconds, 1) + " s");
        });
    if (!builtLarge)
        progress("reusing " + m_large + " (" + largeParameters + ")");

    progress("summing sizes with find -type f");
    m_manyTotals = findTotals(m_many);
    m_fewTotals = findTotals(m_few);
    m_deepTotals = findTotals(m_deep);
    m_largeTotals = findTotals(m_large);
    m_emptyTotals = findTotals(m_empty);
    std::printf("\ntrees (find -type f totals):\n");
    std::printf("  many   %-72s %s\n", m_manyShape.describe().c_str(),
                describe(m_manyTotals).c_str());
    std::printf("  few    %-72s %s\n", m_fewShape.describe().c_str(),
                describe(m_fewTotals).c_str());
    std::printf("  deep   %-72s %s\n",
                (m_deepShape.describe() + " depth=" + std::to_string(m_deepShape.depth())).c_str(),
                describe(m_deepTotals).c_str());
    std::printf("  large  %-72s %s\n", largeParameters.c_str(), describe(m_largeTotals).c_str());
    std::printf("  (many: depth %" PRIu64 "; few: depth %" PRIu64 ")\n", m_manyShape.depth(),
                m_fewShape.depth());
    std::fflush(stdout);
}

void Benchmark::measureWalks()
{
    progress("size walk vs du -sb on " + m_many);
    const std::vector<std::string> du = {"du", "-sb", m_many};
    auto timeDu = [&] {
        const ChildRun run = runChild(du, false);
        if (!run.succeeded)
            throw std::runtime_error(commandText(du) + " failed (" + run.how + ")");
        return run.seconds;
    };
    auto timeWalk = [&](int threads) {
        TreeStats stats;
        const double seconds = secondsOf([&] { stats = walkTree(m_many, threads); });
        m_checks.expect("measureTree(many, " + std::to_string(threads) + " threads)",
                        totalsOf(stats), m_manyTotals);
        return seconds;
    };

    timeDu(); // warm-up pass
    timeWalk(programThreads);
    timeWalk(m_allThreads);
    std::vector<double> duTimes, walk2, walkAll, walk1;
    for (int r = 0; r < m_options.repeat; ++r) {
        duTimes.push_back(timeDu());
        walk2.push_back(timeWalk(programThreads));
        walkAll.push_back(timeWalk(m_allThreads));
        walk1.push_back(timeWalk(1));
    }
    std::printf("\nruns of the size walk on many:\n");
    printRuns("du -sb", duTimes);
    printRuns("walk, 2 threads", walk2);
    printRuns("walk, " + std::to_string(m_allThreads) + " threads", walkAll);
    printRuns("walk, 1 thread", walk1);
    const double duMedian = median(duTimes);
    m_figures.push_back(
        {"walk_vs_du", "size walk, 2 threads / du -sb", median(walk2), duMedian, "s", "<= 0.5"});
    m_figures.push_back({"walk_all_vs_du",
                         "size walk, " + std::to_string(m_allThreads) + " threads / du -sb",
                         median(walkAll), duMedian, "s", ""});
    m_figures.push_back(
        {"walk_1_vs_du", "size walk, 1 thread / du -sb", median(walk1), duMedian, "s", ""});
}

double Benchmark::timeCopy(bool ours, const std::string& source, const FileTotals& sourceTotals,
                           int threads, const std::string& label)
{
    const std::string destination = m_copyTarget + "/copy";
    double seconds = 0;
    if (ours) {
        TreeStats stats;
        seconds = secondsOf([&] {
            try {
                stats = copyTree(bytesOf(source), bytesOf(destination), threads);
            } catch (const FsError& error) {
                throw std::runtime_error("copyTree failed: " + textOf(error));
            }
        });
        m_checks.expect(label + ": what copyTree reported", totalsOf(stats), sourceTotals);
    } else {
        const std::vector<std::string> cp = {"cp", "-a", source, destination};
        const ChildRun run = runChild(cp, false);
        if (!run.succeeded)
            throw std::runtime_error(commandText(cp) + " failed (" + run.how + ")");
        seconds = run.seconds;
    }
    m_checks.expect(label + ": the copy", findTotals(destination), sourceTotals);
    removeTree(destination);
    return seconds;
}

void Benchmark::measureCopies()
{
    // The copies live in a scratch folder of this run only; it goes away at the end of this step.
    if (deviceOf(m_options.target) == deviceOf(m_options.workdir)) {
        m_copyNote = "copy target " + m_options.target + " is on the same filesystem as " +
                     m_options.workdir + ": copy ratios skipped";
        progress(m_copyNote);
        return;
    }
    ScratchFolder scratch(m_options.target);
    m_copyTarget = scratch.path();

    auto measure = [&](const std::string& name, const std::string& source, const FileTotals& totals,
                       std::vector<int> threadCounts) {
        progress("copy " + source + " -> " + m_copyTarget + " vs cp -a");
        timeCopy(false, source, totals, 0, "cp -a " + name + " (warm-up)");
        for (int threads : threadCounts)
            timeCopy(true, source, totals, threads, "copyTree " + name + " (warm-up)");
        std::vector<double> cp;
        std::vector<std::vector<double>> ours(threadCounts.size());
        for (int r = 0; r < m_options.repeat; ++r) {
            cp.push_back(timeCopy(false, source, totals, 0, "cp -a " + name));
            for (std::size_t k = 0; k < threadCounts.size(); ++k) {
                ours[k].push_back(timeCopy(true, source, totals, threadCounts[k],
                                           "copyTree " + name + " " +
                                               std::to_string(threadCounts[k]) + " threads"));
            }
        }
        std::printf("\nruns of the copy of %s:\n", name.c_str());
        printRuns("cp -a", cp);
        std::vector<double> medians;
        for (std::size_t k = 0; k < ours.size(); ++k) {
            printRuns("copyTree, " + std::to_string(threadCounts[k]) + " threads", ours[k]);
            medians.push_back(median(ours[k]));
        }
        return std::make_pair(median(cp), medians);
    };

    const auto [cpSmall, oursSmall] =
        measure("many", m_many, m_manyTotals, {programThreads, m_allThreads});
    m_figures.push_back({"copy_small_vs_cp", "copy small files, 2 threads / cp -a", oursSmall[0],
                         cpSmall, "s", "<= 0.5"});
    m_figures.push_back({"copy_small_all_vs_cp",
                         "copy small files, " + std::to_string(m_allThreads) + " threads / cp -a",
                         oursSmall[1], cpSmall, "s", ""});
    const auto [cpLarge, oursLarge] = measure("large", m_large, m_largeTotals, {programThreads});
    m_figures.push_back({"copy_large_vs_cp", "copy large files, 2 threads / cp -a", oursLarge[0],
                         cpLarge, "s", "<= 1.05"});
    m_copyTarget.clear();
}

double Benchmark::timeMoves(const std::string& name)
{
    PosixFileSystem fileSystem;
    const std::string source = m_workdir.pathOf(name);
    const std::string parked = m_workdir.pathOf("moved") + "/" + name;
    double total = 0;
    for (int k = 0; k < movesPerRun; ++k) {
        try {
            total += secondsOf([&] { fileSystem.MoveFolder(qpath(source), qpath(parked)); });
            fileSystem.MoveFolder(qpath(parked), qpath(source));
        } catch (const FsError& error) {
            m_workdir.restoreParked(name, parked);
            throw std::runtime_error("MoveFolder failed: " + textOf(error));
        }
    }
    return total / movesPerRun;
}

void Benchmark::measureMoves()
{
    progress("moving " + m_tiny + " and " + m_many + " within " + m_options.workdir);
    const std::string parked = m_workdir.pathOf("moved");
    if (mkdir(parked.c_str(), 0755) != 0 && errno != EEXIST)
        throw std::runtime_error("cannot create " + parked + ": " + std::strerror(errno));
    timeMoves("tiny"); // warm-up pass
    timeMoves("many");
    std::vector<double> tiny, many;
    for (int r = 0; r < m_options.repeat; ++r) {
        tiny.push_back(timeMoves("tiny"));
        many.push_back(timeMoves("many"));
    }
    std::printf("\nruns of the move (mean of %d moves each):\n", movesPerRun);
    printRuns("MoveFolder tiny", tiny, 1e6, "us");
    printRuns("MoveFolder many", many, 1e6, "us");
    m_figures.push_back({"move_big_vs_small", "move many-files tree / move tiny tree",
                         median(many) * 1e6, median(tiny) * 1e6, "us", "~1"});
    m_checks.expect("the many-files tree after the moves", findTotals(m_many), m_manyTotals);
}

WalkMemory Benchmark::walkChildMemory(const std::string& path, const FileTotals& expected,
                                      const std::string& label)
{
    const std::vector<std::string> command = {selfExecutable(), "--walk-child", path,
                                              std::to_string(programThreads)};
    const ChildRun run = runChild(command, true);
    if (!run.succeeded)
        throw std::runtime_error("the walk child for " + path + " failed (" + run.how + ")");
    FileTotals got;
    std::uint64_t folders = 0;
    long highWaterKib = 0;
    std::istringstream(run.output) >> got.bytes >> got.files >> folders >> highWaterKib;
    m_checks.expect("walk child on " + label, got, expected);
    return {run.maxRssKib, highWaterKib};
}

void Benchmark::measureWalkMemory()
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
        {"empty", "empty folder (the process alone)", m_empty, &m_emptyTotals},
        {"few",
         "few: " + std::to_string(m_fewTotals.files) + " files, depth " +
             std::to_string(m_fewShape.depth()),
         m_few, &m_fewTotals},
        {"many",
         "many: " + std::to_string(m_manyTotals.files) + " files, depth " +
             std::to_string(m_manyShape.depth()),
         m_many, &m_manyTotals},
        {"deep",
         "deep: " + std::to_string(m_deepTotals.files) + " files, depth " +
             std::to_string(m_deepShape.depth()),
         m_deep, &m_deepTotals},
    };
    for (const Case& c : cases) {
        walkChildMemory(c.path, *c.totals, c.key); // warm-up pass
        std::vector<double> rss, highWater;
        for (int r = 0; r < m_options.repeat; ++r) {
            const WalkMemory memory = walkChildMemory(c.path, *c.totals, c.key);
            rss.push_back(static_cast<double>(memory.maxRssKib));
            highWater.push_back(static_cast<double>(memory.highWaterKib));
        }
        m_memory.push_back(
            {c.key, c.what, static_cast<long>(median(rss)), static_cast<long>(median(highWater))});
    }
}

void Benchmark::printReport() const
{
    std::printf("\n%-22s %-44s %12s %12s %7s  %s\n", "figure", "ours / peer", "ours", "peer",
                "ratio", "goal");
    for (const TimedFigure& figure : m_figures) {
        const bool micro = figure.unit == "us";
        std::printf("%-22s %-44s %10s %s %10s %s %7s  %s\n", figure.key.c_str(),
                    figure.what.c_str(), fixed(figure.ours, micro ? 1 : 3).c_str(),
                    figure.unit.c_str(), fixed(figure.peer, micro ? 1 : 3).c_str(),
                    figure.unit.c_str(), fixed(figure.ratio(), 2).c_str(), figure.goal.c_str());
    }
    if (!m_copyNote.empty())
        std::printf("%s\n", m_copyNote.c_str());

    long kibOf[4] = {0, 0, 0, 0}; // empty, few, many, deep
    for (std::size_t k = 0; k < m_memory.size() && k < 4; ++k)
        kibOf[k] = m_memory[k].kib;
    const double manyVsFew = kibOf[1] > 0 ? static_cast<double>(kibOf[2]) / kibOf[1] : 0;
    const double deepVsFew = kibOf[1] > 0 ? static_cast<double>(kibOf[3]) / kibOf[1] : 0;
    const bool memoryMeasured = m_memory.size() == 4;
    if (memoryMeasured) {
        std::printf("\npeak memory of the size walk (%d threads, in a child process; ru_maxrss "
                    "from wait4, which includes the pages fork() copied, and the child's own "
                    "VmHWM):\n",
                    programThreads);
        for (const MemoryFigure& memory : m_memory) {
            std::printf("  walk_rss_kib_%-6s %-40s %8ld KiB  (VmHWM %ld KiB)\n", memory.key.c_str(),
                        memory.what.c_str(), memory.kib, memory.highWaterKib);
        }
        auto aboveProcess = [&](long kib) { return std::to_string(std::max(0L, kib - kibOf[0])); };
        std::printf("  above the empty walk: few %s KiB, many %s KiB, deep %s KiB\n",
                    aboveProcess(kibOf[1]).c_str(), aboveProcess(kibOf[2]).c_str(),
                    aboveProcess(kibOf[3]).c_str());
        std::printf("  rss_many_vs_few  %.2f  (10x the files, same depth: goal ~1)\n", manyVsFew);
        std::printf("  rss_deep_vs_few  %.2f  (same files, %" PRIu64 "x deeper: may grow)\n",
                    deepVsFew, m_options.deepFactor);
    }

    std::printf("\ntotals: %s\n",
                m_checks.mismatches() == 0
                    ? "every walk, copy and move agrees with find -type f"
                    : (std::to_string(m_checks.mismatches()) + " MISMATCH(ES), see above").c_str());

    std::string last;
    auto add = [&](const std::string& key, const std::string& value) {
        last += (last.empty() ? "" : " ") + key + "=" + value;
    };
    auto figureByKey = [&](const char* key) -> const TimedFigure* {
        for (const TimedFigure& figure : m_figures) {
            if (figure.key == key)
                return &figure;
        }
        return nullptr;
    };
    for (const char* key : {"walk_vs_du", "walk_all_vs_du", "copy_small_vs_cp", "copy_large_vs_cp",
                            "move_big_vs_small"}) {
        if (const TimedFigure* figure = figureByKey(key))
            add(key, fixed(figure->ratio(), 2));
    }
    if (memoryMeasured) {
        add("rss_many_vs_few", fixed(manyVsFew, 2));
        add("rss_deep_vs_few", fixed(deepVsFew, 2));
    }
    for (const char* key : {"walk_1_vs_du", "copy_small_all_vs_cp"}) {
        if (const TimedFigure* figure = figureByKey(key))
            add(key, fixed(figure->ratio(), 2));
    }
    for (const MemoryFigure& memory : m_memory)
        add("walk_rss_kib_" + memory.key, std::to_string(memory.kib));
    add("totals", m_checks.mismatches() == 0 ? "ok" : "MISMATCH");
    std::printf("%s\n", last.c_str());
    std::fflush(stdout);
}
