// Copying a folder tree, as `cp -a` would, with byte names and descriptors throughout.
//
// The steps of one copy:
//  1. Open the source folder. Refuse when the destination's parent lies inside the source:
//     walking up from it through ".." meets the source's device and inode. This is checked
//     before the name is claimed, so a refused copy does not even touch a folder's time. The
//     walk checks every folder it meets as well (a bind mount can bring the destination into
//     the source without being its ancestor).
//  2. Claim the destination name with mkdir (mode 0700). A taken name fails here, before
//     anything else is touched.
//  3. Walk the source depth first. Each folder is created 0700 so that it can be filled whatever
//     its own mode, and gets its owner, mode and times only after everything below it is done.
//     Regular files are opened only after their type is known (a FIFO or device is never
//     opened), copied with the fastest way that works, and given owner, mode and times. Links,
//     FIFOs, sockets and devices are recreated; the other names of a hard-linked file become
//     links to its first copy.
//  4. With more than one thread, a worker that meets a subfolder while another worker is idle
//     hands the subfolder over instead of descending itself. A folder is finished (metadata set)
//     by whichever worker completes the last piece below it, counted in `pending`.
//  5. Open descriptors do not grow with the depth of the tree: a folder's source descriptor is
//     closed once its listing is done, and so is its destination descriptor when it lies deeper
//     than a fixed number of levels; setting its metadata later opens it again, through the ".."
//     of the subfolder finished just before or else by its path below the destination. While a
//     deep folder's subfolder is copied on the same thread, the folder's descriptors are closed
//     and then opened again through the subfolder's "..". Every folder opened again is checked
//     by device and inode, so one moved away meanwhile is never taken for another.
//  6. On the first failure every worker stops, the folder made in step 2 is removed with all
//     below it, and the failure is thrown. The source is only ever read.
#include "TreeCopy.h"

#include "PosixDir.h"
#include "TreeCopyData.h"
#include "TreeCopyHardLinks.h"
#include "TreeCopyPaths.h"
#include "TreeDelete.h"

#include <QList>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <dirent.h>
#include <exception>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// One folder of the source and its copy, open while anything below it is still being copied.
struct FolderNode
{
    std::shared_ptr<FolderNode> parent;
    UniqueFd source;
    UniqueFd destination;
    QByteArray sourcePath;      // for messages
    QByteArray destinationPath; // for messages
    QByteArray pathBelowTop;    // the copy's path below the destination folder, for hard links
    struct stat sourceStat;
    dev_t destinationDevice = 0;
    ino_t destinationInode = 0;
    int depth = 0; // the top is 0
    // Guards closing and reopening the descriptors once the listing is done, when the thread
    // that finishes the last subfolder may set the metadata at the same time.
    std::mutex descriptorMutex;
    // This folder's own listing (1) plus each subfolder not yet finished.
    std::atomic<int> pending{1};
};

using NodePtr = std::shared_ptr<FolderNode>;

// How many levels of folders keep their descriptors open while a subfolder is copied.
constexpr int openLevels = 32;

// What one worker thread keeps for itself.
struct Worker
{
    TreeStats stats;
    // The fastest way of copying bytes that worked for files from methodDevice.
    ByteCopyMethod method = ByteCopyMethod::CopyFileRange;
    dev_t methodDevice = 0;
};

class TreeCopier
{
public:
    TreeCopier(int threads, int sourceTopFd, int destinationTopFd,
               const struct stat& destinationStat)
        : m_threads(threads < 1 ? 1 : threads),
          m_sourceTop(::fcntl(sourceTopFd, F_DUPFD_CLOEXEC, 0)), m_destinationTop(destinationTopFd),
          m_destinationDevice(destinationStat.st_dev), m_destinationInode(destinationStat.st_ino),
          m_euid(::geteuid()), m_egid(::getegid()), m_asRoot(m_euid == 0),
          // In a set-group-ID folder new entries take the folder's group, not ours.
          m_groupInherited((destinationStat.st_mode & S_ISGID) != 0)
    {
    }

