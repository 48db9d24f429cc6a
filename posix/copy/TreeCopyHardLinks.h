// Which source files with several names have been copied once already, so that their other names
// become hard links to that copy instead of copies of their own, as `cp -a` does within one run.
// Shared by the threads of one tree copy.
#pragma once

#include <QByteArray>

#include <cstdint>
#include <mutex>
#include <optional>
#include <unordered_map>

#include <sys/types.h>

namespace posix {

class HardLinkRegistry
{
public:
    // Hold the lock from looking a file up until its first copy exists on disk, so that no other
    // thread links to a name that is not there yet.
    std::unique_lock<std::mutex> lock() { return std::unique_lock<std::mutex>(m_mutex); }

    // With the lock held: the path (below the destination folder) of the first copy of the source
    // file (device, inode), if one was made; this name is then counted off, and the entry is
    // forgotten once every name the file had was seen, which keeps the table small.
    std::optional<QByteArray> takeFirstCopy(dev_t device, ino_t inode);
    // With the lock held: the first copy of a file with `names` names is at `copyPath`.
    void remember(dev_t device, ino_t inode, nlink_t names, QByteArray copyPath);

private:
    struct Key
    {
        dev_t device;
        ino_t inode;
        friend bool operator==(const Key&, const Key&) = default;
    };
    struct KeyHash
    {
        std::size_t operator()(const Key& k) const noexcept
        {
            return std::hash<std::uint64_t>()(std::uint64_t(k.inode) * 0x9E3779B97F4A7C15ull ^
                                              std::uint64_t(k.device));
        }
    };
    struct FirstCopy
    {
        QByteArray path;
        nlink_t namesLeft; // names not yet seen
    };

    std::mutex m_mutex;
    std::unordered_map<Key, FirstCopy, KeyHash> m_copies;
};

// Makes `name` in the folder dirFd a hard link to `pathBelowTop`, a path below the folder topFd.
// Works for paths of any length (it walks long ones folder by folder). Returns 0 or an errno.
int linkBelow(int topFd, const QByteArray& pathBelowTop, int dirFd, const QByteArray& name);

} // namespace posix
