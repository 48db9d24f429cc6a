// The check code is six characters of [a-z0-9] (about 31 bits) of a 64-bit FNV-1a hash: enough
// that no folder named by hand or by chance fits where it stands, while the name keeps the form
// the README describes.
#include "PartialFolders.h"

#include "PosixDir.h"
#include "TreeDelete.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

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
    template <typename Number> void addNumber(Number n)
    {
        const auto wide = static_cast<std::uint64_t>(n);
        add(&wide, sizeof wide);
    }
    std::uint64_t value() const { return m_hash; }

private:
    std::uint64_t m_hash = 0xcbf29ce484222325ULL;
};

QByteArray checkCode(const QByteArray& stem, dev_t device, ino_t parentInode, ino_t ownInode)
{
    Fnv1a hash;
    hash.add(stem.constData(), std::size_t(stem.size()));
    hash.addNumber(device);
    hash.addNumber(parentInode);
    hash.addNumber(ownInode);
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::uint64_t rest = hash.value();
    QByteArray code(codeLength, Qt::Uninitialized);
    for (char& c : code) {
        c = letters[rest % 36];
        rest /= 36;
    }
    return code;
}

// Names in the folder that have the form of a hidden copy's, read through a descriptor of
// their own (the caller's keeps its read position).
std::vector<QByteArray> markedNames(int folderFd)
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
        if (name.size() > mark.size() + codeLength &&
            name.lastIndexOf(mark) == name.size() - mark.size() - codeLength)
            names.push_back(name);
    }
    ::closedir(dir);
    return names;
}

bool kept(const QList<Identity>& keep, const struct stat& st)
{
    for (const Identity& k : keep) {
        if (k.device == st.st_dev && k.inode == st.st_ino)
            return true;
    }
    return false;
}

} // namespace

QByteArray lockedName(const QByteArray& stem, dev_t device, ino_t parentInode, ino_t ownInode)
{
    return stem + checkCode(stem, device, parentInode, ownInode);
}

bool isLockedName(const QByteArray& name, dev_t device, ino_t parentInode, ino_t ownInode)
{
    if (name.size() <= codeLength)
        return false;
    const QByteArray stem = name.first(name.size() - codeLength);
    return stem.endsWith(mark) && lockedName(stem, device, parentInode, ownInode) == name;
}

void removeLeftovers(int folderFd, const QByteArray& displayPath, const QList<Identity>& keep,
                     int threads) noexcept
{
    try {
        struct stat folder;
        if (::fstat(folderFd, &folder) < 0)
            return;
        for (const QByteArray& name : markedNames(folderFd)) {
            UniqueFd leftover(::openat(folderFd, name.constData(),
                                       O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            struct stat st;
            // A folder of ours by its code, on this filesystem (not something mounted there),
            // not one the run is to work on, and held by no live run: then it is a leftover,
            // and stays locked while it goes.
            if (!leftover.valid() || ::fstat(leftover.get(), &st) < 0 || !S_ISDIR(st.st_mode) ||
                st.st_dev != folder.st_dev || kept(keep, st) ||
                !isLockedName(name, folder.st_dev, folder.st_ino, st.st_ino) ||
                ::flock(leftover.get(), LOCK_EX | LOCK_NB) < 0)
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
