// The limit from getrlimit/setrlimit; the descriptors in use from /proc/self/fd, or where that
// cannot be listed, by probing each number below the limit's first thousands.
#include "sys/DescriptorLimit.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace posix {

namespace {

// The most descriptors the kernel lets any process have, for a hard limit of "unlimited".
rlim_t kernelMaximum()
{
    rlim_t maximum = 1024 * 1024;
    if (std::FILE* f = std::fopen("/proc/sys/fs/nr_open", "re")) {
        unsigned long value = 0;
        if (std::fscanf(f, "%lu", &value) == 1 && value > 0)
            maximum = rlim_t(value);
        std::fclose(f);
    }
    return maximum;
}

int descriptorsOpen()
{
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        int count = 0;
        while (const dirent* entry = ::readdir(dir)) {
            if (entry->d_name[0] != '.')
                ++count;
        }
        ::closedir(dir);
        return std::max(0, count - 1); // the listing's own descriptor
    }
    int count = 0;
    const int probed = std::min(DescriptorLimit::softLimit(), 4096);
    for (int fd = 0; fd < probed; ++fd) {
        if (::fcntl(fd, F_GETFD) >= 0)
            ++count;
    }
    return count;
}

} // namespace

namespace DescriptorLimit {

void raiseToHardLimit() noexcept
{
    struct rlimit limit;
    if (::getrlimit(RLIMIT_NOFILE, &limit) < 0)
        return;
    const rlim_t wanted = limit.rlim_max == RLIM_INFINITY ? kernelMaximum() : limit.rlim_max;
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur >= wanted)
        return;
    limit.rlim_cur = wanted;
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

int softLimit() noexcept
{
    struct rlimit limit;
    if (::getrlimit(RLIMIT_NOFILE, &limit) < 0)
        return 1024;
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > rlim_t(INT_MAX))
        return INT_MAX;
    return int(limit.rlim_cur);
}

int stillFree() noexcept
{
    return std::max(0, softLimit() - descriptorsOpen());
}

int stillFree(int wanted) noexcept
{
    if (wanted > 0 && softLimit() / 4 >= wanted)
        return wanted;
    return stillFree();
}

} // namespace DescriptorLimit

} // namespace posix
