// Copying a folder tree: the copy's visitor on the tree walk.
//
// The steps of one copy (the service refuses a destination inside the source before it starts,
// and PosixStagedCopy claims the empty folder the copy goes into):
//  1. Walk the source (copyTreeInto). The walk checks every folder it meets against the
//     destination's device and inode (a bind mount can bring the destination into the source
//     without being its ancestor). Entering a folder makes its copy 0700 beside it (kept in the
//     folder's CopiedFolder state, whose descriptor the walk parks and opens again with the
//     folder's own), so that it can be filled whatever its own mode; leaving it gives the copy
//     its owner, attributes, mode and times. Regular files are opened only after their type is
//     known (a FIFO or device is never opened), copied with the fastest way that works, and
//     given owner, attributes (ACLs among them), mode and times. Links, FIFOs, sockets and
//     devices are recreated; the other names of a hard-linked file become links to its first
//     copy.
//  2. Per entry, not per folder: an entry the destination cannot hold (a link, a hard link or a
//     device it cannot make, a name it refuses, one that folds onto a name already copied, one
//     too long, a file too large for it) or that cannot be read is left out and counted, with
//     whatever the medium made in its place removed; metadata the destination refuses is noted
//     by kind. Nothing of that stops the copy, unless no file at all could be made and the
//     refusals are ones a destination that takes nothing gives too (checkRefusalsWereEntries).
//  3. The record a move's removal trusts gets an entry only once it is whole in the copy: its
//     bytes, its metadata and, for a folder, everything below it. An entry left out, or one
//     whose copy failed half way, is never in it, nor is any name of a file with several names
//     of which one name was left out, so that a move leaves all of those in the source.
//  4. On any other failure (the destination cannot be written) every worker stops and the
//     failure is thrown; the folder the copy went into is the caller's to remove.
#include "TreeCopy.h"

#include "BytePlaces.h"
#include "CopiedEntries.h"
#include "CopyMetadata.h"
#include "PosixDir.h"
#include "SystemErrors.h"
#include "TreeCopyData.h"
#include "TreeCopyHardLinks.h"
#include "TreeDelete.h"
#include "TreeMeasure.h"
#include "TreeWalk.h"
#include "WalkPlace.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <exception>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <set>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <unordered_set>
#include <utility>
#include <vector>

namespace posix {

namespace {

// Bytes copied between two reports of progress.
constexpr std::uint64_t progressStep = 256 * 1024;

using Side = FsError::Side;

// The copy's own state of a folder of the source: the folder of the copy it is copied into.
class CopiedFolder final : public FolderState
{
public:
    CopiedFolder(UniqueFd fd, const struct stat& st, const QByteArray& topDisplay)
        : m_destination{std::move(fd), st.st_dev, st.st_ino}, m_topDisplay(topDisplay)
    {
    }

    std::span<BesideFolder> besideFolders() override { return {&m_destination, 1}; }
    FsErrorPlacePtr besidePlace(const WalkFolder& folder, std::size_t) const override
    {
        return placeUnder(m_topDisplay, folder);
    }

    // The copy's folder of `folder` (open whenever folder.fd is).
    static int fdOf(const WalkFolder& folder)
    {
        return static_cast<const CopiedFolder&>(*folder.state).m_destination.fd.get();
    }
    // The place of the entry `name` in the copy's folder of `folder`, for errors.
    static FsErrorPlacePtr copyPlace(const WalkFolder& folder, const QByteArray& name)
    {
        return placeUnder(static_cast<const CopiedFolder&>(*folder.state).m_topDisplay, folder,
                          name);
    }

    // An entry made in this folder of the copy, with the source's stat as it was read.
    struct MadeEntry
    {
        QByteArray name;
        struct stat source;
    };
    // Notes an entry made in the copy's folder of `folder`, for the check of its names when the
    // folder is left (an entry is made by the worker that lists the folder, the check may run on
    // the worker that leaves the last subfolder).
    static void made(const WalkFolder& folder, const QByteArray& name, const struct stat& st)
    {
        auto& state = static_cast<CopiedFolder&>(*folder.state);
        std::lock_guard lock(state.m_madeMutex);
        state.m_made.push_back({name, st});
    }
    static std::vector<MadeEntry> takeMade(const WalkFolder& folder)
    {
        auto& state = static_cast<CopiedFolder&>(*folder.state);
        std::lock_guard lock(state.m_madeMutex);
        return std::exchange(state.m_made, {});
    }

private:
    std::mutex m_madeMutex;
    std::vector<MadeEntry> m_made;
    BesideFolder m_destination;
    const QByteArray& m_topDisplay; // the destination's display path, which outlives the walk
};

// Where an entry of a walked folder lies in the source and in the copy, for its errors.
struct CopyEntryNames final : public CopyEntryPlaces
{
    CopyEntryNames(const WalkFolder& folder, const QByteArray& name) : folder(folder), name(name) {}
    FsErrorPlacePtr source() const override { return placeIn(folder, name); }
    FsErrorPlacePtr destination() const override { return CopiedFolder::copyPlace(folder, name); }