    // Copies everything below top; throws the first failure after all workers stopped.
    TreeStats run(NodePtr top)
    {
        m_queue.push_back(std::move(top));
        m_queued = 1;
        m_outstanding = 1;

        std::vector<Worker> workers(static_cast<size_t>(m_threads));
        std::vector<std::thread> helpers;
        for (size_t i = 1; i < workers.size(); ++i) {
            try {
                helpers.emplace_back([this, &w = workers[i]] { workLoop(w); });
            } catch (const std::system_error&) {
                break; // fewer threads is slower, not wrong
            }
        }
        workLoop(workers[0]);
        for (std::thread& t : helpers)
            t.join();

        if (m_failure)
            std::rethrow_exception(m_failure);
        TreeStats total;
        for (const Worker& w : workers) {
            total.bytes += w.stats.bytes;
            total.files += w.stats.files;
            total.folders += w.stats.folders;
        }
        return total;
    }

private:
    void workLoop(Worker& worker)
    {
        for (;;) {
            NodePtr node;
            {
                std::unique_lock<std::mutex> lock(m_queueMutex);
                ++m_idle;
                m_queueChanged.wait(lock,
                                    [this] { return !m_queue.empty() || m_outstanding == 0; });
                --m_idle;
                if (m_queue.empty())
                    return;
                node = std::move(m_queue.front());
                m_queue.pop_front();
                --m_queued;
            }
            if (!m_failed.load(std::memory_order_relaxed)) {
                try {
                    copyFolder(worker, node);
                    releaseDescriptors(*node);
                } catch (...) {
                    recordFailure(std::current_exception());
                }
            }
            node.reset();
            std::lock_guard<std::mutex> lock(m_queueMutex);
            if (--m_outstanding == 0)
                m_queueChanged.notify_all();
        }
    }

    void recordFailure(std::exception_ptr failure)
    {
        std::lock_guard<std::mutex> lock(m_failureMutex);
        if (!m_failure)
            m_failure = std::move(failure);
        m_failed.store(true);
    }

    // Gives the folder to an idle worker; false when none is idle and the caller goes on itself.
    bool handOut(const NodePtr& node)
    {
        if (m_threads == 1 ||
            m_idle.load(std::memory_order_relaxed) <= m_queued.load(std::memory_order_relaxed))
            return false;
        std::lock_guard<std::mutex> lock(m_queueMutex);
        m_queue.push_back(node);
        ++m_queued;
        ++m_outstanding;
        m_queueChanged.notify_one();
        return true;
    }

    void copyFolder(Worker& worker, const NodePtr& node)
    {
        const std::vector<DirEntry> entries = listDirectory(node->source.get(), node->sourcePath);
        for (const DirEntry& entry : entries) {
            if (m_failed.load(std::memory_order_relaxed))
                return;
            switch (entry.type) {
            case DT_DIR:
                copySubfolder(worker, node, entry.name);
                break;
            case DT_REG:
                copyRegularFile(worker, node, entry.name);
                break;
            default: {
                // Links, FIFOs, sockets, devices, and names whose type the listing leaves open.
                struct stat st;
                if (::fstatat(node->source.get(), entry.name.constData(), &st,
                              AT_SYMLINK_NOFOLLOW) < 0)
                    throwErrno(joinBytes(node->sourcePath, entry.name));
                copyByType(worker, node, entry.name, st);
            }
            }
        }
        folderDone(node);
    }

    // Counts off one finished piece of the folder; the worker that finishes its last piece sets
    // its metadata and counts it off its parent in turn.
    void folderDone(NodePtr node)
    {
        // A descriptor of the folder finished just before, when it had to be opened again for
        // that: the way to its parent is then its "..", not the whole path from the top.
        UniqueFd below;
        while (node && node->pending.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            if (m_failed.load(std::memory_order_relaxed))
                return;
            below = finishFolder(*node, below);
            node = node->parent;
        }
    }

