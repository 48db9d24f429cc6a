// kumoneri-bench-slow-device: a move of about 300 MiB onto a slow stick, as a user makes it. The
// stick is an nbdkit memory disk behind its rate filter (about 20 MB/s), reached as a file through
// nbdfuse, attached as a loop device and formatted ext4. The run is timed against the device's
// own time for the same bytes (written with O_DIRECT and synced), and watched as the window sees
// it: the longest time without a progress report, the time from the last report to the end, and
// the peak of dirty page cache (Dirty in /proc/meminfo, the whole machine's; and the stick's own
// share, from its backing device's statistics in debugfs, which other work on a shared machine
// does not touch). Needs root (losetup, mount); skipped with a message otherwise or when a tool is
// missing. Works in a mount namespace of its own, so that its mounts vanish with it. Prints a few
// "key value" lines. With --copy the run copies instead of moving (a copy to another filesystem
// is synced before its line too).
#include "OrganizeFolders.h"
#include "service/PosixFileSystem.h"

#include "BenchRunWindow.h"

#include <QDir>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>
#include <vector>

using posix::posixFileSystemFactory;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int fileCount = 3;
constexpr long long fileMiB = 100;
const std::string work = "/var/tmp/kumoneri-slow-device";

double secondsBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}

bool sh(const std::string& command)
{
    return std::system(command.c_str()) == 0;
}

std::string output(const std::string& command)
{
    std::string text;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe))
            text += buffer;
        ::pclose(pipe);
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

long dirtyKib()
{
    std::ifstream meminfo("/proc/meminfo");
    for (std::string line; std::getline(meminfo, line);)
        if (line.rfind("Dirty:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return 0;
}

// Dirty and under write-back, in KiB, of the block device: its backing device's statistics.
long deviceDirtyKib(const std::string& bdiStats)
{
    std::ifstream stats(bdiStats);
    long sum = 0;
    for (std::string line; std::getline(stats, line);)
        if (line.rfind("BdiWriteback:", 0) == 0 || line.rfind("BdiReclaimable:", 0) == 0)
            sum += std::atol(line.c_str() + line.find(':') + 1);
    return sum;
}

// The stick: set up in the constructor, taken down in the destructor, whatever happened.
class SlowStick
{
public:
    SlowStick()
    {
        sh("mkdir -p " + work + "/fuse " + work + "/stick");
        // 160M bits a second: about 20 MB/s.
        sh("nbdfuse " + work + "/fuse --command nbdkit -s --filter=rate memory 1G rate=160M &");
        for (int i = 0; i < 100 && ::access((work + "/fuse/nbd").c_str(), F_OK) != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        m_loop = output("losetup -f --show " + work + "/fuse/nbd");
        if (m_loop.empty())
            return;
        m_ok = sh("mkfs.ext4 -q -F -E lazy_itable_init=0,lazy_journal_init=0 " + m_loop) &&
               sh("mount " + m_loop + " " + work + "/stick");
    }
    ~SlowStick()
    {
        sh("umount " + work + "/stick 2>/dev/null");
        if (!m_loop.empty())
            sh("losetup -d " + m_loop);
        sh("fusermount3 -u " + work + "/fuse 2>/dev/null");
    }
    bool ok() const { return m_ok; }
    std::string mountPoint() const { return work + "/stick"; }
    // Where its backing device's statistics are, or empty when debugfs cannot tell.
    std::string bdiStats() const
    {
        struct stat st;
        if (::stat(m_loop.c_str(), &st) != 0)
            return {};
        const std::string path = "/sys/kernel/debug/bdi/" + std::to_string(major(st.st_rdev)) +
                                 ":" + std::to_string(minor(st.st_rdev)) + "/stats";
        return ::access(path.c_str(), R_OK) == 0 ? path : std::string();
    }

private:
    std::string m_loop;
    bool m_ok = false;
};

// The device's own time for the bytes: O_DIRECT writes of 1 MiB, then fsync.
double directWriteSeconds(const std::string& path, long long bytes)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_DIRECT, 0600);
    if (fd < 0)
        return -1;
    void* buffer = nullptr;
    const size_t chunk = size_t(1) << 20;
    if (::posix_memalign(&buffer, 4096, chunk) != 0)
        return -1;
    std::fill_n(static_cast<char*>(buffer), chunk, 'x');
    const auto start = Clock::now();
    for (long long done = 0; done < bytes; done += chunk)
        if (::write(fd, buffer, chunk) != ssize_t(chunk))
            break;
    ::fsync(fd);
    const auto end = Clock::now();
    ::close(fd);
    std::free(buffer);
    ::unlink(path.c_str());
    return secondsBetween(start, end);
}

// The run's window: keeps the time of every progress report.
class WatchingWindow : public BenchRunWindow
{
public:
    using BenchRunWindow::BenchRunWindow;
    void setEntryProgress(std::uint64_t, std::uint64_t) override
    {
        const std::lock_guard lock(m_lock);
        reports.push_back(Clock::now());
    }
    void setProgressValue(int) override
    {
        const std::lock_guard lock(m_lock);
        reports.push_back(Clock::now());
    }
    std::vector<Clock::time_point> reports;

private:
    std::mutex m_lock;
};

} // namespace