    const WalkFolder& folder;
    const QByteArray& name;
};

// A name the destination will not take: not valid there (":" on a stick, bytes that are not
// UTF-8; exfat-fuse answers ENOENT for a name it will not make), already there in another case
// (a filesystem that folds case), or too long for it. Inside a folder of our own copy, nothing
// else gives these.
bool nameRefused(int e)
{
    return e == EINVAL || e == EILSEQ || e == EEXIST || e == ENAMETOOLONG || e == ENOENT;
}

// An entry made by name (a link, a hard link, a FIFO, a device) that the destination cannot
// hold: no such entries there (ENOSYS, EPERM on a stick), no privilege for a device, too many
// links, or a name refused.
bool kindRefused(int e)
{
    return nameRefused(e) || e == EPERM || e == ENOSYS || e == EOPNOTSUPP || e == EMLINK;
}

// A refused owner, mode or time: the destination cannot keep it (a stick, a share), or a link
// whose times the filesystem sets through it and finds nothing (ENOENT for a dangling one).
bool metadataRefused(int e)
{
    return e == EPERM || e == EACCES || e == ENOTSUP || e == EOPNOTSUPP || e == ENOSYS ||
           e == ENOENT || e == EINVAL;
}

// What a destination answers when a regular file is refused: a name fusefat will not make
// (EPERM for "why?.txt"), besides the names any destination refuses.
bool fileRefused(int e)
{
    return nameRefused(e) || e == EPERM;
}

// A file whose bytes the destination will not take: too large for it (EFBIG, where fusefat
// answers EPERM for a file over 4 GiB - 1).
bool bytesRefused(int e)
{
    return e == EFBIG || e == EPERM;
}

// Refusals that a destination which takes nothing at all gives too: taken as one entry's only
// while the destination is seen to take other files (checkRefusalsWereEntries).
bool refusalMayBeTheDestinations(int e)
{
    return e == EPERM || e == EIO;
}

// Failures of the process rather than of an entry: they end the copy wherever they happen.
bool resourcesExhausted(int e)
{
    return e == EMFILE || e == ENFILE || e == ENOMEM;
}

class CopyVisitor : public TreeVisitor
{
public:
    CopyVisitor(int threads, const struct stat& destinationStat,
                const QByteArray& destinationDisplay, CopiedEntries* record,
                const ByteProgress& progress)
        : m_workers(std::size_t(threads < 1 ? 1 : threads)),
          m_destinationDisplay(destinationDisplay), m_destinationDevice(destinationStat.st_dev),
          m_destinationInode(destinationStat.st_ino), m_euid(::geteuid()), m_egid(::getegid()),
          m_asRoot(m_euid == 0),
          // In a set-group-ID folder new entries take the folder's group, not ours.
          m_groupInherited((destinationStat.st_mode & S_ISGID) != 0), m_record(record),
          m_progress(progress), m_attributes(m_asRoot)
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
            throwAt(EINVAL, placeIn(parent, child.name), Side::Source);
        // Places by the parent: a child that is left out keeps its descriptor while it lives.
        const int parentCopy = CopiedFolder::fdOf(parent);
        const auto copyPlace = [&] { return CopiedFolder::copyPlace(parent, child.name); };
        if (::mkdirat(parentCopy, child.name.constData(), 0700) < 0) {
            const int e = errno;
            if (!nameRefused(e))
                throwAt(e, copyPlace(), Side::Destination);
            // The folder and all in it stay in the source.
            leaveOut(m_shortfall.notHeld, m_shortfall.firstNotHeld, e, parent, child.name);
            return false;
        }
        CopiedFolder::made(parent, child.name, child.facts.asStat());
        UniqueFd fd(::openat(parentCopy, child.name.constData(),
                             O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!fd.valid())
            throwAt(copyPlace(), Side::Destination);
        struct stat st;
        if (::fstat(fd.get(), &st) < 0)
            throwAt(copyPlace(), Side::Destination);
        child.state = std::make_unique<CopiedFolder>(std::move(fd), st, m_destinationDisplay);
        ++m_workers[std::size_t(worker)].stats.folders;
        return true;
    }

    bool leavesOutSetAside() const override { return true; }

    // Links, FIFOs, sockets and devices are made from their stat, which the walk takes; a
    // regular file's is taken on the file opened.
    bool statsEntries(mode_t type) const override { return type != S_IFREG; }

    bool visitEntry(int worker, WalkFolder& folder, const WalkEntry& entry) override
    {
        if (entry.statError != 0)
            return unreadable(entry.statError, folder, entry.name);
        if (!entry.stat)
            return copyRegularFile(worker, folder, entry.name);
        return copyByType(worker, folder, entry.name, *entry.stat);
    }

