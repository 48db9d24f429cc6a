// Measuring a folder tree on several threads.
//
// Each thread walks depth first with its own stack of open folders. A folder is read once with
// getdents64: files are counted on the spot (a stat only where the size or the type is needed) and
// only the names of its subfolders are kept until they are walked, so memory follows the depth
// of the tree, not the number of its files. When another thread is idle, a walker hands it the
// subfolder nearest the top of its own stack (the largest piece of work it knows of), already
// opened; the shared queue therefore never holds more folders than there are idle threads.
//
// The first error anywhere stops every thread, and it is what the caller gets: a sum that missed
// part of the tree is never returned.
#include "TreeMeasure.h"

#include "PosixDir.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A folder that is open, with the subfolders of it that still wait to be walked.
struct OpenFolder
{
    UniqueFd fd;
    QByteArray path; // for messages only
    std::vector<QByteArray> waiting;
    std::size_t next = 0; // the own walk takes from the front, hand-outs from the back

    bool hasWaiting() const { return next < waiting.size(); }
};

bool isDotOrDotDot(const char* n)
{
    return n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'));
}

// Space for the records of one getdents64 call, reused for every folder a thread reads.
using ListingBuffer = std::vector<char>;
constexpr std::size_t listingBufferSize = 32 * 1024;

// Reads the folder once: counts its entries into stats and keeps the names of its subfolders.
// getdents64 on the folder's own descriptor spares the duplicate descriptor, the checks and the
// extra copy that opendir/readdir would add for each of many small folders.
OpenFolder readFolder(UniqueFd fd, QByteArray path, TreeStats& stats, ListingBuffer& buffer)
{
    OpenFolder folder{std::move(fd), std::move(path), {}, 0};
    buffer.resize(listingBufferSize);
    for (;;) {
        const ssize_t got = ::getdents64(folder.fd.get(), buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR)
                continue;
            throwErrno(folder.path);
        }
        if (got == 0)
            break;
        for (ssize_t at = 0; at < got;) {
            const auto* entry = reinterpret_cast<const dirent64*>(buffer.data() + at);
            at += entry->d_reclen;
            const char* name = entry->d_name;
            if (isDotOrDotDot(name))
                continue;
            unsigned char type = entry->d_type;
            if (type == DT_REG || type == DT_UNKNOWN) {
                struct stat st;
                if (::fstatat(folder.fd.get(), name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                    throwErrno(joinBytes(folder.path, QByteArray(name)));
                if (S_ISDIR(st.st_mode)) {
                    type = DT_DIR;
                } else if (S_ISREG(st.st_mode)) {
                    stats.bytes += std::uint64_t(st.st_size);
                }
            }
            if (type == DT_DIR) {
                ++stats.folders;
                folder.waiting.emplace_back(name);
            } else {
                ++stats.files;
            }
        }
    }
    return folder;
}

// A subfolder handed from one thread to another, already open.
struct Handout
{
    UniqueFd fd;
    QByteArray path;
};

class ParallelWalk
{
public:
    explicit ParallelWalk(Handout top) { m_queue.push_back(std::move(top)); }

    // Runs on each thread until the whole tree is walked or something failed.
    void work() noexcept
    {
        TreeStats mine;
        for (;;) {
            Handout next;
            {
                std::unique_lock lock(m_mutex);
                ++m_idle;
                m_ready.wait(lock, [this] { return m_failed || !m_queue.empty() || m_busy == 0; });
                --m_idle;
                if (m_failed || m_queue.empty())
                    break;
                next = std::move(m_queue.front());
                m_queue.pop_front();
                --m_queued;
                ++m_busy;
            }
            try {
                walk(std::move(next), mine);
            } catch (...) {
                fail(std::current_exception());
            }
            std::lock_guard lock(m_mutex);
            if (--m_busy == 0 && m_queue.empty())
                m_ready.notify_all();
        }
        std::lock_guard lock(m_mutex);
        m_totals.bytes += mine.bytes;
        m_totals.files += mine.files;
        m_totals.folders += mine.folders;
        m_ready.notify_all();
    }

    TreeStats result()
    {
        if (m_error)
            std::rethrow_exception(m_error);
        return m_totals;
    }

private:
    // Walks the folder and everything below it that is not handed to another thread.
    void walk(Handout start, TreeStats& stats)
    {
        ListingBuffer buffer;
        std::vector<OpenFolder> stack;
        stack.push_back(readFolder(std::move(start.fd), std::move(start.path), stats, buffer));
        while (!stack.empty()) {
            if (m_failed.load(std::memory_order_relaxed))
                return;
            if (m_idle.load(std::memory_order_relaxed) > m_queued.load(std::memory_order_relaxed))
                handOut(stack);
            OpenFolder& top = stack.back();
            if (!top.hasWaiting()) {
                stack.pop_back();
                continue;
            }
            const QByteArray name = std::move(top.waiting[top.next++]);
            QByteArray path = joinBytes(top.path, name);
            UniqueFd fd = openDirectoryAt(top.fd.get(), name, path);
            // A folder with nothing left to hand out or walk is closed before its last
            // subfolder is walked, so a long chain of single folders holds one descriptor.
            if (!top.hasWaiting())
                stack.pop_back();
            stack.push_back(readFolder(std::move(fd), std::move(path), stats, buffer));
        }
    }

    void handOut(std::vector<OpenFolder>& stack)
    {
        const auto source = std::find_if(stack.begin(), stack.end(),
                                         [](const OpenFolder& f) { return f.hasWaiting(); });
        if (source == stack.end())
            return;
        // Handing out the one folder this walk has left would only move the work, not share it.
        if (source + 1 == stack.end() && source->waiting.size() - source->next < 2)
            return;
        QByteArray name = std::move(source->waiting.back());
        source->waiting.pop_back();
        QByteArray path = joinBytes(source->path, name);
        UniqueFd fd = openDirectoryAt(source->fd.get(), name, path);
        std::lock_guard lock(m_mutex);
        m_queue.push_back({std::move(fd), std::move(path)});
        ++m_queued;
        m_ready.notify_one();
    }

    void fail(std::exception_ptr error)
    {
        std::lock_guard lock(m_mutex);
        if (!m_error)
            m_error = std::move(error);
        m_failed = true;
        m_ready.notify_all();
    }

    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<Handout> m_queue;
    int m_busy = 0;
    std::atomic<int> m_idle{0};
    std::atomic<int> m_queued{1};
    std::atomic<bool> m_failed{false};
    std::exception_ptr m_error;
    TreeStats m_totals;
};

} // namespace

TreeStats measureTree(const QByteArray& path, int threads)
{
    // The top folder may be reached through a symbolic link, as the desktop shows such a link
    // as a folder; below it nothing is followed.
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        throwErrno(path);
    Handout top{UniqueFd(fd), path};

    // The calling thread walks too; with one thread it walks alone.
    ParallelWalk walk(std::move(top));
    std::vector<std::thread> helpers;
    for (int i = 1; i < threads; ++i) {
        try {
            helpers.emplace_back([&walk] { walk.work(); });
        } catch (const std::system_error&) {
            break; // fewer threads only make it slower
        }
    }
    walk.work();
    for (std::thread& t : helpers)
        t.join();
    return walk.result();
}
