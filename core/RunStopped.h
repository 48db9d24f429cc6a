// The user asked the run to stop. Thrown from inside the file system service's work (a tree walk,
// a file copy) once the stop request it was given is set, and caught by the run alone, which then
// ends with the line "実行中止". It is not an FsError on purpose: no handler of a failed operation
// may take a stop for a failure (a failed write, a folder that cannot be measured).
#pragma once

#include <exception>

class RunStopped : public std::exception
{
public:
    const char* what() const noexcept override { return "the run was stopped"; }
};
