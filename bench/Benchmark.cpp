// Each figure is the median of --repeat timed runs after one untimed warm-up run; the peers run
// as child processes, and the copies and moves are undone outside the timing.
#include "Benchmark.h"

#include "BenchRunWindow.h"
#include "ChildProcess.h"
#include "ConfinedWalk.h"
#include "PendingFolders.h"
#include "ProgramDoors.h"
#include "ScratchFolder.h"
#include "WindowStart.h"

#include "OrganizeFolders.h"
#include "PosixFileSystem.h"
#include "RunMode.h"
#include "WalkParallelism.h"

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
#include <fcntl.h>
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
// The fixed thread count of the figures kept from before the program chose its own.
constexpr int fixedThreads = 2;
// The size text of the whole runs: a limit every benchmark folder is below.
const QString noLimitText = QStringLiteral("1000G");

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
        line += fixed(value * scale, std::strcmp(unit, "s") == 0 ? 3 : 1);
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

FileTotals totalsOf(const TreeStats& stats)
{
    return {stats.bytes, stats.files};
}

TreeStats walkTree(const std::string& path, int threads)
{
    PosixFileSystem fileSystem(threads);
    return measureFolder(fileSystem, path);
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

bool exists(const std::string& path)
{
    struct stat st
    {
    };
    return lstat(path.c_str(), &st) == 0;
}

// Flushes and drops the page cache, dentries and inodes; false when this process may not.
bool dropPageCache()
{
    sync();
    const int fd = open("/proc/sys/vm/drop_caches", O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool dropped = write(fd, "3\n", 2) == 2;
    close(fd);
    return dropped;
}

Module1 pendingOf(const std::vector<std::string>& paths)
{
    QStringList texts;
    for (const std::string& path : paths)
        texts.append(qpath(path));
    return Module1::fromPaths(texts);
}

// One whole run of the program over the pending folders into destination, moving; returns its
// report (or its one message).
QString organize(const std::vector<std::string>& paths, const std::string& destination)
{
    BenchRunWindow window(qpath(destination), noLimitText, RunMode::moveWord);
    OrganizeFolders(window, pendingOf(paths), [] { return std::make_unique<PosixFileSystem>(); });
    return window.sourceText();
}

// The report lines that say the folder moved ("...済" or "... Rename後移動").
std::size_t movedLines(const QString& report)
{
    std::size_t moved = 0;
    for (const QString& line : report.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts)) {
        if (line.endsWith(RunMode::moveWord + QStringLiteral("済")) ||
            line.endsWith(QStringLiteral(" Rename後") + RunMode::moveWord))
            ++moved;
    }
    return moved;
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
    m_defaultThreads = PosixFileSystem().walkThreadsFor(qpath(m_options.workdir));
    std::printf("cores: %u, %d allowed; walk threads: %d (the program's own choice for the work "
                "folder's storage), 1, %d and %d (all cores)\n",
                std::thread::hardware_concurrency(), WalkParallelism::allowedCpus(),
                m_defaultThreads, fixedThreads, m_allThreads);
    std::printf("work folder: %s (%s); copy target: %s (%s); median of %d run(s), warm cache\n",
                m_options.workdir.c_str(), filesystemType(m_options.workdir).c_str(),
                m_options.target.c_str(), filesystemType(m_options.target).c_str(),
                m_options.repeat);
    if (filesystemType(m_options.workdir) == "tmpfs")
        std::printf("note: the work folder is on a tmpfs; the figures are not those of a disk\n");
    std::fflush(stdout);

    buildTrees();
    // The parts of the command line, run in this order; "move" names two measurements.
    static constexpr struct
    {
        const char* part;
        void (Benchmark::*measure)();
    } measurements[] = {
        {"walk", &Benchmark::measureWalks},        {"cold", &Benchmark::measureColdWalks},
        {"copy", &Benchmark::measureCopies},       {"move", &Benchmark::measureMoves},
        {"move", &Benchmark::measureCrossMove},    {"delete", &Benchmark::measureDeletes},
        {"job", &Benchmark::measureJobs},          {"start", &Benchmark::measureStart},
        {"memory", &Benchmark::measureWalkMemory},
    };
    for (const auto& measurement : measurements) {
        if (m_options.runs(measurement.part))
            (this->*measurement.measure)();
    }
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
        m_checks.expect("GetFolder(many, " + std::to_string(threads) + " threads)", totalsOf(stats),
                        m_manyTotals);
        return seconds;
    };

    auto timeDefaultWalk = [&] {
        return timeProgramWalk("GetFolder(many), the program's own threads");
    };

    timeDu(); // warm-up pass
    timeWalk(fixedThreads);
    timeWalk(m_allThreads);
    timeDefaultWalk();
    std::vector<double> duTimes, walkDefault, walk2, walkAll, walk1;
    for (int r = 0; r < m_options.repeat; ++r) {
        duTimes.push_back(timeDu());
        walkDefault.push_back(timeDefaultWalk());
        walk2.push_back(timeWalk(fixedThreads));
        walkAll.push_back(timeWalk(m_allThreads));
        walk1.push_back(timeWalk(1));
    }
    std::printf("\nruns of the size walk on many:\n");
    printRuns("du -sb", duTimes);
    printRuns("walk, program default (" + std::to_string(m_defaultThreads) + " threads)",
              walkDefault);
    printRuns("walk, 2 threads", walk2);
    printRuns("walk, " + std::to_string(m_allThreads) + " threads", walkAll);
    printRuns("walk, 1 thread", walk1);
    const double duMedian = median(duTimes);
    m_figures.push_back(
        {"walk_default_vs_du",
         "size walk, program default (" + std::to_string(m_defaultThreads) + ") / du -sb",
         median(walkDefault), duMedian, "s", "<= 0.15"});
    m_figures.push_back(
        {"walk_vs_du", "size walk, 2 threads / du -sb", median(walk2), duMedian, "s", "<= 0.5"});
    m_figures.push_back({"walk_all_vs_du",
                         "size walk, " + std::to_string(m_allThreads) + " threads / du -sb",
                         median(walkAll), duMedian, "s", ""});
    m_figures.push_back(
        {"walk_1_vs_du", "size walk, 1 thread / du -sb", median(walk1), duMedian, "s", ""});

    // The same on two CPUs: a child confines itself, du included, and picks its own threads.
    progress("size walk vs du -sb on " + m_many + ", confined to 2 CPUs");
    const ConfinedWalkTimes confined = runConfinedWalk(selfExecutable(), m_many, m_options.repeat);
    std::printf("\nruns of the size walk on many, confined to %d CPUs:\n", confined.cpus);
    printRuns("du -sb", confined.du);
    printRuns("walk, program default (" + std::to_string(confined.threads) + " threads)",
              confined.walk);
    m_figures.push_back({"walk_default_2cpu_vs_du",
                         "same on " + std::to_string(confined.cpus) + " CPUs (" +
                             std::to_string(confined.threads) + " threads) / du -sb",
                         median(confined.walk), median(confined.du), "s", "<= 0.5"});
}

