// The check code is six characters of [a-z0-9] (about 31 bits) of a 64-bit FNV-1a hash: enough
// that no folder named by hand or by chance fits where it stands, while the name keeps the form
// the README describes.
#include "service/PartialFolders.h"

#include "removal/SetAside.h"
#include "removal/TreeDelete.h"
#include "sys/BytePaths.h"
#include "sys/UniqueFd.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace posix {

namespace PartialFolders {

const QByteArray mark = QByteArrayLiteral(".kumoneri-partial-");

namespace {

constexpr qsizetype codeLength = 6;
// The random part and the code after it.
constexpr qsizetype suffixLength = 2 * codeLength;

const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";

class Fnv1a
{
public:
    void add(const void* data, std::size_t size)
    {
        const auto* bytes = static_cast<const unsigned char*>(data);
        for (std::size_t i = 0; i < size; ++i) {
            m_hash ^= bytes[i];
            m_hash *= 0x100000001b3ULL;
        }
    }
    void add(const QByteArray& bytes) { add(bytes.constData(), std::size_t(bytes.size())); }
    template <typename Number> void addNumber(Number n)
    {
        const auto wide = static_cast<std::uint64_t>(n);
        add(&wide, sizeof wide);
    }
    std::uint64_t value() const { return m_hash; }

private:
    std::uint64_t m_hash = 0xcbf29ce484222325ULL;
};

QByteArray lettersOf(std::uint64_t hash)
{
    QByteArray code(codeLength, Qt::Uninitialized);
    for (char& c : code) {
        c = letters[hash % 36];
        hash /= 36;
    }
    return code;
}

// The code of a name of the current form: of where it stands and of all its name before it.
QByteArray checkCode(const QByteArray& stemAndRandom, dev_t device, ino_t folderInode)
{
    Fnv1a hash;
    hash.add(stemAndRandom);
    hash.addNumber(device);
    hash.addNumber(folderInode);
    return lettersOf(hash.value());
}

// The code of the older form, which also took the folder's own inode (and no random part).
QByteArray olderCheckCode(const QByteArray& stem, dev_t device, ino_t folderInode, ino_t ownInode)
{
    Fnv1a hash;
    hash.add(stem);
    hash.addNumber(device);
    hash.addNumber(folderInode);
    hash.addNumber(ownInode);
    return lettersOf(hash.value());
}

QByteArray randomPart()
{
    thread_local std::mt19937 generator{std::random_device{}()};
    std::uniform_int_distribution<int> pick(0, int(sizeof letters) - 2);
    QByteArray part(codeLength, Qt::Uninitialized);
    for (char& c : part)
        c = letters[pick(generator)];
    return part;
}

// Whether `name` ends in the mark and `suffix` characters after it.
bool hasForm(const QByteArray& name, qsizetype suffix)
{
    return name.size() > mark.size() + suffix &&
           name.lastIndexOf(mark) == name.size() - mark.size() - suffix;
}

// Names in the folder that have the form of a hidden copy's, read through a descriptor of
// their own (the caller's keeps its read position); and in setAside those that a removal of a
// hidden copy set aside just before its end (SetAside), still carrying the copy's name.
std::vector<QByteArray> markedNames(int folderFd, std::vector<QByteArray>& setAside)
{
    std::vector<QByteArray> names;
    const int listing = ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0)
        return names;
    DIR* dir = ::fdopendir(listing);
    if (!dir) {
        ::close(listing);
        return names;
    }
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] != '.' || (entry->d_type != DT_DIR && entry->d_type != DT_UNKNOWN))
            continue;
        const QByteArray name(entry->d_name, qsizetype(std::strlen(entry->d_name)));
        // A set-aside name ends in the name it carries, which may have the form too.
        if (SetAside::isHiddenName(name)) {
            const QByteArray original = SetAside::originalName(name);
            if (hasForm(original, suffixLength) || hasForm(original, codeLength))
                setAside.push_back(name);
        } else if (hasForm(name, suffixLength) || hasForm(name, codeLength)) {
            names.push_back(name);
        }
    }
    ::closedir(dir);
    return names;
}

