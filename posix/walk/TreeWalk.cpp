// The parallel tree walk.
//
// Each worker walks depth first with its own stack of frames; a frame is a folder whose listing
// is done and whose subfolders wait to be walked (names only). A folder's frame goes as soon as
// its last subfolder is taken, so a chain of single folders keeps no frames at all, only its
// nodes. Whoever takes away the last piece of a folder (its own listing, or a subfolder being
// left) leaves it, and then looks whether its parent is done in turn.
//
// Descriptors: the folder at the top of a worker's stack, and the one being left, are always
// open. Every other change of a node's descriptors goes through the worker's WorkerDescriptors:
// whether a folder above the worker stays open (the walk's plan, DescriptorBudget), closing it,
// and opening it again when the walk comes back to it (the moves are drawn in WalkDescriptors.h).
#include "walk/TreeWalk.h"

#include "RunStopped.h"
#include "sys/BytePlaces.h"
#include "sys/StopRequest.h"
#include "sys/SystemErrors.h"
#include "walk/WalkDescriptors.h"
#include "walk/WalkPlace.h"

#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace posix {

int TreeVisitor::openSubfolder(WalkFolder& parent, const QByteArray& name)
{
    return ::openat(parent.fd.get(), name.constData(),
                    O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | extraOpenFlags());
}

FolderFacts TreeWalk::factsOf(int fd, const QByteArray& displayPath)
{
    struct stat st;
    if (::fstat(fd, &st) < 0)
        throwAt(placeOf(displayPath));
    FolderFacts facts;
    facts.device = st.st_dev;
    facts.inode = st.st_ino;
    facts.mode = st.st_mode;
    facts.owner = st.st_uid;
    facts.group = st.st_gid;
    facts.accessed = st.st_atim;
    facts.modified = st.st_mtim;
    return facts;
}

WalkFolderPtr TreeWalk::makeTop(UniqueFd fd, const QByteArray& name, const QByteArray& displayPath)
{
    auto top = std::make_shared<WalkFolder>(name, displayPath);
    top->facts = factsOf(fd.get(), displayPath);
    top->fd = std::move(fd);
    return top;
}

TreeWalk::TreeWalk(TreeVisitor& visitor, int threads)
    : m_visitor(visitor), m_threads(threads < 1 ? 1 : threads)
{
}

namespace {

bool isDotOrDotDot(const char* n)
{
    return n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'));
}

// A folder whose listing is done, with the subfolders that still wait to be walked.
struct Frame
{
    WalkFolderPtr folder;
    std::vector<QByteArray> waiting;
    std::size_t next = 0; // the own walk takes from the front, hand-outs from the back

    bool hasWaiting() const { return next < waiting.size(); }
};

// Space for one getdents64 call and the names of one folder, reused by a worker.
struct ListingSpace
{
    std::vector<char> records = std::vector<char>(32 * 1024);
    std::vector<char> names;
    std::vector<std::pair<std::size_t, unsigned char>> entries; // offset in names, d_type
};

} // namespace

class TreeWalk::Run
{
public:
    Run(TreeVisitor& visitor, int threads, WalkFolderPtr top, int topParentFd)
        : m_descriptors(threads, *top, visitor.extraOpenFlags()), m_visitor(visitor),
          m_threads(m_descriptors.workers()), m_topParentFd(topParentFd)
    {
        for (std::size_t kind = 0; kind < m_statsKind.size(); ++kind)
            m_statsKind[kind] = visitor.statsEntries(mode_t(kind << 12));
        m_leftOutNames = visitor.leftOutNames();
        m_queue.push_back(std::move(top));
    }

