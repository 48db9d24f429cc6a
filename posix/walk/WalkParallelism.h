// How many threads a walk, copy or removal of a folder tree uses: decided here alone, from the
// CPUs this process may run on and the kind of storage under the folder.
//
// Measured on a 15-CPU VM (ext4 on a virtio disk that calls itself rotational; 200,000 files):
//   warm cache:  1 thread 0.66 s, 2 0.33-0.39 s, 15 0.11-0.13 s, 30 0.13-0.14 s;
//   cold cache:  1 thread 2.6-3.4 s, 15 0.31-0.47 s, 30 0.27-0.39 s, 60 0.22-0.32 s;
//   on 2 CPUs:   warm 2 threads 0.31-0.36 s, 4 to 15 threads 0.30-0.33 s;
//                cold 2 threads 1.22-1.33 s, 4 to 30 threads 0.93-1.11 s.
// A disk waits on the device, so twice as many threads as CPUs keep it busy at little cost when
// the cache is warm; a tmpfs only ever waits on a CPU, so more threads than CPUs just take turns.
#pragma once

#include <QByteArray>

#include <sys/types.h>

#include <map>

namespace posix {

class WalkParallelism
{
public:
    enum class Storage {
        Memory,     // tmpfs, ramfs: the walk is bound by CPUs alone
        Rotational, // a spinning disk that says so: parallel reads make its head seek
        Other,      // solid state, virtual disks, network and other filesystems
    };

    // Takes the CPUs this process may use now.
    WalkParallelism();

    // The threads for a tree at path; the answer for its device is kept for later calls.
    // A path that cannot be examined gets the answer for Storage::Other.
    int threadsFor(const QByteArray& path);
    // The same for a path whose device is already known.
    int threadsFor(const QByteArray& path, dev_t device);

    // The CPUs in this process's affinity mask, at least 1.
    static int allowedCpus();
    // What kind of storage holds path, by its filesystem type and its block device in /sys. A
    // rotational flag is believed only from a disk that is not virtual: virtio and Xen disks
    // report "rotational" whatever the host stores them on.
    static Storage storageUnder(const QByteArray& path);
    // The rule: at least 1 thread, never more than maxThreads.
    static int threadsFor(int cpus, Storage storage);

    static constexpr int maxThreads = 32;
    static constexpr int rotationalThreads = 4;
    static constexpr int memoryThreadsPerCpu = 1;
    static constexpr int diskThreadsPerCpu = 2; // solid state, virtual and spinning disks

private:
    int m_cpus;
    std::map<dev_t, int> m_threadsByDevice;
};

} // namespace posix