    // The top's state: the destination folder the copy goes into.
    std::unique_ptr<FolderState> topState(UniqueFd destination, const struct stat& st) const
    {
        return std::make_unique<CopiedFolder>(std::move(destination), st, m_destinationDisplay);
    }

    // A folder goes into the record once everything below it was walked and it has its
    // metadata (a removal takes it only when nothing stayed in it anyway): a subfolder when its
    // parent is left and finds its name listed, the top, which has no parent here, now.
    void leaveFolder(int worker, WalkFolder& folder, int) override
    {
        const struct stat st = folder.facts.asStat();
        checkNamesListed(worker, folder);
        keepMetadata(m_workers[std::size_t(worker)], folder.fd.get(), CopiedFolder::fdOf(folder),
                     st, [&] { return folder.state->besidePlace(folder, 0); });
        if (m_record && folder.depth == 0)
            m_record->add(worker, st);
    }

    // After the walk, when refusals that a destination refusing everything gives too (EPERM,
    // EIO) kept entries out of the copy and no regular file at all went in: whether the
    // destination takes a file. A small file under a fresh name in the copy's top folder is
    // made, written and removed again; when it cannot be, the first refusal was the
    // destination's, and is thrown as its failure (a destination that refuses every write ends
    // the run as a full or read-only one does). Otherwise each refusal was its entry's alone.
    void checkRefusalsWereEntries(int topCopy) const
    {
        std::optional<FsError> refusal;
        {
            std::lock_guard lock(m_leftOutMutex);
            refusal = m_firstRefusalOfAll;
        }
        if (!refusal)
            return;
        for (const Worker& w : m_workers)
            if (w.regularFilesMade > 0)
                return;
        for (int attempt = 0;; ++attempt) {
            const QByteArray name = ".kumoneri-write-check-" + QByteArray::number(attempt);
            const int fd = ::openat(topCopy, name.constData(),
                                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd < 0) {
                if (errno == EEXIST && attempt < 100)
                    continue;
                throw *refusal;
            }
            UniqueFd file(fd);
            const bool written = ::pwrite(fd, "k", 1, 0) == 1;
            const bool closed = ::close(file.release()) == 0;
            if (::unlinkat(topCopy, name.constData(), 0) < 0)
                throwAt(placeOf(m_destinationDisplay, name), Side::Destination);
            if (!written || !closed)
                throw *refusal;
            return;
        }
    }

    // After the walk: the files with several names go into the record, except those of which
    // a name was left out. Every name of such a file stays in the source, so that the names left
    // out still have their file there; when a name that could not be read could not even be
    // told apart, no file with several names goes in.
    void completeRecord()
    {
        if (!m_record || m_unidentifiedLeftOut)
            return;
        for (const Worker& w : m_workers) {
            for (const struct stat& st : w.severalNames) {
                if (!m_withheld.contains({st.st_dev, st.st_ino}))
                    m_record->add(0, st);
            }
        }
    }

    TreeStats total() const
    {
        TreeStats sum;
        for (const Worker& w : m_workers)
            sum += w.stats;
        return sum;
    }

    CopyShortfall shortfall() const
    {
        std::lock_guard lock(m_leftOutMutex);
        CopyShortfall result = m_shortfall;
        for (const Worker& w : m_workers)
            result.metadataNotKept |= w.metadataNotKept;
        return result;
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
        unsigned metadataNotKept = 0;
        std::uint64_t regularFilesMade = 0; // with their bytes, not linked
        // Entries with several names that were copied, for the record once the walk is done.
        std::vector<struct stat> severalNames;
    };

    // How copying one entry that is made by name ended.
    enum class Placed { Made, Linked, LeftOut };

    // Called for an entry once it is whole in the copy (bytes, metadata and all) and its name
    // is listed there (checkNamesListed). A file with several names waits for the end of the
    // walk (completeRecord).
    void recordEntry(int worker, const struct stat& st)
    {
        if (!m_record)
            return;
        if (st.st_nlink > 1)
            m_workers[std::size_t(worker)].severalNames.push_back(st);
        else
            m_record->add(worker, st);
    }

    // Notes the entry `name` of folder that stays in the source, with the error that says why.
    void leaveOut(std::uint64_t& count, std::optional<FsError>& first, int e,
                  const WalkFolder& folder, const QByteArray& name)
    {
        std::lock_guard lock(m_leftOutMutex);
        if (count++ == 0)
            first = errnoError(e, placeIn(folder, name), Side::Source);
    }