    void execute()
    {
        // The calling thread takes the top itself, so that a walk on one thread allocates where
        // the caller does (memory freed by an earlier walk is used again).
        WalkFolderPtr top = std::move(m_queue.front());
        m_queue.pop_front();
        m_queued = 0;
        m_busy = 1;
        work(0, std::move(top));
        // Helpers start only when there is a folder to hand them, so a small tree is walked
        // without starting any. A helper still running may start another, so join until none
        // is left; once all have ended nobody can start one.
        for (;;) {
            std::vector<std::thread> helpers;
            {
                std::lock_guard lock(m_mutex);
                helpers.swap(m_helpers);
            }
            if (helpers.empty())
                break;
            for (std::thread& t : helpers)
                t.join();
        }
        m_queue.clear();
        if (m_error)
            std::rethrow_exception(m_error);
    }

private:
    // Walks `first` if given (counted busy already), then whatever is handed out.
    void work(int worker, WalkFolderPtr first) noexcept
    {
        const StopRequest::Scope obeyed(m_stop); // a helper obeys the caller's request
        std::optional<ListingSpace> listing;
        try {
            listing.emplace();
        } catch (...) {
            // No memory to list in: the walk fails as on any error; `first` is given up.
            fail(std::current_exception());
            std::lock_guard lock(m_mutex);
            if (first)
                --m_busy;
            m_ready.notify_all();
            return;
        }
        ListingSpace& space = *listing;
        for (;;) {
            WalkFolderPtr next = std::move(first);
            if (!next) {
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
                walkFrom(worker, std::move(next), space);
            } catch (...) {
                fail(std::current_exception());
            }
            std::lock_guard lock(m_mutex);
            if (--m_busy == 0 && m_queue.empty())
                m_ready.notify_all();
        }
        std::lock_guard lock(m_mutex);
        m_ready.notify_all();
    }

    void fail(std::exception_ptr error)
    {
        std::lock_guard lock(m_mutex);
        if (!m_error)
            m_error = std::move(error);
        m_failed = true;
        m_ready.notify_all();
    }

    bool failed() const { return m_failed.load(std::memory_order_relaxed); }

    // Walks `start` (open) and everything below it that is not handed to another worker.
    void walkFrom(int worker, WalkFolderPtr start, ListingSpace& space)
    {
        std::vector<Frame> stack;
        WorkerDescriptors descriptors(m_descriptors);
        WalkFolderPtr entered = std::move(start);
        for (;;) {
            if (entered) {
                Frame frame{entered, listAndVisit(worker, *entered, space)};
                if (frame.hasWaiting())
                    stack.push_back(std::move(frame));
                else
                    pieceDone(worker, entered, descriptors);
                entered.reset();
            }
            if (stack.empty() || failed())
                return;
            descriptors.climbTo(*stack.back().folder);
            handOut(worker, stack);
            Frame& top = stack.back();
            if (!top.hasWaiting()) {
                WalkFolderPtr folder = std::move(top.folder);
                stack.pop_back();
                pieceDone(worker, folder, descriptors);
                continue;
            }
            const QByteArray name = std::move(top.waiting[top.next++]);
            WalkFolderPtr parent = top.folder;
            const bool wasLast = !top.hasWaiting();
            if (wasLast)
                stack.pop_back();
            entered = openChild(worker, parent, name);
            if (wasLast)
                pieceDone(worker, parent, descriptors);
            else if (entered && !descriptors.keepOpen(*parent))
                descriptors.park(*parent);
        }
    }

    // Lists the open folder once: visits every entry that is no folder and returns the names of
    // its subfolders. getdents64 on the folder's own descriptor spares the duplicate descriptor
    // and the copies of opendir/readdir for each of many small folders.
    std::vector<QByteArray> listAndVisit(int worker, WalkFolder& folder, ListingSpace& space)
    {
        space.names.clear();
        space.entries.clear();
        for (;;) {
            const ssize_t got =
                ::getdents64(folder.fd.get(), space.records.data(), space.records.size());
            if (got < 0) {
                if (errno == EINTR)
                    continue;
                // A folder removed since it was opened lists as ENOENT: it holds nothing.
                if (errno == ENOENT && m_visitor.skipsVanishedFolders())
                    break;
                throwAt(placeIn(folder));
            }
            if (got == 0)
                break;
            for (ssize_t at = 0; at < got;) {
                const auto* entry = reinterpret_cast<const dirent64*>(space.records.data() + at);
                at += entry->d_reclen;
                if (isDotOrDotDot(entry->d_name))
                    continue;
                const std::size_t length = std::strlen(entry->d_name);
                space.entries.emplace_back(space.names.size(), entry->d_type);
                space.names.insert(space.names.end(), entry->d_name, entry->d_name + length + 1);
            }
        }
        std::vector<QByteArray> subfolders;
        for (const auto& [offset, type] : space.entries) {
            if (failed())
                break;
            if (m_stop.stop_requested())
                throw RunStopped();
            const char* n = space.names.data() + offset;
            QByteArray name(n, qsizetype(std::strlen(n)));
            if (m_leftOutNames && m_leftOutNames(name)) {
                m_visitor.nameLeftOut(worker, folder, name);
                continue;
            }
            if (type == DT_DIR || visitEntry(worker, folder, name, type))
                subfolders.push_back(std::move(name));
        }
        return subfolders;
    }

