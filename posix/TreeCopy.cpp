// Copying a folder tree: the copy's visitor on the tree walk.
//
// The steps of one copy (the service refuses a destination inside the source before it starts,
// and PosixStagedCopy claims the empty folder the copy goes into):
//  1. Walk the source (copyTreeInto). The walk checks every folder it meets against the
//     destination's device and inode (a bind mount can bring the destination into the source
//     without being its ancestor). Entering a folder makes its copy 0700 beside it (the
//     walk's mirror), so that it can be filled whatever its own mode; leaving it gives the copy
//     its owner, mode and times. Regular files are opened only after their type is known (a FIFO
//     or device is never opened), copied with the fastest way that works, and given owner, mode
//     and times. Links, FIFOs, sockets and devices are recreated; the other names of a
//     hard-linked file become links to its first copy.
//  2. On the first failure every worker stops and the failure is thrown; the folder the copy
//     went into is the caller's to remove.
#include "TreeCopy.h"

#include "CopiedEntries.h"
#include "PosixDir.h"
#include "TreeCopyData.h"
#include "TreeCopyHardLinks.h"
#include "TreeWalk.h"

#include <atomic>
#include <cerrno>
#include <dirent.h>
#include <exception>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace {

// Bytes copied between two reports of progress.
constexpr std::uint64_t progressStep = 256 * 1024;

QByteArray sourcePathOf(const void* folder)
{
    return static_cast<const WalkFolder*>(folder)->displayPath();
}

QByteArray copyPathOf(const void* folder)
{
    return static_cast<const WalkFolder*>(folder)->mirrorDisplayPath();
}

CopyEntryNames namesIn(const WalkFolder& folder, const QByteArray& name)
{
    return {FolderPathText(&folder, &sourcePathOf), FolderPathText(&folder, &copyPathOf), name};
}

class CopyVisitor : public TreeVisitor
{
public:
    CopyVisitor(int threads, const struct stat& destinationStat, CopiedEntries* record,
                const ByteProgress& progress)
        : m_workers(std::size_t(threads < 1 ? 1 : threads)),
          m_destinationDevice(destinationStat.st_dev), m_destinationInode(destinationStat.st_ino),
          m_euid(::geteuid()), m_egid(::getegid()), m_asRoot(m_euid == 0),
          // In a set-group-ID folder new entries take the folder's group, not ours.
          m_groupInherited((destinationStat.st_mode & S_ISGID) != 0), m_record(record),
          m_progress(progress)
    {
    }

    void setDestinationTop(int fd) { m_destinationTop = fd; }

    // Reading leaves the source's access times alone where we may ask for that: root may for
    // every file, other users only for their own, so they do without.
    int extraOpenFlags() const override { return m_asRoot ? O_NOATIME : 0; }

