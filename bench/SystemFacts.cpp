// statfs, stat, /proc/self/exe and /proc/sys/vm/drop_caches.
#include "SystemFacts.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/magic.h>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

// Each function asks the kernel afresh, and none keeps state between calls. Failures come back in
// two ways: deviceOf and selfExecutable throw with the errno text, while filesystemType, exists
// and dropPageCache fold the failure into their return value, which the caller has to check.
std::string filesystemType(const std::string& path)
{
    struct statfs info
    {
    };
    if (statfs(path.c_str(), &info) != 0)
        return "unknown";
    switch (static_cast<unsigned long>(info.f_type)) {
    case EXT4_SUPER_MAGIC:
        return "ext4";
    case TMPFS_MAGIC:
        return "tmpfs";
    case BTRFS_SUPER_MAGIC:
        return "btrfs";
    case XFS_SUPER_MAGIC:
        return "xfs";
    case OVERLAYFS_SUPER_MAGIC:
        return "overlay";
    default: {
        char text[32];
        std::snprintf(text, sizeof text, "0x%lx", static_cast<unsigned long>(info.f_type));
        return text;
    }
    }
}

dev_t deviceOf(const std::string& path)
{
    struct stat st
    {
    };
    // stat follows a symbolic link, so a link gives the device of the folder it leads to.
    if (stat(path.c_str(), &st) != 0)
        throw std::runtime_error("cannot stat " + path + ": " + std::strerror(errno));
    return st.st_dev;
}

std::string selfExecutable()
{
    char buffer[PATH_MAX];
    // readlink adds no terminating NUL, so the string below is built from the returned length.
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length <= 0)
        throw std::runtime_error(std::string("cannot read /proc/self/exe: ") +
                                 std::strerror(errno));
    return std::string(buffer, static_cast<std::size_t>(length));
}

bool exists(const std::string& path)
{
    struct stat st
    {
    };
    // A dangling link counts as existing, and a failed lookup for whatever reason reads as false.
    return lstat(path.c_str(), &st) == 0;
}

bool dropPageCache()
{
    // The kernel drops only clean pages, so dirty ones are written back first.
    sync();
    const int fd = open("/proc/sys/vm/drop_caches", O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool dropped = write(fd, "3\n", 2) == 2;
    close(fd);
    return dropped;
}
