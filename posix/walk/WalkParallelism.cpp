// The storage kind comes from statfs (tmpfs, ramfs) and from /sys/dev/block/MAJ:MIN, whose
// queue/rotational lies with the disk (a partition's own folder has none); device-mapper and md
// devices are followed to the first disk under them.
#include "walk/WalkParallelism.h"

#include "quirks/FilesystemQuirks.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sched.h>
#include <string>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <dirent.h>

namespace posix {

namespace {

// The first character of a small /sys file, or 0 when it cannot be read.
char firstCharOf(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    char c = 0;
    if (::read(fd, &c, 1) != 1)
        c = 0;
    ::close(fd);
    return c;
}

std::string resolved(const std::string& path)
{
    char* real = ::realpath(path.c_str(), nullptr);
    if (!real)
        return {};
    std::string result(real);
    std::free(real);
    return result;
}

// The first entry of a /sys folder such as slaves/, or empty.
std::string firstEntryOf(const std::string& folder)
{
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return {};
    std::string name;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] != '.') {
            name = entry->d_name;
            break;
        }
    }
    ::closedir(dir);
    return name;
}

WalkParallelism::Storage storageOfBlockDevice(dev_t device)
{
    std::string node = resolved("/sys/dev/block/" + std::to_string(major(device)) + ":" +
                                std::to_string(minor(device)));
    // Stacked devices (LVM, dm-crypt, md): the disk under them decides. A few steps at most.
    for (int step = 0; step < 4 && !node.empty(); ++step) {
        const std::string below = firstEntryOf(node + "/slaves");
        if (below.empty())
            break;
        node = resolved(node + "/slaves/" + below);
    }
    if (node.empty())
        return WalkParallelism::Storage::Other;
    // A partition lives inside its disk's folder and has a "partition" file; the queue is the
    // disk's.
    std::string disk = node;
    if (firstCharOf(node + "/partition") != 0)
        disk = node.substr(0, node.rfind('/'));
    if (disk.find("/virtio") != std::string::npos || disk.find("/vbd-") != std::string::npos)
        return WalkParallelism::Storage::Other;
    return firstCharOf(disk + "/queue/rotational") == '1' ? WalkParallelism::Storage::Rotational
                                                          : WalkParallelism::Storage::Other;
}

} // namespace

WalkParallelism::WalkParallelism() : m_cpus(allowedCpus()) {}

int WalkParallelism::allowedCpus()
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) {
        const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
        return online > 0 ? int(std::min<long>(online, INT_MAX)) : 1;
    }
    return std::max(1, CPU_COUNT(&allowed));
}

WalkParallelism::Storage WalkParallelism::storageUnder(const QByteArray& path)
{
    struct statfs filesystem;
    if (::statfs(path.constData(), &filesystem) == 0) {
        if (FilesystemQuirks::heldInMemory(static_cast<unsigned long>(filesystem.f_type)))
            return Storage::Memory;
    }
    struct stat st;
    if (::stat(path.constData(), &st) != 0 || major(st.st_dev) == 0)
        return Storage::Other; // no block device: network, overlay, btrfs subvolumes, FUSE
    return storageOfBlockDevice(st.st_dev);
}

int WalkParallelism::threadsFor(int cpus, Storage storage)
{
    cpus = std::max(1, cpus);
    int threads = cpus;
    switch (storage) {
    case Storage::Memory:
        threads = cpus * memoryThreadsPerCpu;
        break;
    case Storage::Rotational:
        threads = std::min(cpus * diskThreadsPerCpu, rotationalThreads);
        break;
    case Storage::Other:
        threads = cpus * diskThreadsPerCpu;
        break;
    }
    return std::clamp(threads, 1, maxThreads);
}

int WalkParallelism::threadsFor(const QByteArray& path)
{
    struct stat st;
    if (::stat(path.constData(), &st) != 0)
        return threadsFor(m_cpus, Storage::Other);
    return threadsFor(path, st.st_dev);
}

int WalkParallelism::threadsFor(const QByteArray& path, dev_t device)
{
    const auto known = m_threadsByDevice.find(device);
    if (known != m_threadsByDevice.end())
        return known->second;
    const int threads = threadsFor(m_cpus, storageUnder(path));
    m_threadsByDevice.emplace(device, threads);
    return threads;
}

} // namespace posix
