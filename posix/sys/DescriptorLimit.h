// The process's limit of open descriptors: raised once at start to what the system allows, and
// read by each tree walk to plan how many descriptors it may keep open.
#pragma once

namespace posix {

namespace DescriptorLimit {

// Raises the soft limit of open descriptors to the hard limit. Debian starts programs with a
// soft limit of 1024 for the sake of old select() users; this program never passes descriptors
// to select(), and deep trees on many threads need more. Failure leaves the limit as it was.
void raiseToHardLimit() noexcept;

// The soft limit now (a very large one is given as INT_MAX).
int softLimit() noexcept;

// How many more descriptors this process may open now: the soft limit less those open already.
int stillFree() noexcept;
// The same, but answers `wanted` without counting the open ones when the limit is far above it
// (four times), as it is once raised: counting costs a listing of /proc/self/fd, and a run over
// many small folders starts a walk for each.
int stillFree(int wanted) noexcept;

} // namespace DescriptorLimit

} // namespace posix