void Benchmark::measureColdWalks()
{
    progress("size walk vs du -sb on " + m_many + ", page cache dropped before every run");
    const bool allowed = access("/proc/sys/vm/drop_caches", W_OK) == 0;
    if (!allowed) {
        m_notes.push_back("walk_cold_vs_du skipped: this process may not write "
                          "/proc/sys/vm/drop_caches (run as root)");
        progress(m_notes.back());
        return;
    }
    // The smoke run is part of the test run, beside other work: it walks the path but leaves
    // the machine's cache alone.
    auto dropOrSay = [&] {
        if (m_options.smoke)
            return;
        if (!dropPageCache())
            throw std::runtime_error("cannot drop the page cache");
    };
    const std::vector<std::string> du = {"du", "-sb", m_many};
    std::vector<double> duTimes, walkTimes;
    for (int r = 0; r < m_options.repeat; ++r) {
        dropOrSay();
        const ChildRun run = runChild(du, false);
        if (!run.succeeded)
            throw std::runtime_error(commandText(du) + " failed (" + run.how + ")");
        duTimes.push_back(run.seconds);
        dropOrSay();
        walkTimes.push_back(timeProgramWalk("GetFolder(many) after dropping the cache"));
    }
    std::printf("\nruns of the size walk on many, cold cache%s:\n",
                m_options.smoke ? " (smoke run: cache left warm)" : "");
    printRuns("du -sb", duTimes);
    printRuns("walk, program default (" + std::to_string(m_defaultThreads) + " threads)",
              walkTimes);
    m_figures.push_back({"walk_cold_vs_du", "cold size walk, program default / cold du -sb",
                         median(walkTimes), median(duTimes), "s", "<= 0.3"});
}

