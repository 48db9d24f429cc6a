// What a copy read, entry by entry, so that removing the source after a move deletes only what
// was copied: an entry whose device, inode, size, modification or change time differ from when
// it was read was added, grown, replaced or renamed in meanwhile, and stays.
//
// Kept compact (one 40-byte record per name read, sorted once) because it costs memory for every
// entry of a move across filesystems; a plain copy keeps none.
#pragma once

#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <vector>

#include <sys/stat.h>
#include <sys/types.h>

class CopiedEntries
{
public:
    explicit CopiedEntries(int workers = 1);

    // Called by the copy's worker `worker` for each entry it read, folders included, with what
    // it read before copying the entry.
    void add(int worker, const struct stat& st);
    // Called once, after the copy: makes the record ready for lookups.
    void seal();

    // Whether the entry, as it is now (lstat), is one that was copied: for a folder the same
    // device and inode, for anything else also the same size and modification and change times.
    bool stillCopied(const struct stat& now) const;
    // Removing one name of a file with several names changes the file's change time; `after`
    // is the file's stat after that removal, so its other names are still recognised.
    void nameRemoved(const struct stat& before, const struct stat& after);

private:
    struct Identity
    {
        std::uint64_t device;
        std::uint64_t inode;
        std::int64_t size; // -1 for a folder
        std::int64_t modifiedNs;
        std::int64_t changedNs;
    };
    static Identity identityOf(const struct stat& st);

    std::vector<std::vector<Identity>> m_byWorker;
    std::vector<Identity> m_sealed;
    // Change times after one of several names went, by (device, inode).
    mutable std::mutex m_changedMutex;
    std::unordered_map<std::uint64_t, std::unordered_map<std::uint64_t, std::int64_t>> m_changed;
};