    // Sets the folder's owner, mode and times. Returns the descriptor it had to open for that,
    // if any (below: the same for the subfolder finished just before).
    UniqueFd finishFolder(FolderNode& node, const UniqueFd& below) const
    {
        std::lock_guard<std::mutex> lock(node.descriptorMutex);
        UniqueFd reopened;
        int fd = node.destination.get();
        if (fd < 0) {
            reopened = reopenFolder(below.valid() ? below.get() : -1, m_destinationTop,
                                    node.pathBelowTop, node.destinationDevice,
                                    node.destinationInode, O_RDONLY, node.destinationPath);
            fd = reopened.get();
        }
        applyOwnerAndMode(fd, node.sourceStat, node.destinationPath);
        setTimes(fd, nullptr, node.sourceStat, 0, node.destinationPath);
        return reopened;
    }

    // Called by the thread that listed the folder, once it needs its descriptors no more.
    static void releaseDescriptors(FolderNode& node)
    {
        std::lock_guard<std::mutex> lock(node.descriptorMutex);
        node.source.reset();
        if (node.depth >= openLevels)
            node.destination.reset();
    }

    void copyByType(Worker& worker, const NodePtr& node, const QByteArray& name,
                    const struct stat& st)
    {
        switch (st.st_mode & S_IFMT) {
        case S_IFDIR:
            copySubfolder(worker, node, name);
            break;
        case S_IFREG:
            copyRegularFile(worker, node, name);
            break;
        case S_IFLNK:
            copySymlink(worker, *node, name, st);
            break;
        default:
            copySpecialFile(worker, *node, name, st);
            break;
        }
    }