double Benchmark::timeProgramWalk(const std::string& label)
{
    TreeStats stats;
    const double seconds = secondsOf([&] {
        PosixFileSystem fileSystem;
        stats = measureFolder(fileSystem, m_many);
    });
    m_checks.expect(label, totalsOf(stats), m_manyTotals);
    return seconds;
}

double Benchmark::timeCopy(bool ours, const std::string& source, const FileTotals& sourceTotals,
                           int threads, const std::string& label)
{
    const std::string destination = m_copyTarget + "/copy";
    double seconds = 0;
    if (ours) {
        TreeStats stats;
        seconds = secondsOf([&] {
            PosixFileSystem fileSystem(threads); // 0: the program's own choice
            stats = copyFolder(fileSystem, source, m_copyTarget, "copy");
        });
        m_checks.expect(label + ": what the copier counted", totalsOf(stats), sourceTotals);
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
            timeCopy(true, source, totals, threads, "CopyFolderAside " + name + " (warm-up)");
        std::vector<double> cp;
        std::vector<std::vector<double>> ours(threadCounts.size());
        for (int r = 0; r < m_options.repeat; ++r) {
            cp.push_back(timeCopy(false, source, totals, 0, "cp -a " + name));
            for (std::size_t k = 0; k < threadCounts.size(); ++k) {
                ours[k].push_back(timeCopy(true, source, totals, threadCounts[k],
                                           "CopyFolderAside " + name + " " +
                                               std::to_string(threadCounts[k]) + " threads"));
            }
        }
        std::printf("\nruns of the copy of %s:\n", name.c_str());
        printRuns("cp -a", cp);
        std::vector<double> medians;
        for (std::size_t k = 0; k < ours.size(); ++k) {
            printRuns(threadCounts[k] == 0
                          ? "CopyFolderAside, program default (" +
                                std::to_string(m_defaultThreads) + " threads)"
                          : "CopyFolderAside, " + std::to_string(threadCounts[k]) + " threads",
                      ours[k]);
            medians.push_back(median(ours[k]));
        }
        return std::make_pair(median(cp), medians);
    };

    const auto [cpSmall, oursSmall] =
        measure("many", m_many, m_manyTotals, {0, fixedThreads, m_allThreads});
    m_figures.push_back({"copy_small_default_vs_cp", "copy small files, program default / cp -a",
                         oursSmall[0], cpSmall, "s", "<= 0.1"});
    m_figures.push_back({"copy_small_vs_cp", "copy small files, 2 threads / cp -a", oursSmall[1],
                         cpSmall, "s", "<= 0.5"});
    m_figures.push_back({"copy_small_all_vs_cp",
                         "copy small files, " + std::to_string(m_allThreads) + " threads / cp -a",
                         oursSmall[2], cpSmall, "s", ""});
    const auto [cpLarge, oursLarge] = measure("large", m_large, m_largeTotals, {0, fixedThreads});
    m_figures.push_back({"copy_large_default_vs_cp", "copy large files, program default / cp -a",
                         oursLarge[0], cpLarge, "s", "<= 1.05"});
    m_figures.push_back({"copy_large_vs_cp", "copy large files, 2 threads / cp -a", oursLarge[1],
                         cpLarge, "s", "<= 1.05"});
    m_copyTarget.clear();
}

