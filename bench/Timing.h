// Timing and printing the timed runs: a stopwatch around one piece of work, the median of runs,
// and one printed line per measurement with every run in the order it ran, so the spread shows.
#pragma once

#include <functional>
#include <string>
#include <vector>

// A step of the benchmark, on stderr, so the report on stdout stays clean.
void progress(const std::string& text);
// Wall-clock seconds the work took.
double secondsOf(const std::function<void()>& work);
// The value with `decimals` digits after the point, in the C locale's form.
std::string fixed(double value, int decimals);
// "  label (unit): run run run", each run scaled (1e6 for microseconds).
void printRuns(const std::string& label, const std::vector<double>& seconds, double scale = 1,
               const char* unit = "s");
// The median; 0 for no runs.
double median(std::vector<double> values);
