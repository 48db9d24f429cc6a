// The stop request that the tree walks and file copies on this thread obey. A walk looks at it
// before each entry and a file copy before each piece of a few MiB, and both then throw
// RunStopped. The service installs the run's request around the work that may be cut short
// (measuring and copying a folder); tearing down a partial copy and removing a copied source run
// under no request, so that they always finish. A walk hands the request on to its helper
// threads, so that a copy stops whichever thread is copying.
#pragma once

#include <stop_token>

namespace posix {

namespace StopRequest {

// The request of the innermost Scope on this thread; one that is never requested without any.
const std::stop_token& current() noexcept;

// Throws RunStopped when the current request has been made.
void throwIfRequested();

// Makes `stop` the current request of this thread for the object's lifetime.
class Scope
{
public:
    explicit Scope(std::stop_token stop) noexcept;
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

private:
    std::stop_token m_previous;
};

} // namespace StopRequest

} // namespace posix