    // An entry of the source that could not be read stays there; the copy goes on without it.
    // `read` is its stat when one was read.
    bool unreadable(int e, const WalkFolder& folder, const QByteArray& name,
                    const struct stat* read = nullptr)
    {
        if (resourcesExhausted(e))
            throwAt(e, placeIn(folder, name), Side::Source);
        // Gone since the listing: nothing of it stays to be named, and nothing was copied.
        struct stat now;
        if (e == ENOENT &&
            ::fstatat(folder.fd.get(), name.constData(), &now, AT_SYMLINK_NOFOLLOW) < 0 &&
            errno == ENOENT)
            return false;
        withholdOtherNames(folder, name, read);
        leaveOut(m_shortfall.unreadable, m_shortfall.firstUnreadable, e, folder, name);
        return false;
    }
    bool unreadable(int e, const CopyEntryNames& names, const struct stat* read = nullptr)
    {
        return unreadable(e, names.folder, names.name, read);
    }

    // An entry that stays in the source may be one name of a file whose other names are copied:
    // the file is then kept out of the record, so that every name of it stays. Without a stat
    // of its own it is looked at by name; one gone meanwhile has no names left to keep.
    void withholdOtherNames(const WalkFolder& folder, const QByteArray& name,
                            const struct stat* read)
    {
        struct stat looked;
        if (!read) {
            if (::fstatat(folder.fd.get(), name.constData(), &looked, AT_SYMLINK_NOFOLLOW) == 0)
                read = &looked;
            else if (errno != ENOENT)
                m_unidentifiedLeftOut.store(true, std::memory_order_relaxed);
        }
        if (read && read->st_nlink > 1 && !S_ISDIR(read->st_mode)) {
            std::lock_guard lock(m_leftOutMutex);
            m_withheld.insert({read->st_dev, read->st_ino});
        }
    }

    void notHeld(int e, const struct stat& st, const CopyEntryNames& names)
    {
        if (st.st_nlink > 1) {
            std::lock_guard lock(m_leftOutMutex);
            m_withheld.insert({st.st_dev, st.st_ino});
        }
        if (refusalMayBeTheDestinations(e)) {
            std::lock_guard lock(m_leftOutMutex);
            if (!m_firstRefusalOfAll)
                m_firstRefusalOfAll = errnoError(e, names.destination(), Side::Destination);
        }
        leaveOut(m_shortfall.notHeld, m_shortfall.firstNotHeld, e, names.folder, names.name);
    }

    // Reads the copy's folder of `folder` back by its listing, and compares it byte for byte
    // with the names the copy made there:
    //  - a name made that the listing lacks was stored under another name (smbnetfs stores
    //    "why?.txt" as "why", and opening "why?.txt" there reaches "why" again) or merged with
    //    another: it stays in the source, out of the record, and is no longer counted as copied;
    //  - a name listed that the copy did not make is what the medium made in place of what was
    //    asked (that "why"; exfat-fuse's empty file where a FIFO was refused): removed, so that
    //    the copy holds each entry under its own name or not at all (a folder with all in it,
    //    counted off again).
    // The names that match go into the record now, each with what was read of it before it was
    // copied.
    void checkNamesListed(int worker, const WalkFolder& folder)
    {
        std::vector<CopiedFolder::MadeEntry> made = CopiedFolder::takeMade(folder);
        const int copyFd = CopiedFolder::fdOf(folder);
        const auto where = [&] { return folder.state->besidePlace(folder, 0); };
        std::unordered_set<QByteArray> listed = listNames(copyFd, where);
        Worker& w = m_workers[std::size_t(worker)];
        for (const CopiedFolder::MadeEntry& entry : made) {
            if (listed.erase(entry.name) > 0) {
                recordEntry(worker, entry.source);
                continue;
            }
            const bool isFolder = S_ISDIR(entry.source.st_mode);
            if (!isFolder) {
                --w.stats.files;
                if (S_ISREG(entry.source.st_mode))
                    w.stats.bytes -= std::uint64_t(entry.source.st_size);
            }
            std::lock_guard lock(m_leftOutMutex);
            if (entry.source.st_nlink > 1 && !isFolder)
                m_withheld.insert({entry.source.st_dev, entry.source.st_ino});
            if (m_shortfall.notHeld++ == 0)
                m_shortfall.firstNotHeld =
                    FsError(FsError::NotFound, 0, nameChangedMessage(), placeIn(folder, entry.name))
                        .onSide(Side::Source);
        }
        for (const QByteArray& stray : listed)
            removeStray(w, folder, copyFd, stray);
    }