    void copySubfolder(Worker& worker, const NodePtr& parent, const QByteArray& name)
    {
        const CopyEntryNames names{parent->sourcePath, parent->destinationPath, name};
        const int sourceFd =
            ::openat(parent->source.get(), name.constData(),
                     O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | m_noAccessTime);
        if (sourceFd < 0)
            throwErrno(names.source());
        auto node = std::make_shared<FolderNode>();
        node->source.reset(sourceFd);
        node->sourcePath = names.source();
        if (::fstat(sourceFd, &node->sourceStat) < 0)
            throwErrno(node->sourcePath);
        // The walk has come round to the folder it is writing: a copy into itself.
        if (node->sourceStat.st_dev == m_destinationDevice &&
            node->sourceStat.st_ino == m_destinationInode)
            throwErrno(EINVAL, node->sourcePath);

        node->destinationPath = names.destination();
        if (::mkdirat(parent->destination.get(), name.constData(), 0700) < 0)
            throwErrno(node->destinationPath);
        const int destinationFd = ::openat(parent->destination.get(), name.constData(),
                                           O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (destinationFd < 0)
            throwErrno(node->destinationPath);
        node->destination.reset(destinationFd);
        struct stat destinationStat;
        if (::fstat(destinationFd, &destinationStat) < 0)
            throwErrno(node->destinationPath);
        node->destinationDevice = destinationStat.st_dev;
        node->destinationInode = destinationStat.st_ino;
        node->pathBelowTop = belowTop(*parent, name);
        node->depth = parent->depth + 1;
        node->parent = parent;
        ++worker.stats.folders;

        parent->pending.fetch_add(1, std::memory_order_relaxed);
        if (handOut(node))
            return;
        // Only this thread uses the parent's descriptors, and not while it is below it.
        const bool parkParent = parent->depth >= openLevels;
        if (parkParent) {
            parent->source.reset();
            parent->destination.reset();
        }
        copyFolder(worker, node);
        if (parkParent)
            reopenParent(*parent, *node);
        releaseDescriptors(*node);
    }

    void reopenParent(FolderNode& parent, FolderNode& child) const
    {
        // The child's source descriptor is only closed by this thread, after this; its
        // destination descriptor is closed by whichever thread finishes the child.
        parent.source = reopenFolder(child.source.get(), m_sourceTop.get(), parent.pathBelowTop,
                                     parent.sourceStat.st_dev, parent.sourceStat.st_ino,
                                     O_RDONLY | m_noAccessTime, parent.sourcePath);
        std::lock_guard<std::mutex> lock(child.descriptorMutex);
        parent.destination = reopenFolder(
            child.destination.get(), m_destinationTop, parent.pathBelowTop,
            parent.destinationDevice, parent.destinationInode, O_RDONLY, parent.destinationPath);
    }

    void copyRegularFile(Worker& worker, const NodePtr& node, const QByteArray& name)
    {
        const CopyEntryNames names{node->sourcePath, node->destinationPath, name};
        // O_NONBLOCK guards against a FIFO put in the file's place since the listing.
        const int inFd =
            ::openat(node->source.get(), name.constData(),
                     O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | m_noAccessTime);
        if (inFd < 0)
            throwErrno(names.source());
        UniqueFd in(inFd);
        struct stat st;
        if (::fstat(in.get(), &st) < 0)
            throwErrno(names.source());
        if (!S_ISREG(st.st_mode)) {
            in.reset();
            copyByType(worker, node, name, st);
            return;
        }

        UniqueFd out;
        if (linkedToEarlierCopy(*node, name, st, names,
                                [&] { out = createFile(node->destination.get(), name, names); })) {
            countFile(worker, st);
            return;
        }

        if (worker.methodDevice != st.st_dev) {
            worker.methodDevice = st.st_dev;
            worker.method = ByteCopyMethod::CopyFileRange;
        }
        copyFileBytes(in.get(), out.get(), st, worker.method, names);
        applyOwnerAndMode(out.get(), st, names.destination());
        setTimes(out.get(), nullptr, st, 0, names.destination());
        // Some filesystems report a failed write-back only here.
        if (::close(out.release()) < 0 && errno != EINTR)
            throwErrno(names.destination());
        countFile(worker, st);
    }

    // For an entry with several names whose earlier name was copied already: makes this name a
    // link to that copy and returns true. Otherwise runs `make` to create the entry (under the
    // registry's lock when other names may follow, so that they never link to a missing name)
    // and returns false; the caller then fills it and sets its metadata.
    template <typename Make>
    bool linkedToEarlierCopy(const FolderNode& node, const QByteArray& name, const struct stat& st,
                             const CopyEntryNames& names, Make make)
    {
        if (st.st_nlink < 2) {
            make();
            return false;
        }
        auto lock = m_hardLinks.lock();
        if (const auto firstCopy = m_hardLinks.takeFirstCopy(st.st_dev, st.st_ino)) {
            lock.unlock();
            if (const int e = linkBelow(m_destinationTop, *firstCopy, node.destination.get(), name))
                throwErrno(e, names.destination());
            return true;
        }
        make();
        m_hardLinks.remember(st.st_dev, st.st_ino, st.st_nlink, belowTop(node, name));
        return false;
    }

    static UniqueFd createFile(int dirFd, const QByteArray& name, const CopyEntryNames& names)
    {
        // 0600 until the bytes are in; the source's mode is set afterwards.
        const int fd = ::openat(dirFd, name.constData(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0)
            throwErrno(names.destination());
        return UniqueFd(fd);
    }

    void copySymlink(Worker& worker, const FolderNode& node, const QByteArray& name,
                     const struct stat& st)
    {
        const CopyEntryNames names{node.sourcePath, node.destinationPath, name};
        // st_size is the target's length, except on filesystems that report 0.
        QByteArray target(qsizetype(st.st_size > 0 ? st.st_size + 1 : 256), Qt::Uninitialized);
        for (;;) {
            const ssize_t n = ::readlinkat(node.source.get(), name.constData(), target.data(),
                                           size_t(target.size()));
            if (n < 0)
                throwErrno(names.source());
            if (n < target.size()) {
                target.truncate(n);
                break;
            }
            target.resize(target.size() * 2); // it grew since the stat
        }
        const auto makeLink = [&] {
            if (::symlinkat(target.constData(), node.destination.get(), name.constData()) < 0)
                throwErrno(names.destination());
        };
        if (linkedToEarlierCopy(node, name, st, names, makeLink)) {
            countFile(worker, st);
            return;
        }
        applyOwnerAt(node.destination.get(), name, st, names);
        setTimes(node.destination.get(), name.constData(), st, AT_SYMLINK_NOFOLLOW,
                 names.destination());
        countFile(worker, st);
    }

    // FIFOs, sockets and devices: made anew, never opened. A device needs privileges to make;
    // without them the whole copy fails rather than leave the entry out.
    void copySpecialFile(Worker& worker, const FolderNode& node, const QByteArray& name,
                         const struct stat& st)
    {
        const CopyEntryNames names{node.sourcePath, node.destinationPath, name};
        const int dirFd = node.destination.get();
        const mode_t type = st.st_mode & S_IFMT;
        const auto makeNode = [&] {
            const int made = type == S_IFIFO ? ::mkfifoat(dirFd, name.constData(), 0600)
                                             : ::mknodat(dirFd, name.constData(), type | 0600,
                                                         type == S_IFSOCK ? 0 : st.st_rdev);
            if (made < 0)
                throwErrno(names.destination());
        };
        if (linkedToEarlierCopy(node, name, st, names, makeNode)) {
            countFile(worker, st);
            return;
        }
        applyOwnerAt(dirFd, name, st, names);
        // By name: the node is not a link (it was just made), and opening it could block.
        if (::fchmodat(dirFd, name.constData(), st.st_mode & 07777, 0) < 0)
            throwErrno(names.destination());
        setTimes(dirFd, name.constData(), st, AT_SYMLINK_NOFOLLOW, names.destination());
        countFile(worker, st);
    }

    static void countFile(Worker& worker, const struct stat& st)
    {
        ++worker.stats.files;
        if (S_ISREG(st.st_mode))
            worker.stats.bytes += std::uint64_t(st.st_size);
    }

    static QByteArray belowTop(const FolderNode& folder, const QByteArray& name)
    {
        return folder.pathBelowTop.isEmpty() ? name : folder.pathBelowTop + '/' + name;
    }

    // A new entry belongs to us and our group (or the folder's, when it is set-group-ID).
    bool ownerNeedsSetting(const struct stat& st) const
    {
        return m_groupInherited || st.st_uid != m_euid || st.st_gid != m_egid;
    }

    // Like cp -a: a user who may not give a file away keeps it as their own.
    bool ownerFailureIgnored(int e) const { return !m_asRoot && (e == EPERM || e == EINVAL); }

    void applyOwnerAndMode(int fd, const struct stat& st, const QByteArray& displayPath) const
    {
        // Owner first: changing it clears the set-user-ID and set-group-ID bits.
        if (ownerNeedsSetting(st) && ::fchown(fd, st.st_uid, st.st_gid) < 0 &&
            !ownerFailureIgnored(errno))
            throwErrno(displayPath);
        if (::fchmod(fd, st.st_mode & 07777) < 0)
            throwErrno(displayPath);
    }

    void applyOwnerAt(int dirFd, const QByteArray& name, const struct stat& st,
                      const CopyEntryNames& names) const
    {
        if (!ownerNeedsSetting(st))
            return;
        if (::fchownat(dirFd, name.constData(), st.st_uid, st.st_gid, AT_SYMLINK_NOFOLLOW) < 0 &&
            !ownerFailureIgnored(errno))
            throwErrno(names.destination());
    }

    // Access and modification times of the source; with name null, of the open fd itself.
    static void setTimes(int fd, const char* name, const struct stat& st, int flags,
                         const QByteArray& displayPath)
    {
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        const int rc = name ? ::utimensat(fd, name, times, flags) : ::futimens(fd, times);
        if (rc < 0 && !(name && errno == EOPNOTSUPP)) // some filesystems keep no link times
            throwErrno(displayPath);
    }

    const int m_threads;
    const UniqueFd m_sourceTop; // the top's own descriptor is given up after its listing
    const int m_destinationTop;
    const dev_t m_destinationDevice;
    const ino_t m_destinationInode;
    const uid_t m_euid;
    const gid_t m_egid;
    const bool m_asRoot;
    const bool m_groupInherited;
    // Reading leaves the source's access times alone where we may ask for that: root may for
    // every file, other users only for their own, so they do without.
    const int m_noAccessTime = m_asRoot ? O_NOATIME : 0;

    std::mutex m_queueMutex;
    std::condition_variable m_queueChanged;
    std::deque<NodePtr> m_queue;
    int m_outstanding = 0; // folders handed out and not yet done; guarded by m_queueMutex
    std::atomic<int> m_idle{0};
    std::atomic<int> m_queued{0};

    std::atomic<bool> m_failed{false};
    std::mutex m_failureMutex;
    std::exception_ptr m_failure;

    HardLinkRegistry m_hardLinks;
};

// The folder that will hold `path`, trailing separators dropped.
QByteArray parentFolder(const QByteArray& path)
{
    QByteArray trimmed = path;
    while (trimmed.size() > 1 && trimmed.endsWith('/'))
        trimmed.chop(1);
    const qsizetype slash = trimmed.lastIndexOf('/');
    if (slash < 0)
        return QByteArrayLiteral(".");
    return slash == 0 ? QByteArrayLiteral("/") : trimmed.left(slash);
}

// Walks up from the folder through ".." to the root; true when the source is on the way.
bool liesInside(const QByteArray& folder, const struct stat& source)
{
    UniqueFd current(::open(folder.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat here;
    if (!current.valid() || ::fstat(current.get(), &here) < 0)
        return false; // mkdir will say what is wrong with it
    for (;;) {
        if (here.st_dev == source.st_dev && here.st_ino == source.st_ino)
            return true;
        UniqueFd up(::openat(current.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
        struct stat above;
        if (!up.valid() || ::fstat(up.get(), &above) < 0)
            return false; // the walk below still guards
        if (above.st_dev == here.st_dev && above.st_ino == here.st_ino)
            return false; // the root
        current = std::move(up);
        here = above;
    }
}

// Removes the folder this copy made. Its own failure is not the one to report.
void discardCopy(const QByteArray& destination) noexcept
{
    try {
        removeTree(destination, true);
    } catch (...) {
    }
}

} // namespace

TreeStats copyTree(const QByteArray& source, const QByteArray& destination, int threads)
{
    // The top source folder may be reached through a link; everything below is taken as it is.
    const int sourceFd = ::open(source.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (sourceFd < 0)
        throwErrno(source);
    auto top = std::make_shared<FolderNode>();
    top->source.reset(sourceFd);
    top->sourcePath = source;
    top->destinationPath = destination;
    if (::fstat(sourceFd, &top->sourceStat) < 0)
        throwErrno(source);

    if (liesInside(parentFolder(destination), top->sourceStat))
        throwErrno(EINVAL, destination);
    if (::mkdir(destination.constData(), 0700) < 0)
        throwErrno(destination);

    // From here on the destination folder is ours, and any failure removes it again.
    try {
        const int destinationFd =
            ::open(destination.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (destinationFd < 0)
            throwErrno(destination);
        top->destination.reset(destinationFd);
        struct stat destinationStat;
        if (::fstat(destinationFd, &destinationStat) < 0)
            throwErrno(destination);
        top->destinationDevice = destinationStat.st_dev;
        top->destinationInode = destinationStat.st_ino;

        TreeCopier copier(threads, sourceFd, destinationFd, destinationStat);
        return copier.run(std::move(top));
    } catch (const FsError&) {
        top.reset();
        discardCopy(destination);
        throw;
    } catch (const std::bad_alloc&) {
        top.reset();
        discardCopy(destination);
        throwErrno(ENOMEM, destination);
    } catch (const std::system_error& e) {
        top.reset();
        discardCopy(destination);
        throwErrno(e.code().value(), destination);
    } catch (...) {
        top.reset();
        discardCopy(destination);
        throw;
    }
}