// Gives a hidden copy that its removal had set aside its name back, so that it is judged as any
// other; not while a live run holds it (the one removing it). Returns that name, or an empty one.
QByteArray giveBackSetAsideCopy(int folderFd, const QByteArray& hidden)
{
    const UniqueFd held(
        ::openat(folderFd, hidden.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!held.valid() || ::flock(held.get(), LOCK_EX | LOCK_NB) < 0)
        return {};
    const QByteArray original = SetAside::originalName(hidden);
    SetAside aside;
    aside.adopt(hidden);
    if (aside.giveBack(folderFd, original).kind != SetAside::GiveBackResult::GivenBack)
        return {};
    return original;
}

// The folders that hold what the run must not lose: each source as dropped and as it leads,
// every folder above either, and every folder above the destination; told by device and inode.
// Taken once, and only when a leftover is about to go. When a folder on the way up cannot be
// told (a folder that may not be searched), nothing can be ruled out, and every leftover stays.
class HeldFolders
{
public:
    HeldFolders(const std::vector<QByteArray>& keep, int destinationFd)
    {
        for (const QByteArray& path : keep)
            addSource(path);
        addFoldersFrom(::fcntl(destinationFd, F_DUPFD_CLOEXEC, 0));
    }

    bool holds(const struct stat& folder) const
    {
        return m_doubt || m_held.contains({folder.st_dev, folder.st_ino});
    }

private:
    void addSource(const QByteArray& path)
    {
        if (path.isEmpty() || path.contains('\0'))
            return;
        struct stat st;
        if (::lstat(path.constData(), &st) < 0) {
            noteMissing(errno);
            return;
        }
        m_held.insert({st.st_dev, st.st_ino});
        // The folder the entry is in, and every one above it.
        addFoldersFrom(
            ::open(splitPath(path).parent.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!S_ISLNK(st.st_mode))
            return;
        // And where a link leads: a folder, or the folder of what it leads to.
        if (::stat(path.constData(), &st) < 0) {
            noteMissing(errno);
            return;
        }
        if (S_ISDIR(st.st_mode)) {
            addFoldersFrom(::open(path.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
            return;
        }
        m_held.insert({st.st_dev, st.st_ino});
        char* resolved = ::realpath(path.constData(), nullptr);
        if (!resolved) {
            noteMissing(errno);
            return;
        }
        const QByteArray target(resolved);
        std::free(resolved);
        addFoldersFrom(
            ::open(splitPath(target).parent.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    }

    // Takes the descriptor (or the failure to open one).
    void addFoldersFrom(int fd)
    {
        UniqueFd current(fd);
        if (!current.valid()) {
            noteMissing(errno);
            return;
        }
        struct stat here;
        if (::fstat(current.get(), &here) < 0) {
            m_doubt = true;
            return;
        }
        for (;;) {
            if (!m_held.insert({here.st_dev, here.st_ino}).second)
                return; // the rest of the way up is known already
            UniqueFd up(::openat(current.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
            struct stat above;
            if (!up.valid() || ::fstat(up.get(), &above) < 0) {
                m_doubt = true;
                return;
            }
            if (above.st_dev == here.st_dev && above.st_ino == here.st_ino)
                return;
            current = std::move(up);
            here = above;
        }
    }

    // Nothing there (no such entry, a file on the way) holds nothing; anything else is doubt.
    void noteMissing(int e)
    {
        if (e != ENOENT && e != ENOTDIR)
            m_doubt = true;
    }

    std::set<std::pair<dev_t, ino_t>> m_held;
    bool m_doubt = false;
};

} // namespace

QByteArray newName(const QByteArray& stem, dev_t device, ino_t folderInode)
{
    const QByteArray stemAndRandom = stem + randomPart();
    return stemAndRandom + checkCode(stemAndRandom, device, folderInode);
}

QByteArray unmarkedName(const QByteArray& stem, dev_t device, ino_t folderInode)
{
    for (;;) {
        const QByteArray name = stem + randomPart() + randomPart();
        if (!isOurName(name, device, folderInode, 0))
            return name;
    }
}

bool isOurName(const QByteArray& name, dev_t device, ino_t folderInode, ino_t ownInode)
{
    if (hasForm(name, suffixLength)) {
        const QByteArray stemAndRandom = name.first(name.size() - codeLength);
        if (checkCode(stemAndRandom, device, folderInode) == name.last(codeLength))
            return true;
    }
    if (hasForm(name, codeLength)) {
        const QByteArray stem = name.first(name.size() - codeLength);
        return olderCheckCode(stem, device, folderInode, ownInode) == name.last(codeLength);
    }
    return false;
}

void removeLeftovers(int folderFd, const QByteArray& displayPath,
                     const std::vector<QByteArray>& keep, int threads,
                     const BeforeLock& beforeLock) noexcept
{
    try {
        struct stat folder;
        if (::fstat(folderFd, &folder) < 0)
            return;
        std::unique_ptr<HeldFolders> held;
        std::vector<QByteArray> setAside;
        std::vector<QByteArray> names = markedNames(folderFd, setAside);
        for (const QByteArray& hidden : setAside) {
            if (QByteArray original = giveBackSetAsideCopy(folderFd, hidden); !original.isEmpty())
                names.push_back(std::move(original));
        }
        for (const QByteArray& name : names) {
            UniqueFd leftover(::openat(folderFd, name.constData(),
                                       O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            struct stat st;
            // A folder of ours by its code, on this filesystem (not something mounted there).
            if (!leftover.valid() || ::fstat(leftover.get(), &st) < 0 || !S_ISDIR(st.st_mode) ||
                st.st_dev != folder.st_dev ||
                !isOurName(name, folder.st_dev, folder.st_ino, st.st_ino))
                continue;
            if (beforeLock)
                beforeLock(name);
            // Held by no live run: then it is a leftover, and stays locked while it goes.
            if (::flock(leftover.get(), LOCK_EX | LOCK_NB) < 0)
                continue;
            // The run that held it may have published it meanwhile and let go of its lock: a
            // copy under its real name is the user's. So the marked name must still lead to the
            // very folder locked.
            if (!nameIsFolder(folderFd, name, st.st_dev, st.st_ino))
                continue;
            // Nothing the run is to work on, nor the destination, is inside it.
            if (!held)
                held = std::make_unique<HeldFolders>(keep, folderFd);
            if (held->holds(st))
                continue;
            try {
                removeOwnOpenTree(folderFd, name, leftover.get(), joinBytes(displayPath, name),
                                  threads);
            } catch (...) {
                // It stays; it is no folder of the user's, and the run goes on.
            }
        }
    } catch (...) {
        // Nothing of it matters to the run.
    }
}

} // namespace PartialFolders

} // namespace posix