    bool enterFolder(int worker, WalkFolder& parent, WalkFolder& child) override
    {
        // The walk has come round to the folder it is writing: a copy into itself.
        if (child.facts.device == m_destinationDevice && child.facts.inode == m_destinationInode)
            throwErrno(EINVAL, child.displayPath());
        if (m_record)
            recordFolder(worker, child);
        if (::mkdirat(parent.mirror.get(), child.name.constData(), 0700) < 0)
            throwErrno(child.mirrorDisplayPath());
        const int fd = ::openat(parent.mirror.get(), child.name.constData(),
                                O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            throwErrno(child.mirrorDisplayPath());
        child.mirror.reset(fd);
        struct stat st;
        if (::fstat(fd, &st) < 0)
            throwErrno(child.mirrorDisplayPath());
        child.mirrorDevice = st.st_dev;
        child.mirrorInode = st.st_ino;
        ++m_workers[std::size_t(worker)].stats.folders;
        return true;
    }

    bool visitEntry(int worker, WalkFolder& folder, const QByteArray& name,
                    unsigned char type) override
    {
        if (type == DT_REG)
            return copyRegularFile(worker, folder, name);
        // Links, FIFOs, sockets, devices, and names whose type the listing leaves open.
        struct stat st;
        if (::fstatat(folder.fd.get(), name.constData(), &st, AT_SYMLINK_NOFOLLOW) < 0)
            throwErrno(joinBytes(folder.displayPath(), name));
        return copyByType(worker, folder, name, st);
    }

    void leaveFolder(int, WalkFolder& folder, int) override
    {
        const FolderFacts& f = folder.facts;
        struct stat st
        {
        };
        st.st_mode = f.mode;
        st.st_uid = f.owner;
        st.st_gid = f.group;
        st.st_atim = f.accessed;
        st.st_mtim = f.modified;
        applyOwnerAndMode(folder.mirror.get(), st, [&] { return folder.mirrorDisplayPath(); });
        setTimes(folder.mirror.get(), nullptr, st, 0, [&] { return folder.mirrorDisplayPath(); });
    }

    // Records the top folder, which the walk does not enter.
    void recordTop(int fd)
    {
        struct stat st;
        if (m_record && ::fstat(fd, &st) == 0)
            m_record->add(0, st);
    }

    TreeStats total() const
    {
        TreeStats sum;
        for (const Worker& w : m_workers)
            sum += w.stats;
        return sum;
    }

    void reportFinalProgress()
    {
        if (m_progress)
            m_progress(m_bytesDone.load());
    }

private:
    // What one worker thread keeps for itself.
    struct alignas(64) Worker
    {
        TreeStats stats;
        // The fastest way of copying bytes that worked for files from methodDevice.
        ByteCopyMethod method = ByteCopyMethod::CopyFileRange;
        dev_t methodDevice = 0;
    };

    void recordFolder(int worker, const WalkFolder& child)
    {
        struct stat st
        {
        };
        st.st_dev = child.facts.device;
        st.st_ino = child.facts.inode;
        st.st_mode = child.facts.mode;
        m_record->add(worker, st);
    }

    bool copyByType(int worker, WalkFolder& folder, const QByteArray& name, const struct stat& st)
    {
        switch (st.st_mode & S_IFMT) {
        case S_IFDIR:
            return true;
        case S_IFREG:
            return copyRegularFile(worker, folder, name);
        case S_IFLNK:
            copySymlink(worker, folder, name, st);
            return false;
        default:
            copySpecialFile(worker, folder, name, st);
            return false;
        }
    }

    bool copyRegularFile(int worker, WalkFolder& folder, const QByteArray& name)
    {
        const CopyEntryNames names = namesIn(folder, name);
        // O_NONBLOCK guards against a FIFO put in the file's place since the listing.
        const int inFd =
            ::openat(folder.fd.get(), name.constData(),
                     O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | extraOpenFlags());
        if (inFd < 0) {
            // A link put in the file's place since the listing.
            if (errno == ELOOP) {
                struct stat st;
                if (::fstatat(folder.fd.get(), name.constData(), &st, AT_SYMLINK_NOFOLLOW) < 0)
                    throwErrno(names.source());
                return copyByType(worker, folder, name, st);
            }
            throwErrno(names.source());
        }
        UniqueFd in(inFd);
        struct stat st;
        if (::fstat(in.get(), &st) < 0)
            throwErrno(names.source());
        if (!S_ISREG(st.st_mode)) {
            in.reset();
            return copyByType(worker, folder, name, st);
        }
        if (m_record)
            m_record->add(worker, st);

        Worker& w = m_workers[std::size_t(worker)];
        UniqueFd out;
        if (linkedToEarlierCopy(folder, name, st, names,
                                [&] { out = createFile(folder.mirror.get(), name, names); })) {
            countFile(w, st);
            return false;
        }

        if (w.methodDevice != st.st_dev) {
            w.methodDevice = st.st_dev;
            w.method = ByteCopyMethod::CopyFileRange;
        }
        copyFileBytes(in.get(), out.get(), st, w.method, names,
                      [this](std::uint64_t bytes) { bytesCopied(bytes); });
        applyOwnerAndMode(out.get(), st, [&] { return names.destination(); });
        setTimes(out.get(), nullptr, st, 0, [&] { return names.destination(); });
        // Some filesystems report a failed write-back only here.
        if (::close(out.release()) < 0 && errno != EINTR)
            throwErrno(names.destination());
        countFile(w, st);
        return false;
    }

    // Told of every stretch a worker writes, inside large files too. Whichever worker sees a
    // step's worth of new bytes reports them, so that a large file shows its progress on any
    // thread; one at a time and never a smaller count than before, and a worker that finds
    // another reporting goes on copying instead of waiting.
    void bytesCopied(std::uint64_t bytes)
    {
        if (!m_progress)
            return;
        const std::uint64_t done = m_bytesDone.fetch_add(bytes, std::memory_order_relaxed) + bytes;
        if (done - m_bytesReported.load(std::memory_order_relaxed) < progressStep)
            return;
        const std::unique_lock reporting(m_reportLock, std::try_to_lock);
        if (!reporting.owns_lock())
            return;
        const std::uint64_t now = m_bytesDone.load(std::memory_order_relaxed);
        if (now <= m_bytesReported.load(std::memory_order_relaxed))
            return;
        m_bytesReported.store(now, std::memory_order_relaxed);
        m_progress(now);
    }

    // For an entry with several names whose earlier name was copied already: makes this name a
    // link to that copy and returns true. Otherwise runs `make` to create the entry (under the
    // registry's lock when other names may follow, so that they never link to a missing name)
    // and returns false; the caller then fills it and sets its metadata.
    template <typename Make>
    bool linkedToEarlierCopy(const WalkFolder& folder, const QByteArray& name,
                             const struct stat& st, const CopyEntryNames& names, Make make)
    {
        if (st.st_nlink < 2) {
            make();
            return false;
        }
        auto lock = m_hardLinks.lock();
        if (const auto firstCopy = m_hardLinks.takeFirstCopy(st.st_dev, st.st_ino)) {
            lock.unlock();
            if (const int e = linkBelow(m_destinationTop, *firstCopy, folder.mirror.get(), name))
                throwErrno(e, names.destination());
            return true;
        }
        make();
        m_hardLinks.remember(st.st_dev, st.st_ino, st.st_nlink, folder.pathBelowTop(name));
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

    void copySymlink(int worker, const WalkFolder& folder, const QByteArray& name,
                     const struct stat& st)
    {
        const CopyEntryNames names = namesIn(folder, name);
        // st_size is the target's length, except on filesystems that report 0.
        QByteArray target(qsizetype(st.st_size > 0 ? st.st_size + 1 : 256), Qt::Uninitialized);
        for (;;) {
            const ssize_t n = ::readlinkat(folder.fd.get(), name.constData(), target.data(),
                                           size_t(target.size()));
            if (n < 0)
                throwErrno(names.source());
            if (n < target.size()) {
                target.truncate(n);
                break;
            }
            target.resize(target.size() * 2); // it grew since the stat
        }
        if (m_record)
            m_record->add(worker, st);
        placeNamedEntry(worker, folder, name, st, names, [&] {
            if (::symlinkat(target.constData(), folder.mirror.get(), name.constData()) < 0)
                throwErrno(names.destination());
        });
    }

    // FIFOs, sockets and devices: made anew, never opened. A device needs privileges to make;
    // without them the whole copy fails rather than leave the entry out.
    void copySpecialFile(int worker, const WalkFolder& folder, const QByteArray& name,
                         const struct stat& st)
    {
        const CopyEntryNames names = namesIn(folder, name);
        if (m_record)
            m_record->add(worker, st);
        const int dirFd = folder.mirror.get();
        const mode_t type = st.st_mode & S_IFMT;
        placeNamedEntry(worker, folder, name, st, names, [&] {
            const int made = type == S_IFIFO ? ::mkfifoat(dirFd, name.constData(), 0600)
                                             : ::mknodat(dirFd, name.constData(), type | 0600,
                                                         type == S_IFSOCK ? 0 : st.st_rdev);
            if (made < 0)
                throwErrno(names.destination());
        });
    }

    // The end of copying an entry that is made by its name and never opened (a symbolic link,
    // a FIFO, a socket, a device): `make` creates it unless it is another name of one copied
    // earlier, which is linked instead; a new one then gets the source's owner, mode and times.
    template <typename Make>
    void placeNamedEntry(int worker, const WalkFolder& folder, const QByteArray& name,
                         const struct stat& st, const CopyEntryNames& names, Make make)
    {
        Worker& w = m_workers[std::size_t(worker)];
        if (!linkedToEarlierCopy(folder, name, st, names, make)) {
            const int dirFd = folder.mirror.get();
            applyOwnerAt(dirFd, name, st, names);
            // By name: the node was just made, so it is not a link to follow, and opening it
            // could block. A symbolic link has no mode of its own on Linux.
            if (!S_ISLNK(st.st_mode) &&
                ::fchmodat(dirFd, name.constData(), st.st_mode & 07777, 0) < 0)
                throwErrno(names.destination());
            setTimes(dirFd, name.constData(), st, AT_SYMLINK_NOFOLLOW,
                     [&] { return names.destination(); });
        }
        countFile(w, st);
    }

    static void countFile(Worker& worker, const struct stat& st)
    {
        ++worker.stats.files;
        if (S_ISREG(st.st_mode))
            worker.stats.bytes += std::uint64_t(st.st_size);
    }

    // A new entry belongs to us and our group (or the folder's, when it is set-group-ID).
    bool ownerNeedsSetting(const struct stat& st) const
    {
        return m_groupInherited || st.st_uid != m_euid || st.st_gid != m_egid;
    }

    // Like cp -a: a user who may not give a file away keeps it as their own.
    bool ownerFailureIgnored(int e) const { return !m_asRoot && (e == EPERM || e == EINVAL); }

    template <typename Where>
    void applyOwnerAndMode(int fd, const struct stat& st, Where where) const
    {
        // Owner first: changing it clears the set-user-ID and set-group-ID bits.
        if (ownerNeedsSetting(st) && ::fchown(fd, st.st_uid, st.st_gid) < 0 &&
            !ownerFailureIgnored(errno))
            throwErrno(where());
        if (::fchmod(fd, st.st_mode & 07777) < 0)
            throwErrno(where());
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
    template <typename Where>
    static void setTimes(int fd, const char* name, const struct stat& st, int flags, Where where)
    {
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        const int rc = name ? ::utimensat(fd, name, times, flags) : ::futimens(fd, times);
        if (rc < 0 && !(name && errno == EOPNOTSUPP)) // some filesystems keep no link times
            throwErrno(where());
    }

    std::vector<Worker> m_workers;
    int m_destinationTop = -1;
    const dev_t m_destinationDevice;
    const ino_t m_destinationInode;
    const uid_t m_euid;
    const gid_t m_egid;
    const bool m_asRoot;
    const bool m_groupInherited;
    CopiedEntries* const m_record;
    const ByteProgress& m_progress;
    std::atomic<std::uint64_t> m_bytesDone{0};
    std::atomic<std::uint64_t> m_bytesReported{0};
    std::mutex m_reportLock; // held by the worker that reports
    HardLinkRegistry m_hardLinks;
};

// Runs the copy, turning failures of memory and threads into the FsError of the destination.
template <typename Work> TreeStats asFsErrors(const QByteArray& destination, Work work)
{
    try {
        return work();
    } catch (const FsError&) {
        throw;
    } catch (const std::bad_alloc&) {
        throwErrno(ENOMEM, destination);
    } catch (const std::system_error& e) {
        throwErrno(e.code().value(), destination);
    }
}

} // namespace

TreeStats copyTreeInto(int sourceFd, const QByteArray& sourceDisplay, int destinationFd,
                       const QByteArray& destinationDisplay, int threads, CopiedEntries* record,
                       const ByteProgress& progress)
{
    return asFsErrors(destinationDisplay, [&] {
        // Descriptors of their own: a duplicate would share the read position of sourceFd.
        UniqueFd source(::openat(sourceFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!source.valid())
            throwErrno(sourceDisplay);
        UniqueFd destination(::openat(destinationFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!destination.valid())
            throwErrno(destinationDisplay);
        struct stat destinationStat;
        if (::fstat(destination.get(), &destinationStat) < 0)
            throwErrno(destinationDisplay);

        CopyVisitor visitor(threads, destinationStat, record, progress);
        visitor.setDestinationTop(destination.get());
        visitor.recordTop(source.get());
        WalkFolderPtr top =
            TreeWalk::makeTop(std::move(source), {}, sourceDisplay, destinationDisplay);
        top->mirror.reset(::fcntl(destination.get(), F_DUPFD_CLOEXEC, 0));
        if (!top->mirror.valid())
            throwErrno(destinationDisplay);
        top->mirrorDevice = destinationStat.st_dev;
        top->mirrorInode = destinationStat.st_ino;
        TreeWalk walk(visitor, threads);
        walk.run(std::move(top), -1);
        if (record)
            record->seal();
        visitor.reportFinalProgress();
        return visitor.total();
    });
}
