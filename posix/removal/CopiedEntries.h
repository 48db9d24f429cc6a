// What a copy read, entry by entry, so that removing the source after a move deletes only what
// was copied: an entry whose device, inode, size, modification or change time differ from when
// it was read was added, grown, replaced or renamed in meanwhile, and stays.
//
// Kept compact (one 40-byte record per name read, sorted once) because it costs memory for every
// entry of a move across filesystems; a plain copy keeps none. Once sealed the record does not
// change: whatever a removal learns on its way (a file's change time moved by the removal of
// another of its names) is the removal's own to keep.
#pragma once

#include <cstdint>
#include <vector>

#include <sys/stat.h>
#include <sys/types.h>

namespace posix {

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
    // As stillCopied, but without the change time: for a file with several names once one of
    // them is gone, which moves the change time of the others (and on some filesystems, ntfs-3g
    // among them, moves it again later).
    bool stillCopiedApartFromChangeTime(const struct stat& now) const;
    // Both answers from one look-up of the record.
    enum class Match { Copied, ApartFromChangeTime, NotCopied };
    Match match(const struct stat& now) const;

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
    // The record of the entry's device and inode, or null.
    const Identity* find(const struct stat& now) const;

    std::vector<std::vector<Identity>> m_byWorker;
    std::vector<Identity> m_sealed;
};

} // namespace posix