double Benchmark::timeMoves(const std::string& name)
{
    // As a run: the destination opened once, each source opened and renamed.
    PosixFileSystem fileSystem;
    const std::string source = m_workdir.pathOf(name);
    const std::string parkedFolder = m_workdir.pathOf("moved");
    const std::string parked = parkedFolder + "/" + name;
    const std::unique_ptr<FolderAnchor> parking = openDestination(fileSystem, parkedFolder);
    const std::unique_ptr<FolderAnchor> home = openDestination(fileSystem, m_options.workdir);
    double total = 0;
    for (int k = 0; k < movesPerRun; ++k) {
        try {
            total += secondsOf([&] { moveFolder(fileSystem, source, *parking, name); });
            moveFolder(fileSystem, parked, *home, name);
        } catch (...) {
            m_workdir.restoreParked(name, parked);
            throw;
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

void Benchmark::buildFreshMany(const std::string& path)
{
    if (exists(path))
        removeTree(path);
    buildFolderTree(path, m_manyShape);
    sync();
}

void Benchmark::measureCrossMove()
{
    if (deviceOf(m_options.target) == deviceOf(m_options.workdir)) {
        m_notes.push_back("move_cross_vs_mv skipped: " + m_options.target +
                          " is on the filesystem of " + m_options.workdir);
        progress(m_notes.back());
        return;
    }
    progress("moving fresh copies of many to " + m_options.target + ": a whole run vs mv");
    ScratchFolder scratch(m_options.target);
    const std::string fresh = m_workdir.pathOf("fresh");
    if (mkdir(fresh.c_str(), 0755) != 0 && errno != EEXIST)
        throw std::runtime_error("cannot create " + fresh + ": " + std::strerror(errno));
    std::vector<double> mvTimes, runTimes;
    for (int r = 0; r < m_options.repeat; ++r) {
        const std::string mvSource = fresh + "/many";
        const std::string mvTarget = scratch.path() + "/mv-many";
        buildFreshMany(mvSource);
        const std::vector<std::string> mv = {"mv", mvSource, mvTarget};
        const ChildRun run = runChild(mv, false);
        if (!run.succeeded)
            throw std::runtime_error(commandText(mv) + " failed (" + run.how + ")");
        mvTimes.push_back(run.seconds);
        m_checks.expect("mv of many across", findTotals(mvTarget), m_manyTotals);
        if (exists(mvSource))
            throw std::runtime_error("mv left " + mvSource);
        removeTree(mvTarget);

        // The run gets a tree of the same name, so its report line reads like the mv's result.
        const std::string source = fresh + "/many";
        const std::string destination = scratch.path() + "/run";
        buildFreshMany(source);
        if (mkdir(destination.c_str(), 0755) != 0)
            throw std::runtime_error("cannot create " + destination + ": " + std::strerror(errno));
        QString report;
        runTimes.push_back(secondsOf([&] { report = organize({source}, destination); }));
        if (movedLines(report) != 1 || exists(source))
            throw std::runtime_error("the run did not move " + source + ": " +
                                     report.toLocal8Bit().toStdString());
        m_checks.expect("a whole run moving many across", findTotals(destination + "/many"),
                        m_manyTotals);
        removeTree(destination);
    }
    std::printf("\nruns of the move of many across filesystems (%s -> %s):\n",
                filesystemType(m_options.workdir).c_str(),
                filesystemType(m_options.target).c_str());
    printRuns("mv", mvTimes);
    printRuns("OrganizeFolders, one entry", runTimes);
    m_figures.push_back({"move_cross_vs_mv", "whole run moving many across / mv", median(runTimes),
                         median(mvTimes), "s", "<= 0.5"});
}

void Benchmark::measureDeletes()
{
    progress("removing fresh copies of many: RemoveCopiedSource vs rm -rf");
    const std::string fresh = m_workdir.pathOf("fresh");
    if (mkdir(fresh.c_str(), 0755) != 0 && errno != EEXIST)
        throw std::runtime_error("cannot create " + fresh + ": " + std::strerror(errno));
    const std::string tree = fresh + "/many";
    std::vector<double> rmTimes, ours;
    for (int r = 0; r < m_options.repeat; ++r) {
        buildFreshMany(tree);
        const std::vector<std::string> rm = {"rm", "-rf", tree};
        const ChildRun run = runChild(rm, false);
        if (!run.succeeded || exists(tree))
            throw std::runtime_error(commandText(rm) + " failed (" + run.how + ")");
        rmTimes.push_back(run.seconds);

        // The removal a move across filesystems makes: what a copy for the move read.
        buildFreshMany(tree);
        {
            PosixFileSystem fileSystem;
            ScratchFolder scratch(m_options.target);
            CopiedForMove copied(fileSystem, tree, scratch.path(), "many");
            ours.push_back(secondsOf([&] { copied.removeSource(); }));
        }
        if (exists(tree))
            throw std::runtime_error("RemoveCopiedSource left " + tree);
    }
    std::printf("\nruns of the removal of many (%s):\n", filesystemType(m_options.workdir).c_str());
    printRuns("rm -rf", rmTimes);
    printRuns("RemoveCopiedSource", ours);
    m_figures.push_back({"delete_vs_rm", "RemoveCopiedSource of many / rm -rf", median(ours),
                         median(rmTimes), "s", "<= 0.6"});
}

void Benchmark::measureJobs()
{
    const std::uint64_t count = m_options.jobEntries;
    progress("whole runs over " + std::to_string(count) + " pending folders of one file each");
    auto timeRun = [&](const PendingFolders& folders, const std::string& label) {
        QString report;
        const double seconds =
            secondsOf([&] { report = organize(folders.paths(), folders.destination()); });
        if (movedLines(report) != count)
            throw std::runtime_error(label + ": " + std::to_string(movedLines(report)) + " of " +
                                     std::to_string(count) + " folders moved");
        m_checks.expect(label, findTotals(folders.destination()), folders.movedTotals());
        folders.putBack();
        return seconds;
    };

    const PendingFolders distinct(m_workdir.pathOf("job"), count, PendingFolders::Names::Distinct);
    const std::string bare = m_workdir.pathOf("job") + "/bare";
    distinct.timeBareRenames(bare); // warm-up pass
    timeRun(distinct, "run of distinct names (warm-up)");
    std::vector<double> renames, runs;
    for (int r = 0; r < m_options.repeat; ++r) {
        renames.push_back(distinct.timeBareRenames(bare));
        runs.push_back(timeRun(distinct, "run of distinct names"));
    }
    const double perEntry = 1e6 / static_cast<double>(count);
    std::printf("\nruns over %" PRIu64 " pending folders, each its own name (per entry):\n", count);
    printRuns("rename", renames, perEntry, "us");
    printRuns("OrganizeFolders", runs, perEntry, "us");
    m_figures.push_back({"job_vs_renames", "whole run per entry / bare rename per entry",
                         median(runs) * perEntry, median(renames) * perEntry, "us", "<= 3"});

    // One name for all: no warm-up, a slow search would take minutes per run.
    const PendingFolders same(m_workdir.pathOf("names"), count, PendingFolders::Names::Same);
    std::vector<double> sameRuns;
    for (int r = 0; r < m_options.repeat; ++r)
        sameRuns.push_back(timeRun(same, "run of one name"));
    std::printf("\nruns over %" PRIu64 " pending folders all called the same:\n", count);
    printRuns("OrganizeFolders, one name", sameRuns);
    printRuns("OrganizeFolders, distinct names", runs);
    m_figures.push_back({"names_same_vs_distinct",
                         "run of " + std::to_string(count) + " of one name / distinct names",
                         median(sameRuns), median(runs), "s",
                         count == 10000 ? "<= 2 s (ours)" : ""});
}

void Benchmark::measureStart()
{
#if defined(KUMONERI_BENCH_PROGRAM) && defined(KUMONERI_BENCH_MINIMAL_QT)
    progress("start of the window vs a minimal Qt Widgets program, on Xvfb");
    const VirtualDisplay display;
    if (!display.isValid()) {
        m_notes.push_back("start_vs_minimal_qt skipped: " + display.why() +
                          " (offscreen windows are never mapped, so there is nothing to time)");
        progress(m_notes.back());
        return;
    }
    char pattern[] = "/tmp/kumoneri-bench-start-XXXXXX";
    if (!mkdtemp(pattern))
        throw std::runtime_error(std::string("cannot create a folder in /tmp: ") +
                                 std::strerror(errno));
    const std::string workingDir = pattern; // the program writes its settings file here
    const std::string program = KUMONERI_BENCH_PROGRAM;
    const std::string minimal = KUMONERI_BENCH_MINIMAL_QT;
    std::vector<double> ourSeconds, minimalSeconds, ourKib, minimalKib;
    try {
        display.timeFirstWindow(minimal, workingDir); // warm-up pass
        display.timeFirstWindow(program, workingDir);
        for (int r = 0; r < m_options.repeat; ++r) {
            const WindowStartFigure peer = display.timeFirstWindow(minimal, workingDir);
            const WindowStartFigure ours = display.timeFirstWindow(program, workingDir);
            minimalSeconds.push_back(peer.seconds);
            minimalKib.push_back(static_cast<double>(peer.rssKib));
            ourSeconds.push_back(ours.seconds);
            ourKib.push_back(static_cast<double>(ours.rssKib));
        }
    } catch (...) {
        removeTree(workingDir);
        throw;
    }
    removeTree(workingDir);
    std::printf("\nruns of the start to the first mapped window (Xvfb):\n");
    printRuns("minimal Qt Widgets program", minimalSeconds);
    printRuns("kumoneri", ourSeconds);
    printRuns("minimal Qt Widgets program, VmRSS", minimalKib, 1, "KiB");
    printRuns("kumoneri, VmRSS", ourKib, 1, "KiB");
    m_figures.push_back({"start_vs_minimal_qt", "exec to first mapped window / minimal Qt",
                         median(ourSeconds), median(minimalSeconds), "s", "<= 1.5"});
    m_figures.push_back({"start_rss_vs_minimal_qt", "resident memory then / minimal Qt",
                         median(ourKib), median(minimalKib), "KiB", "<= 1.5"});
#else
    m_notes.push_back("start_vs_minimal_qt skipped: built without the window program");
    progress(m_notes.back());
#endif
}

WalkMemory Benchmark::walkChildMemory(const std::string& path, const FileTotals& expected,
                                      const std::string& label)
{
    const std::vector<std::string> command = {selfExecutable(), "--walk-child", path,
                                              std::to_string(m_defaultThreads)};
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
    std::printf("\n%-24s %-50s %12s %12s %7s  %s\n", "figure", "ours / peer", "ours", "peer",
                "ratio", "goal");
    for (const TimedFigure& figure : m_figures) {
        const bool micro = figure.unit != "s";
        std::printf("%-24s %-50s %10s %s %10s %s %7s  %s\n", figure.key.c_str(),
                    figure.what.c_str(), fixed(figure.ours, micro ? 1 : 3).c_str(),
                    figure.unit.c_str(), fixed(figure.peer, micro ? 1 : 3).c_str(),
                    figure.unit.c_str(), fixed(figure.ratio(), 2).c_str(), figure.goal.c_str());
    }
    if (!m_copyNote.empty())
        std::printf("%s\n", m_copyNote.c_str());
    for (const std::string& note : m_notes)
        std::printf("%s\n", note.c_str());

    long kibOf[4] = {0, 0, 0, 0}; // empty, few, many, deep
    for (std::size_t k = 0; k < m_memory.size() && k < 4; ++k)
        kibOf[k] = m_memory[k].kib;
    const double manyVsFew = kibOf[1] > 0 ? static_cast<double>(kibOf[2]) / kibOf[1] : 0;
    const double deepVsFew = kibOf[1] > 0 ? static_cast<double>(kibOf[3]) / kibOf[1] : 0;
    const bool memoryMeasured = m_memory.size() == 4;
    if (memoryMeasured) {
        std::printf("\npeak memory of the size walk (%d threads, the program default, in a child "
                    "process; ru_maxrss from wait4, which includes the pages fork() copied, and "
                    "the child's own VmHWM):\n",
                    m_defaultThreads);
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
    for (const char* key :
         {"walk_1_vs_du", "copy_small_all_vs_cp", "walk_default_vs_du", "walk_default_2cpu_vs_du",
          "walk_cold_vs_du", "copy_small_default_vs_cp", "copy_large_default_vs_cp",
          "move_cross_vs_mv", "delete_vs_rm", "job_vs_renames", "names_same_vs_distinct",
          "start_vs_minimal_qt", "start_rss_vs_minimal_qt"}) {
        if (const TimedFigure* figure = figureByKey(key))
            add(key, fixed(figure->ratio(), 2));
    }
    if (const TimedFigure* job = figureByKey("job_vs_renames")) {
        add("job_per_entry_us", fixed(job->ours, 1));
        add("rename_per_entry_us", fixed(job->peer, 1));
    }
    if (const TimedFigure* names = figureByKey("names_same_vs_distinct"))
        add(m_options.jobEntries == 10000 ? "names_same_10k_s" : "names_same_s",
            fixed(names->ours, 3));
    if (const TimedFigure* start = figureByKey("start_vs_minimal_qt"))
        add("start_s", fixed(start->ours, 3));
    if (const TimedFigure* rss = figureByKey("start_rss_vs_minimal_qt"))
        add("start_rss_kib", fixed(rss->ours, 0));
    for (const MemoryFigure& memory : m_memory)
        add("walk_rss_kib_" + memory.key, std::to_string(memory.kib));
    add("totals", m_checks.mismatches() == 0 ? "ok" : "MISMATCH");
    std::printf("%s\n", last.c_str());
    std::fflush(stdout);
}
