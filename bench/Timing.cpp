// std::chrono's steady clock for the runs; printf for the lines, flushed at once so a long run
// shows its progress.
#include "Timing.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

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

void printRuns(const std::string& label, const std::vector<double>& seconds, double scale,
               const char* unit)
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
