// Runs another program (a peer such as du or cp, or this benchmark's own walk child) and reports
// how long it ran, how it ended and its peak memory, taken from wait4's resource usage.
#pragma once

#include <string>
#include <vector>

struct ChildRun
{
    bool succeeded = false; // exited normally with status 0
    std::string how;        // "exit status N" or "killed by signal N" when it did not succeed
    double seconds = 0;     // wall time from fork to the end of wait4
    long maxRssKib = 0;     // the child's ru_maxrss
    std::string output;     // its standard output, when asked for
};

// Starts argv[0] (searched in PATH unless it holds a '/'), with standard input from /dev/null,
// standard output captured or sent to /dev/null, standard error shared with ours.
ChildRun runChild(const std::vector<std::string>& argv, bool captureOutput);

// The command line as one readable line, for messages.
std::string commandText(const std::vector<std::string>& argv);