    // Removes from the copy an entry that it did not make under this name. A folder holds what
    // was copied into it under the name it was asked for, and was counted so: what it holds
    // is counted off again.
    void removeStray(Worker& w, const WalkFolder& folder, int copyFd, const QByteArray& stray)
    {
        const auto place = [&] { return CopiedFolder::copyPlace(folder, stray); };
        struct stat st;
        if (::fstatat(copyFd, stray.constData(), &st, AT_SYMLINK_NOFOLLOW) < 0)
            return; // gone already
        if (!S_ISDIR(st.st_mode)) {
            if (::unlinkat(copyFd, stray.constData(), 0) < 0 && errno != ENOENT)
                throwAt(place(), Side::Destination);
            return;
        }
        UniqueFd fd(
            ::openat(copyFd, stray.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!fd.valid())
            throwAt(place(), Side::Destination);
        const QByteArray display = folder.pathUnder(m_destinationDisplay, stray);
        const TreeStats held = measureTreeAt(fd.get(), display, 1);
        removeOwnOpenTree(copyFd, stray, fd.get(), display, 1);
        w.stats.files -= held.files;
        w.stats.bytes -= held.bytes;
        w.stats.folders -= held.folders + 1;
    }

    // The names in the open folder dirFd, as it lists them. A standard set, not a QSet: Qt 6.4's
    // QSet ends the program when an insertion finds no memory (its insertion is noexcept),
    // where this one throws std::bad_alloc, which the run reports for the entry.
    template <typename Where>
    static std::unordered_set<QByteArray> listNames(int dirFd, Where where)
    {
        const int fd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        DIR* dir = fd < 0 ? nullptr : ::fdopendir(fd);
        if (!dir) {
            const int e = errno;
            if (fd >= 0)
                ::close(fd);
            throwAt(e, where(), Side::Destination);
        }
        std::unordered_set<QByteArray> names;
        errno = 0;
        try {
            while (const dirent* d = ::readdir(dir)) {
                const char* n = d->d_name;
                if (!(n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))))
                    names.insert(QByteArray(n));
                errno = 0;
            }
        } catch (...) {
            ::closedir(dir);
            throw;
        }
        const int e = errno;
        ::closedir(dir);
        if (e != 0)
            throwAt(e, where(), Side::Destination);
        return names;
    }