int main(int argc, char** argv)
{
    const bool copyMode = argc > 1 && std::string(argv[1]) == "--copy";
    if (::geteuid() != 0) {
        std::printf("slow device part skipped: needs root (losetup, mount)\n");
        return 0;
    }
    for (const char* tool : {"nbdkit", "nbdfuse", "losetup", "mkfs.ext4", "fusermount3"}) {
        if (!sh(std::string("command -v ") + tool + " >/dev/null")) {
            std::printf("slow device part skipped: %s is missing (packages nbdkit, nbdfuse)\n",
                        tool);
            return 0;
        }
    }
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        std::printf("slow device part skipped: no mount namespace of its own\n");
        return 0;
    }
    ::mount("none", "/sys/kernel/debug", "debugfs", 0, nullptr); // for the stick's own figure
    sh("rm -rf " + work + "/src && mkdir -p " + work + "/src/video");
    for (int i = 0; i < fileCount; ++i)
        sh("head -c " + std::to_string(fileMiB << 20) + " /dev/urandom > " + work +
           "/src/video/part" + std::to_string(i));
    sh("sync");
    const long long bytes = (fileMiB << 20) * fileCount;

    SlowStick stick;
    if (!stick.ok()) {
        std::printf("slow device part skipped: the stick could not be set up\n");
        return 0;
    }
    const double device = directWriteSeconds(stick.mountPoint() + "/direct", bytes);
    sh("sync");
    QDir().mkpath(QString::fromStdString(stick.mountPoint() + "/dst"));

    WatchingWindow window(QString::fromStdString(stick.mountPoint() + "/dst"), QStringLiteral("1G"),
                          copyMode ? QStringLiteral("コピー") : QStringLiteral("移動"));
    // Dirty is the whole machine's: what it holds before the run is told beside the peak.
    long dirtyBefore = 0;
    for (int i = 0; i < 10; ++i) {
        dirtyBefore = std::max(dirtyBefore, dirtyKib());
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::atomic<bool> running{true};
    long dirtyPeak = 0;
    long stickDirtyPeak = -1;
    const std::string bdiStats = stick.bdiStats();
    std::thread watcher([&] {
        while (running) {
            dirtyPeak = std::max(dirtyPeak, dirtyKib());
            if (!bdiStats.empty())
                stickDirtyPeak = std::max(stickDirtyPeak, deviceDirtyKib(bdiStats));
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    Module1 pending = Module1::fromPaths({QString::fromStdString(work + "/src/video")});
    const auto start = Clock::now();
    OrganizeFolders(window, pending, posixFileSystemFactory());
    const auto end = Clock::now();
    running = false;
    watcher.join();

    double longestGap = 0;
    Clock::time_point previous = start;
    for (const Clock::time_point at : window.reports) {
        longestGap = std::max(longestGap, secondsBetween(previous, at));
        previous = at;
    }
    const double tail = secondsBetween(previous, end);
    std::printf("slow run: %s", window.sourceText().toStdString().c_str());
    std::printf("slow_device_s %.2f\n", device);
    std::printf("slow_run_s %.2f\n", secondsBetween(start, end));
    std::printf("slow_sync_tail_s %.2f (goal <= 2)\n", tail);
    std::printf("slow_progress_gap_s %.2f (goal <= 2)\n", std::max(longestGap, tail));
    std::printf("slow_dirty_peak_mib %.1f (goal <= 128; %.1f before the run)\n",
                double(dirtyPeak) / 1024, double(dirtyBefore) / 1024);
    if (stickDirtyPeak >= 0)
        std::printf("slow_stick_dirty_peak_mib %.1f (the stick's own dirty and write-back)\n",
                    double(stickDirtyPeak) / 1024);
    std::printf("slow_run_vs_device %.2f (goal <= 1.15)\n",
                device > 0 ? secondsBetween(start, end) / device : 0);
    sh("rm -rf " + work + "/src");
    return 0;
}
