// Parses the benchmark's arguments; --smoke only changes the defaults, so explicit flags still win.
#include "BenchOptions.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

// Turns argv into a BenchOptions in two passes: the first applies the smoke defaults, the second
// reads each flag and its value through readCount and the takeCount lambda. The first bad argument
// ends the parse with the usage on stderr, so a half-filled options object never reaches the
// caller. exitCode is written just when nothing is returned. Usage goes to stdout for --help,
// which is a success.
void printUsage(std::FILE* to, const char* program)
{
    std::fprintf(to,
                 "Usage: %s [options]\n"
                 "Measures the tree walk, copy, move and removal of Kumoneri against du -sb,\n"
                 "cp -a, mv and rm -rf, whole runs against bare renames, and the window's start\n"
                 "against a minimal Qt program, on trees it builds itself (in the work folder).\n"
                 "\n"
                 "  --files N        small files in the many-files tree (default 200000)\n"
                 "  --folders N      folders they are spread over (default 20000)\n"
                 "  --large-mib N    MiB of large files in all (default 1000)\n"
                 "  --large-files N  how many large files (default 10)\n"
                 "  --deep-factor N  the deep tree is N times deeper (default 10)\n"
                 "  --job-entries N  pending folders of the whole runs (default 10000)\n"
                 "  --repeat N       timed runs per figure, median reported (default 3)\n"
                 "  --seed N         seed of sizes, places and contents\n"
                 "  --workdir DIR    where the trees live (default /var/tmp/kumoneri-bench)\n"
                 "  --target DIR     where copies go, another filesystem (default /dev/shm)\n"
                 "  --only LIST      run only these parts, comma-separated: walk,cold,copy,move,\n"
                 "                   delete,job,start,memory\n"
                 "  --smoke          a few hundred files and one run: checks the harness\n",
                 program);
}

// Accepts a whole decimal number and leaves out untouched on failure. A null text is what a flag
// at the end of the line passes in.
bool readCount(const char* text, std::uint64_t& out)
{
    // strtoull would take a minus sign and wrap the value to a huge count, so it is refused first.
    if (!text || !*text || *text == '-')
        return false;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 10);
    // Anything after the digits is refused: "12x" stops at the x.
    if (*end != '\0')
        return false;
    out = value;
    return true;
}

} // namespace

std::optional<BenchOptions> parseBenchOptions(int argc, char** argv, int& exitCode)
{
    BenchOptions options;
    // A pass of its own, so "--files 50 --smoke" still ends with 50 files whichever flag comes
    // first.
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--smoke") {
            options.smoke = true;
            options.files = 300;
            options.folders = 30;
            options.largeMib = 8;
            options.largeFiles = 2;
            options.repeat = 1;
            options.jobEntries = 100;
            options.workdir = "/var/tmp/kumoneri-bench-smoke";
        }
    }

    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        std::uint64_t number = 0;
        // Moves i past the value only on success, so after an unreadable or too small count the
        // error message names the flag.
        auto takeCount = [&](std::uint64_t& field, std::uint64_t minimum) {
            if (!readCount(value, number) || number < minimum)
                return false;
            field = number;
            ++i;
            return true;
        };
        bool ok = true;
        if (arg == "--smoke") {
            continue;
        } else if (arg == "--help" || arg == "-h") {
            printUsage(stdout, argv[0]);
            exitCode = 0;
            return std::nullopt;
        } else if (arg == "--files") {
            ok = takeCount(options.files, 1);
        } else if (arg == "--folders") {
            ok = takeCount(options.folders, 1);
        } else if (arg == "--large-mib") {
            ok = takeCount(options.largeMib, 1);
        } else if (arg == "--large-files") {
            ok = takeCount(options.largeFiles, 1);
        } else if (arg == "--job-entries") {
            // The upper bound is checked after the value was taken, so here the error message
            // shows the number and not the flag.
            ok = takeCount(options.jobEntries, 1) && options.jobEntries <= 1000000;
        } else if (arg == "--deep-factor") {
            ok = takeCount(options.deepFactor, 1);
        } else if (arg == "--seed") {
            ok = takeCount(options.seed, 0);
        } else if (arg == "--repeat") {
            std::uint64_t repeat = 0;
            ok = takeCount(repeat, 1) && repeat <= 1000;
            // The cast fits because more than 1000 is refused; a refused value is stored too, but
            // the options are then dropped below.
            options.repeat = static_cast<int>(repeat);
        } else if (arg == "--workdir" && value && *value) {
            options.workdir = value;
            ++i;
        } else if (arg == "--only" && value && *value) {
            // Replaces the default of all parts, and also the list of an earlier --only.
            options.parts.clear();
            std::string_view list = value;
            while (ok && !list.empty()) {
                const std::size_t comma = list.find(',');
                const std::string part(list.substr(0, comma));
                // A default-made BenchOptions still has the full set of names, while options.parts
                // was just cleared. "walk,copy" is checked as "walk", then "copy"; an empty name,
                // as in "walk,,copy", is refused.
                ok = BenchOptions().parts.count(part) != 0;
                options.parts.insert(part);
                list =
                    comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
            }
            ++i;
        } else if (arg == "--target" && value && *value) {
            options.target = value;
            ++i;
        } else {
            // Reached by unknown flags and also by --workdir, --only or --target with a missing or
            // empty value.
            ok = false;
        }
        if (!ok) {
            std::fprintf(stderr, "%s: bad or incomplete argument: %s\n", argv[0], argv[i]);
            printUsage(stderr, argv[0]);
            exitCode = 2;
            return std::nullopt;
        }
    }
    // "/tmp/x//" becomes "/tmp/x"; the size check keeps a lone "/" from turning into an empty
    // path.
    while (options.workdir.size() > 1 && options.workdir.back() == '/')
        options.workdir.pop_back();
    while (options.target.size() > 1 && options.target.back() == '/')
        options.target.pop_back();
    return options;
}