    static QString nameChangedMessage()
    {
        return QStringLiteral("置いた先の一覧にこの名前がない(別の名前で保存された)");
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
        const CopyEntryNames names(folder, name);
        // O_NONBLOCK guards against a FIFO put in the file's place since the listing.
        const int inFd =
            ::openat(folder.fd.get(), name.constData(),
                     O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | extraOpenFlags());
        if (inFd < 0) {
            // A link put in the file's place since the listing.
            if (errno == ELOOP) {
                struct stat st;
                if (::fstatat(folder.fd.get(), name.constData(), &st, AT_SYMLINK_NOFOLLOW) < 0)
                    return unreadable(errno, names);
                return copyByType(worker, folder, name, st);
            }
            return unreadable(errno, names);
        }
        UniqueFd in(inFd);
        struct stat st;
        if (::fstat(in.get(), &st) < 0) {
            const int e = errno;
            in.reset();
            return unreadable(e, names);
        }
        if (!S_ISREG(st.st_mode)) {
            in.reset();
            return copyByType(worker, folder, name, st);
        }

        Worker& w = m_workers[std::size_t(worker)];
        UniqueFd out;
        const Placed placed = placeOrLink(folder, name, st, names, [&] {
            // 0600 until the bytes are in; the source's mode is set afterwards.
            const int fd = ::openat(CopiedFolder::fdOf(folder), name.constData(),
                                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            out.reset(fd);
            return fd < 0 ? errno : 0;
        });
        if (placed == Placed::LeftOut)
            return false;
        if (placed == Placed::Linked) {
            CopiedFolder::made(folder, name, st);
            countFile(w, st);
            return false;
        }

        if (w.methodDevice != st.st_dev) {
            w.methodDevice = st.st_dev;
            w.method = ByteCopyMethod::CopyFileRange;
        }
        if (!copyBytes(w, in.get(), out, st, folder, names))
            return false;
        keepMetadata(w, in.get(), out.get(), st, [&] { return names.destination(); });
        // Some filesystems report a failed write-back only here.
        if (::close(out.release()) < 0 && errno != EINTR)
            throwAt(names.destination(), Side::Destination);
        CopiedFolder::made(folder, name, st);
        countFile(w, st);
        ++w.regularFilesMade;
        return false;
    }

    // The bytes of a file whose copy `out` was just made. A failed read, or a file the
    // destination will not take (bytesRefused), leaves the file out (its copy is removed), unless
    // other names of it may already be links to that copy: then the copy fails. Any other
    // failure of the destination is thrown. Returns false when the file was left out.
    bool copyBytes(Worker& w, int in, UniqueFd& out, const struct stat& st,
                   const WalkFolder& folder, const CopyEntryNames& names)
    {
        try {
            copyFileBytes(in, out.get(), st, w.method, names,
                          [this](std::uint64_t bytes) { bytesCopied(bytes); });
            return true;
        } catch (FsError& error) {
            const bool onSource = error.side() == Side::Source;
            const int e = error.sysErrno();
            if (st.st_nlink > 1 || resourcesExhausted(e) || (!onSource && !bytesRefused(e)))
                throw;
            out.reset();
            if (::unlinkat(CopiedFolder::fdOf(folder), names.name.constData(), 0) < 0)
                throwAt(names.destination(), Side::Destination);
            if (onSource)
                unreadable(e, names, &st);
            else
                notHeld(e, st, names);
            return false;
        }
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

    // Makes the entry `name` of folder's copy: a link to the copy of an earlier name of the same
    // file when there is one (Linked), else with `make`, which returns 0 or an errno (Made; under
    // the registry's lock when other names may follow, so that they never link to a missing
    // name). An entry the destination refuses is left out, and a failure of the destination
    // itself is thrown.
    template <typename Make>
    Placed placeOrLink(const WalkFolder& folder, const QByteArray& name, const struct stat& st,
                       const CopyEntryNames& names, Make make)
    {
        const auto made = [&](int e) {
            if (e == 0)
                return Placed::Made;
            // exfat-fuse answers EIO for a FIFO it cannot make.
            const bool special = !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode);
            if (!(S_ISREG(st.st_mode) ? fileRefused(e) : kindRefused(e) || (special && e == EIO)))
                throwAt(e, names.destination(), Side::Destination);
            notHeld(e, st, names);
            return Placed::LeftOut;
        };
        if (st.st_nlink < 2)
            return made(make());
        auto lock = m_hardLinks.lock();
        if (const auto firstCopy = m_hardLinks.takeFirstCopy(st.st_dev, st.st_ino)) {
            lock.unlock();
            const int e = linkBelow(m_destinationTop, *firstCopy, CopiedFolder::fdOf(folder), name);
            if (e == 0)
                return Placed::Linked;
            if (!kindRefused(e))
                throwAt(e, names.destination(), Side::Destination);
            notHeld(e, st, names);
            return Placed::LeftOut;
        }
        const Placed placed = made(make());
        if (placed == Placed::Made)
            m_hardLinks.remember(st.st_dev, st.st_ino, st.st_nlink, folder.pathBelowTop(name));
        return placed;
    }

    void copySymlink(int worker, const WalkFolder& folder, const QByteArray& name,
                     const struct stat& st)
    {
        const CopyEntryNames names(folder, name);
        // st_size is the target's length, except on filesystems that report 0.
        QByteArray target(qsizetype(st.st_size > 0 ? st.st_size + 1 : 256), Qt::Uninitialized);
        for (;;) {
            const ssize_t n = ::readlinkat(folder.fd.get(), name.constData(), target.data(),
                                           size_t(target.size()));
            if (n < 0) {
                unreadable(errno, names, &st);
                return;
            }
            if (n < target.size()) {
                target.truncate(n);
                break;
            }
            target.resize(target.size() * 2); // it grew since the stat
        }
        const int dirFd = CopiedFolder::fdOf(folder);
        placeNamedEntry(worker, folder, name, st, names, [&] {
            if (::symlinkat(target.constData(), dirFd, name.constData()) == 0)
                return 0;
            // gvfs's NFS answers ENOENT for a dangling link that it made all the same.
            const int e = errno;
            return linkStands(dirFd, name, target) ? 0 : e;
        });
    }

    // Whether the entry `name` of the open folder dirFd is a symbolic link to `target`.
    static bool linkStands(int dirFd, const QByteArray& name, const QByteArray& target)
    {
        QByteArray read(target.size() + 1, Qt::Uninitialized);
        const ssize_t n =
            ::readlinkat(dirFd, name.constData(), read.data(), std::size_t(read.size()));
        return n == target.size() && std::memcmp(read.constData(), target.constData(), n) == 0;
    }

    // FIFOs, sockets and devices: made anew, never opened. A device needs privileges to make;
    // without them it is left out, as one the destination cannot hold.
    void copySpecialFile(int worker, const WalkFolder& folder, const QByteArray& name,
                         const struct stat& st)
    {
        const CopyEntryNames names(folder, name);
        const int dirFd = CopiedFolder::fdOf(folder);
        const mode_t type = st.st_mode & S_IFMT;
        placeNamedEntry(worker, folder, name, st, names, [&] {
            const int made = type == S_IFIFO ? ::mkfifoat(dirFd, name.constData(), 0600)
                                             : ::mknodat(dirFd, name.constData(), type | 0600,
                                                         type == S_IFSOCK ? 0 : st.st_rdev);
            return made < 0 ? errno : 0;
        });
    }

    // The end of copying an entry that is made by its name and never opened (a symbolic link,
    // a FIFO, a socket, a device): `make` creates it unless it is another name of one copied
    // earlier, which is linked instead; a new one then gets the source's owner, attributes,
    // mode and times.
    //
    // The name must be free in the copy before `make` (a destination that folds case holds
    // the twin copied earlier there), so that what stands at it after a failed `make` is what
    // the medium made in its place (exfat-fuse leaves an empty regular file for a FIFO it
    // cannot make), which is removed: the entry stays in the source and nothing of it in the
    // copy.
    template <typename Make>
    void placeNamedEntry(int worker, const WalkFolder& folder, const QByteArray& name,
                         const struct stat& st, const CopyEntryNames& names, Make make)
    {
        Worker& w = m_workers[std::size_t(worker)];
        const int dirFd = CopiedFolder::fdOf(folder);
        bool failedWhereFree = false;
        const Placed placed = placeOrLink(folder, name, st, names, [&] {
            struct stat there;
            if (::fstatat(dirFd, name.constData(), &there, AT_SYMLINK_NOFOLLOW) == 0)
                return EEXIST;
            if (errno != ENOENT)
                return errno;
            const int e = make();
            failedWhereFree = e != 0;
            return e;
        });
        if (failedWhereFree)
            removeWhatWasMade(dirFd, name, names);
        if (placed == Placed::LeftOut)
            return;
        if (placed == Placed::Made)
            keepMetadataAt(w, folder.fd.get(), dirFd, name, st, names);
        CopiedFolder::made(folder, name, st);
        countFile(w, st);
    }

    // Removes whatever stands at `name` in the copy's folder dirFd after a call that failed to
    // make it there; a failure of that removal is the destination's.
    static void removeWhatWasMade(int dirFd, const QByteArray& name, const CopyEntryNames& names)
    {
        struct stat there;
        if (::fstatat(dirFd, name.constData(), &there, AT_SYMLINK_NOFOLLOW) < 0)
            return;
        if (::unlinkat(dirFd, name.constData(), S_ISDIR(there.st_mode) ? AT_REMOVEDIR : 0) < 0 &&
            errno != ENOENT)
            throwAt(names.destination(), Side::Destination);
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

    // One owner, mode, time or attribute call on the copy: a refusal notes the kind as not
    // kept; a failure of the destination itself is thrown.
    template <typename Where> static void refusedOr(Worker& w, int rc, unsigned kind, Where where)
    {
        if (rc == 0)
            return;
        const int e = errno;
        if (!metadataRefused(e))
            throwAt(e, where(), Side::Destination);
        w.metadataNotKept |= kind;
    }

    template <typename Where>
    static void keptAttributes(Worker& w, const AttributeOutcome& attributes, Where where)
    {
        if (attributes.destinationError)
            throwAt(attributes.destinationError, where(), Side::Destination);
        w.metadataNotKept |= attributes.notKept;
    }

    // Like cp -a: a user who may not give a file away keeps it as their own, unremarked.
    bool ownerRefusalIgnored() const { return !m_asRoot && (errno == EPERM || errno == EINVAL); }

    // The mode to give a copy: the source's, with no wider group bits than the owning group had
    // when an ACL could not be kept (the group bits of a mode with an ACL show its mask).
    static mode_t modeOf(const struct stat& st, const AttributeOutcome& attributes)
    {
        mode_t mode = st.st_mode & 07777;
        if (attributes.groupBitsWithoutAcl)
            mode = (mode & ~mode_t(070)) | (*attributes.groupBitsWithoutAcl & mode & 070);
        return mode;
    }

    // A medium may take a mode without an error and keep another (exfat-fuse shows every file
    // as 0777, ntfs-3g without permissions too): what it shows afterwards is what it kept.
    static void modeReadBack(Worker& w, const struct stat& kept, mode_t asked)
    {
        if ((kept.st_mode & 07777) != asked)
            w.metadataNotKept |= CopyShortfall::Modes;
    }

    // Owner, attributes, mode and times of the open source `in` onto its open copy `out`.
    template <typename Where>
    void keepMetadata(Worker& w, int in, int out, const struct stat& st, Where where) const
    {
        // Owner first: changing it clears the set-user-ID and set-group-ID bits.
        if (ownerNeedsSetting(st) && ::fchown(out, st.st_uid, st.st_gid) < 0 &&
            !ownerRefusalIgnored())
            refusedOr(w, -1, CopyShortfall::Owners, where);
        const AttributeOutcome attributes = m_attributes.copy(in, out);
        keptAttributes(w, attributes, where);
        const mode_t mode = modeOf(st, attributes);
        const int modeSet = ::fchmod(out, mode);
        refusedOr(w, modeSet, CopyShortfall::Modes, where);
        struct stat kept;
        if (modeSet == 0 && ::fstat(out, &kept) == 0)
            modeReadBack(w, kept, mode);
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        refusedOr(w, ::futimens(out, times), CopyShortfall::Times, where);
    }

    // The same for an entry made by name, never opened (it could block, or be a link).
    void keepMetadataAt(Worker& w, int inDir, int outDir, const QByteArray& name,
                        const struct stat& st, const CopyEntryNames& names) const
    {
        const auto where = [&] { return names.destination(); };
        const char* n = name.constData();
        if (ownerNeedsSetting(st) &&
            ::fchownat(outDir, n, st.st_uid, st.st_gid, AT_SYMLINK_NOFOLLOW) < 0 &&
            !ownerRefusalIgnored())
            refusedOr(w, -1, CopyShortfall::Owners, where);
        const AttributeOutcome attributes = m_attributes.copyAt(inDir, outDir, name);
        keptAttributes(w, attributes, where);
        // A symbolic link has no mode of its own on Linux.
        if (!S_ISLNK(st.st_mode)) {
            const mode_t mode = modeOf(st, attributes);
            const int modeSet = ::fchmodat(outDir, n, mode, 0);
            refusedOr(w, modeSet, CopyShortfall::Modes, where);
            struct stat kept;
            if (modeSet == 0 && ::fstatat(outDir, n, &kept, AT_SYMLINK_NOFOLLOW) == 0)
                modeReadBack(w, kept, mode);
        }
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        refusedOr(w, ::utimensat(outDir, n, times, AT_SYMLINK_NOFOLLOW), CopyShortfall::Times,
                  where);
    }

    std::vector<Worker> m_workers;
    const QByteArray& m_destinationDisplay;
    int m_destinationTop = -1;
    const dev_t m_destinationDevice;
    const ino_t m_destinationInode;
    const uid_t m_euid;
    const gid_t m_egid;
    const bool m_asRoot;
    const bool m_groupInherited;
    CopiedEntries* const m_record;
    const ByteProgress& m_progress;
    const AttributeCopier m_attributes;
    std::atomic<std::uint64_t> m_bytesDone{0};
    std::atomic<std::uint64_t> m_bytesReported{0};
    std::mutex m_reportLock; // held by the worker that reports
    HardLinkRegistry m_hardLinks;
    // What was left out, and the files with several names of which a name was.
    mutable std::mutex m_leftOutMutex;
    CopyShortfall m_shortfall;
    std::set<std::pair<dev_t, ino_t>> m_withheld;
    // A name left out unread whose file could not be told (its stat failed too).
    std::atomic<bool> m_unidentifiedLeftOut{false};
    // The first refusal that a destination refusing everything gives too, at its place in the
    // copy.
    std::optional<FsError> m_firstRefusalOfAll;
};

// The walk's own failures (a source folder it could not open or list, a parked folder it could
// not open again) say no side: their place tells it, in the source or in the copy.
void sideByPlace(FsError& error)
{
    if (error.side() != FsError::Side::Unknown || !error.place())
        return;
    if (const std::optional<bool> underCopy = liesUnderOtherTop(*error.place()))
        error.onSide(*underCopy ? FsError::Side::Destination : FsError::Side::Source);
}

// Runs the copy, turning failures of memory and threads into the FsError of the destination.
template <typename Work> TreeStats asFsErrors(const QByteArray& destination, Work work)
{
    try {
        return work();
    } catch (const FsError&) {
        throw;
    } catch (const std::bad_alloc&) {
        throwAt(ENOMEM, placeOf(destination));
    } catch (const std::system_error& e) {
        throwAt(e.code().value(), placeOf(destination));
    }
}

} // namespace

TreeStats copyTreeInto(int sourceFd, const QByteArray& sourceDisplay, int destinationFd,
                       const QByteArray& destinationDisplay, int threads, CopiedEntries* record,
                       const ByteProgress& progress, CopyShortfall* shortfall)
{
    return asFsErrors(destinationDisplay, [&] {
        // Descriptors of their own: a duplicate would share the read position of sourceFd.
        UniqueFd source(::openat(sourceFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!source.valid())
            throwAt(placeOf(sourceDisplay), FsError::Side::Source);
        UniqueFd destination(::openat(destinationFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!destination.valid())
            throwAt(placeOf(destinationDisplay), FsError::Side::Destination);
        struct stat destinationStat;
        if (::fstat(destination.get(), &destinationStat) < 0)
            throwAt(placeOf(destinationDisplay), FsError::Side::Destination);

        CopyVisitor visitor(threads, destinationStat, destinationDisplay, record, progress);
        visitor.setDestinationTop(destination.get());
        WalkFolderPtr top = TreeWalk::makeTop(std::move(source), {}, sourceDisplay);
        UniqueFd topCopy(::fcntl(destination.get(), F_DUPFD_CLOEXEC, 0));
        if (!topCopy.valid())
            throwAt(placeOf(destinationDisplay), FsError::Side::Destination);
        top->state = visitor.topState(std::move(topCopy), destinationStat);
        TreeWalk walk(visitor, threads);
        try {
            walk.run(std::move(top), -1);
        } catch (FsError& error) {
            sideByPlace(error);
            throw;
        }
        visitor.checkRefusalsWereEntries(destination.get());
        visitor.completeRecord();
        if (record)
            record->seal();
        if (shortfall)
            *shortfall = visitor.shortfall();
        visitor.reportFinalProgress();
        return visitor.total();
    });
}

} // namespace posix
