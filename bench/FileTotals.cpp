// Sums find's output and reports totals that differ from it.
#include "FileTotals.h"

#include "ChildProcess.h"

#include <cstdio>
#include <sstream>
#include <stdexcept>
#include <vector>

// Takes reference totals from find and compares other totals with them. findTotals adds up the
// sizes that a find child prints; TotalChecks::expect counts and prints a difference without
// stopping the benchmark, so the caller has to ask mismatches() at the end.
std::string describe(const FileTotals& totals)
{
    return std::to_string(totals.bytes) + " bytes in " + std::to_string(totals.files) + " files";
}

FileTotals findTotals(const std::string& path)
{
    // Only sizes are printed, so unusual file names cannot upset the parsing.
    const std::vector<std::string> command = {"find", path, "-type", "f", "-printf", "%s\n"};
    const ChildRun find = runChild(command, true);
    if (!find.succeeded)
        throw std::runtime_error(commandText(command) + " failed (" + find.how + ")");
    FileTotals totals;
    std::istringstream lines(find.output);
    // Sizes 10, 0 and 5 give 15 bytes in 3 files: an empty file still counts. No output leaves
    // both totals at 0.
    for (std::uint64_t size = 0; lines >> size;) {
        totals.bytes += size;
        ++totals.files;
    }
    return totals;
}

void TotalChecks::expect(const std::string& what, const FileTotals& got, const FileTotals& wanted)
{
    if (got == wanted)
        return;
    ++m_mismatches;
    const std::string text = "!!! MISMATCH in " + what + ": got " + describe(got) +
                             ", find -type f says " + describe(wanted);
    std::fprintf(stdout, "\n%s\n\n", text.c_str());
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", text.c_str());
}