    // Decides the type of an entry that is no folder by the listing, with one lstat where the
    // listing leaves it open or the visitor asks for it, and visits it unless it is a folder.
    // Returns true for a folder to walk.
    bool visitEntry(int worker, WalkFolder& folder, const QByteArray& name, unsigned char listed)
    {
        WalkEntry entry{name};
        entry.type = listed == DT_UNKNOWN ? 0 : DTTOIF(listed);
        struct stat st;
        if (entry.type == 0 || m_statsKind[(entry.type & S_IFMT) >> 12]) {
            if (::fstatat(folder.fd.get(), name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
                entry.type = st.st_mode & S_IFMT;
                entry.stat = &st;
                if (S_ISDIR(st.st_mode))
                    return true;
            } else {
                entry.statError = errno;
            }
        }
        return m_visitor.visitEntry(worker, folder, entry);
    }

    // Opens and enters the subfolder; null when the visitor leaves it out.
    WalkFolderPtr openChild(int worker, const WalkFolderPtr& parent, const QByteArray& name)
    {
        const int fd = m_visitor.openSubfolder(*parent, name);
        if (fd < 0) {
            if (errno == ENOENT && m_visitor.skipsVanishedFolders())
                return nullptr;
            throwAt(placeIn(*parent, name));
        }
        auto child = std::make_shared<WalkFolder>(parent, name);
        child->fd.reset(fd);
        struct stat st;
        // By the parent: the child's descriptor goes with it.
        if (::fstat(fd, &st) < 0)
            throwAt(placeIn(*parent, name));
        child->facts = {st.st_dev, st.st_ino,  st.st_mode, st.st_uid,
                        st.st_gid, st.st_atim, st.st_mtim};
        if (!m_visitor.enterFolder(worker, *parent, *child))
            return nullptr;
        parent->addSubfolder();
        return child;
    }

    // Gives an idle worker the waiting subfolder nearest the top of the tree (the largest piece
    // of work this worker knows of), already opened and entered.
    void handOut(int worker, std::vector<Frame>& stack)
    {
        if (m_threads == 1 ||
            (m_idle.load(std::memory_order_relaxed) <= m_queued.load(std::memory_order_relaxed) &&
             m_started.load(std::memory_order_relaxed) >= m_threads - 1))
            return;
        for (std::size_t i = 0; i < stack.size(); ++i) {
            Frame& frame = stack[i];
            if (!frame.hasWaiting() || !frame.folder->fd.valid())
                continue;
            // Handing out the one folder this walk has left would only move the work.
            if (i + 1 == stack.size() && frame.waiting.size() - frame.next < 2)
                return;
            const QByteArray name = std::move(frame.waiting.back());
            frame.waiting.pop_back();
            WalkFolderPtr child = openChild(worker, frame.folder, name);
            if (!child)
                return;
            std::lock_guard lock(m_mutex);
            m_queue.push_back(std::move(child));
            ++m_queued;
            if (m_idle.load(std::memory_order_relaxed) >= m_queued.load(std::memory_order_relaxed))
                m_ready.notify_one();
            else
                startHelper();
            return;
        }
    }

    // With m_mutex held: one more worker, if the walk may have one. A helper that cannot be
    // started leaves the folder queued for a worker that is running already.
    void startHelper()
    {
        const int worker = m_started.load(std::memory_order_relaxed) + 1;
        if (worker >= m_threads)
            return;
        try {
            m_helpers.emplace_back([this, worker] { work(worker, nullptr); });
            m_started.store(worker, std::memory_order_relaxed);
        } catch (const std::exception&) {
            // No thread, or no memory for one: fewer threads only make it slower; try no more.
            m_started.store(m_threads - 1, std::memory_order_relaxed);
        }
    }

    // Counts off one piece of the folder (its listing, or a subfolder left); the worker that
    // takes away the last piece leaves it, and then its parent when that is done too.
    // The folder is the worker's own (its frame was on the worker's stack).
    void pieceDone(int worker, WalkFolderPtr folder, WorkerDescriptors& descriptors)
    {
        // While others still work below it, the folder stays open only with descriptors of the
        // pool. That is settled before the piece is given up: after that, the worker that takes
        // the last piece may be leaving it.
        if (folder->othersPending() && !descriptors.keepOpen(*folder))
            descriptors.keepAsTrail(folder);
        while (folder->finishPiece()) {
            if (failed())
                return;
            // Done folders belong to no frame, so this worker alone uses their descriptors now.
            descriptors.openFromTrail(*folder);
            leave(worker, *folder, descriptors);
            WalkFolderPtr up = folder->parent();
            descriptors.keepAsTrail(folder);
            if (!up)
                return;
            folder = std::move(up);
        }
    }

    void leave(int worker, WalkFolder& folder, const WorkerDescriptors& descriptors)
    {
        if (!m_visitor.leaveNeedsParent()) {
            m_visitor.leaveFolder(worker, folder, -1);
            return;
        }
        WalkFolder* parent = folder.parent().get();
        if (!parent) {
            m_visitor.leaveFolder(worker, folder, m_topParentFd);
            return;
        }
        // The parent may be in another worker's frame, which parks it under this lock.
        std::lock_guard lock(parent->descriptorLock());
        if (parent->fd.valid()) {
            m_visitor.leaveFolder(worker, folder, parent->fd.get());
            return;
        }
        const UniqueFd up = descriptors.reopenParentOf(folder);
        m_visitor.leaveFolder(worker, folder, up.get());
    }

    WalkDescriptors m_descriptors;
    TreeVisitor& m_visitor;
    // Whether the visitor asks for the stat of entries of each type (st_mode's S_IFMT >> 12).
    std::array<bool, 16> m_statsKind{};
    TreeVisitor::NameTest m_leftOutNames = nullptr;
    const int m_threads;
    const int m_topParentFd;

    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<WalkFolderPtr> m_queue;
    int m_busy = 0;
    std::atomic<int> m_idle{0};
    std::atomic<int> m_queued{1};
    // Helpers started so far (changed with m_mutex held), and their threads, joined at the end.
    std::atomic<int> m_started{0};
    std::vector<std::thread> m_helpers;
    std::atomic<bool> m_failed{false};
    std::exception_ptr m_error;
    // The stop request of the thread that runs the walk (StopRequest).
    const std::stop_token m_stop = StopRequest::current();
};

namespace {

// After a failed walk, with every worker gone: the nodes its error keeps (the folder where it
// happened and those above it) close the descriptors nobody will use again, so that an error
// kept by the caller holds names, never open folders.
void giveUpDescriptorsKeptBy(const FsError& error)
{
    if (!error.place())
        return;
    for (WalkFolderPtr folder = heldFolder(*error.place()); folder; folder = folder->parent())
        WalkDescriptors::closeAll(*folder);
}

} // namespace

void TreeWalk::run(WalkFolderPtr top, int topParentFd)
{
    try {
        Run walk(m_visitor, m_threads, std::move(top), topParentFd);
        walk.execute();
    } catch (const FsError& error) {
        giveUpDescriptorsKeptBy(error);
        throw;
    }
}

} // namespace posix
