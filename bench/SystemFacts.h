// What the benchmark asks of the system around its figures: a folder's filesystem type and
// device, this program's own path (for its child modes), whether an entry exists, and dropping
// the page cache before a cold run.
#pragma once

#include <string>

#include <sys/types.h>

// "ext4", "tmpfs", ... or the magic number in hex; "unknown" when statfs fails.
std::string filesystemType(const std::string& path);
// The device of the folder; throws when it cannot be looked at.
dev_t deviceOf(const std::string& path);
// This program's executable, for running itself as a child.
std::string selfExecutable();
// True when anything (a link not followed) is at path.
bool exists(const std::string& path);
// Flushes and drops the page cache, dentries and inodes; false when this process may not.
bool dropPageCache();
