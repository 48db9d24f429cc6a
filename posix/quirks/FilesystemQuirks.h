// posix/quirks: what particular filesystems and their drivers do differently, in one place.
//
// Three tables, one fact a row: the filesystems told by statfs's f_type and what each does, the
// mounts told by their type in /proc/self/mountinfo (FUSE drivers all share one f_type) and what
// each does, and the errnos a medium answers where it cannot hold an entry or does not offer a
// call's flag, each with the filesystems or drivers known to answer it. The code asks the small
// lookups at the end; a new quirk is a new row.
#pragma once

#include <QByteArrayView>

#include <cerrno>
#include <cstdint>

#if __has_include(<linux/magic.h>)
#include <linux/magic.h>
#endif

namespace posix {

namespace FilesystemQuirks {

// What a filesystem does differently, as bits of a row.
enum Trait : unsigned {
    SyncfsNotPassedOn = 1u << 0,  // syncfs does not reach the server: each file must be fsynced
    HeldInMemory = 1u << 1,       // no device under it: a walk is bound by CPUs alone
    FsyncNotPassedOn = 1u << 2,   // a file's fsync is answered without reaching the storage
    LinkCountsNotShown = 1u << 3, // every file shows one link, whatever it has
};

// A filesystem by its statfs f_type. The numbers are those of linux/magic.h and the
// filesystems' own headers, which not every system installs.
struct MagicRow
{
    std::uint32_t magic;
    const char* filesystem;
    unsigned traits;
};

inline constexpr MagicRow byMagic[] = {
    {0x65735546, "FUSE (sshfs, smbnetfs, gvfs, exfat-fuse, ntfs-3g, fusefat...)",
     SyncfsNotPassedOn},
    {0x6969, "NFS", SyncfsNotPassedOn},
    {0x517b, "SMB (smbfs)", SyncfsNotPassedOn},
    {0xff534d42, "CIFS", SyncfsNotPassedOn},
    {0xfe534d42, "SMB2 (cifs)", SyncfsNotPassedOn},
    {0x01021997, "9p", SyncfsNotPassedOn},
    {0x00c36400, "Ceph", SyncfsNotPassedOn},
    {0x01021994, "tmpfs", HeldInMemory},
    {0x858458f6, "ramfs", HeldInMemory},
};

// A mount by its type in mountinfo, for what f_type cannot tell apart.
struct MountTypeRow
{
    const char* type;
    const char* filesystem;
    unsigned traits;
};

inline constexpr MountTypeRow byMountType[] = {
    {"fuse.smbnetfs", "smbnetfs, a FUSE client of SMB shares", FsyncNotPassedOn},
    {"fuse.sshfs", "sshfs, which flushes on the server", LinkCountsNotShown},
};

// What an errno refuses, where it is the answer of the medium rather than a failure of it.
enum class Refusal {
    // An entry the medium cannot hold:
    Name,        // the entry's name, whatever the entry (a folder too)
    RegularFile, // a regular file, besides the names any entry is refused for
    NamedEntry,  // a symbolic link, hard link, FIFO, socket or device, besides its name
    SpecialFile, // a FIFO, socket or device, besides what any named entry is refused for
    FileBytes,   // the bytes of a regular file made there
    Metadata,    // an owner, mode or time the medium cannot keep
    // Of those, the answers a destination that takes nothing at all gives too:
    AlsoAllRefused,
    // A call's flag or way the filesystem does not offer:
    RenameNoReplace,  // renameat2 with RENAME_NOREPLACE
    RenameOverFolder, // a plain rename of a folder over an empty folder
    FolderFsync,      // fsync of a folder
};

struct RefusalRow
{
    int error;
    Refusal refuses;
    const char* answeredBy;
};

// ENOTSUP is EOPNOTSUPP on Linux: one row stands for both.
static_assert(ENOTSUP == EOPNOTSUPP);

inline constexpr RefusalRow refusals[] = {
    {EINVAL, Refusal::Name,
     "ntfs-3g with windows_names: \": ? \" * < > |\", a trailing dot or space"},
    {EILSEQ, Refusal::Name, "exFAT sticks: a name that is not valid UTF-8"},
    {EEXIST, Refusal::Name, "filesystems that fold case (exFAT: \"Docs\" after \"docs\")"},
    {ENAMETOOLONG, Refusal::Name, "a name longer than the medium takes (exFAT: 255 UTF-16 units)"},
    {ENOENT, Refusal::Name, "exfat-fuse, for a name it will not make"},
    {EPERM, Refusal::RegularFile, "fusefat, for a name it will not make (\"why?.txt\")"},
    {EPERM, Refusal::NamedEntry, "exFAT: no hard links; any medium: no privilege for a device"},
    {ENOSYS, Refusal::NamedEntry, "exFAT: no symbolic links"},
    {EOPNOTSUPP, Refusal::NamedEntry, "a medium without entries of that kind"},
    {EMLINK, Refusal::NamedEntry, "a file with as many links as the medium allows"},
    {EIO, Refusal::SpecialFile, "exfat-fuse, for a FIFO (leaving an empty file behind)"},
    {EFBIG, Refusal::FileBytes, "the kernel's vfat, for a file over 4 GiB - 1"},
    {EPERM, Refusal::FileBytes, "fusefat, for a file over 4 GiB - 1"},
    {EPERM, Refusal::Metadata, "sticks and shares that keep no owner or mode"},
    {EACCES, Refusal::Metadata, "shares that keep no owner or mode"},
    {EOPNOTSUPP, Refusal::Metadata, "gvfs SMB, for fchmod"},
    {ENOSYS, Refusal::Metadata, "a medium without the call"},
    {ENOENT, Refusal::Metadata, "a dangling link whose times the filesystem sets through it"},
    {EINVAL, Refusal::Metadata, "an owner or time the medium cannot hold"},
    {EPERM, Refusal::AlsoAllRefused,
     "fusefat for one entry, and a FUSE medium that refuses every file"},
    {EIO, Refusal::AlsoAllRefused, "exfat-fuse for a FIFO, and a medium that fails every write"},
    {EINVAL, Refusal::RenameNoReplace, "exfat-fuse, ntfs-3g, fusefat, sshfs, smbnetfs"},
    {ENOSYS, Refusal::RenameNoReplace, "kernels and filesystems without renameat2"},
    {EPERM, Refusal::RenameOverFolder, "fusefat"},
    {EACCES, Refusal::RenameOverFolder, "a medium that will not replace a folder"},
    {EINVAL, Refusal::RenameOverFolder, "a medium that will not replace a folder"},
    {ENOSYS, Refusal::RenameOverFolder, "a medium without the call"},
    {EOPNOTSUPP, Refusal::RenameOverFolder, "a medium that will not replace a folder"},
    {EINVAL, Refusal::FolderFsync, "filesystems without fsync of a folder"},
    {EROFS, Refusal::FolderFsync, "a read-only medium"},
    {EOPNOTSUPP, Refusal::FolderFsync, "filesystems without fsync of a folder"},
    {ENOSYS, Refusal::FolderFsync, "filesystems without fsync of a folder"},
};

// The traits of the filesystem with this f_type, none when it has no row.
constexpr unsigned traitsOfMagic(std::uint64_t magic)
{
    for (const MagicRow& row : byMagic)
        if (row.magic == magic)
            return row.traits;
    return 0;
}

// The traits of a mount of this type ("fuse.sshfs"), none when it has no row.
constexpr unsigned traitsOfMountType(QByteArrayView type)
{
    for (const MountTypeRow& row : byMountType)
        if (type == QByteArrayView(row.type))
            return row.traits;
    return 0;
}

// Whether the errno e is a row of `refuses`.
constexpr bool refuses(Refusal refused, int e)
{
    for (const RefusalRow& row : refusals)
        if (row.refuses == refused && row.error == e)
            return true;
    return false;
}

constexpr bool syncfsReachesStorage(std::uint64_t magic)
{
    return (traitsOfMagic(magic) & SyncfsNotPassedOn) == 0;
}
constexpr bool heldInMemory(std::uint64_t magic)
{
    return (traitsOfMagic(magic) & HeldInMemory) != 0;
}

// A name the destination will not take. Inside a folder of our own copy, nothing else gives
// these answers.
constexpr bool nameRefused(int e)
{
    return refuses(Refusal::Name, e);
}
// A regular file the destination will not make.
constexpr bool fileRefused(int e)
{
    return nameRefused(e) || refuses(Refusal::RegularFile, e);
}
// A symbolic link or hard link the destination will not make.
constexpr bool namedEntryRefused(int e)
{
    return nameRefused(e) || refuses(Refusal::NamedEntry, e);
}
// A FIFO, socket or device the destination will not make.
constexpr bool specialFileRefused(int e)
{
    return namedEntryRefused(e) || refuses(Refusal::SpecialFile, e);
}
// A file whose bytes the destination will not take.
constexpr bool bytesRefused(int e)
{
    return refuses(Refusal::FileBytes, e);
}
// An owner, mode or time the destination cannot keep.
constexpr bool metadataRefused(int e)
{
    return refuses(Refusal::Metadata, e);
}
// A refusal that a destination which takes nothing at all gives too: one entry's only while
// the destination is seen to take other files.
constexpr bool refusalMayBeTheDestinations(int e)
{
    return refuses(Refusal::AlsoAllRefused, e);
}
// renameat2's RENAME_NOREPLACE is not offered: renaming without replacing needs another way.
constexpr bool renameNoReplaceMissing(int e)
{
    return refuses(Refusal::RenameNoReplace, e);
}
// A folder is not renamed over an empty folder, although it is renamed to a free name.
constexpr bool renameOverFolderRefused(int e)
{
    return refuses(Refusal::RenameOverFolder, e);
}
// A folder's fsync that the filesystem does not offer: no failure, there is nothing more to ask.
constexpr bool folderFsyncUnsupported(int e)
{
    return refuses(Refusal::FolderFsync, e);
}

// The answers that say a name is taken, a disk full or the process out of resources must never
// read as a refusal of one entry or as a missing flag: a name taken would then be replaced, a
// full disk would leave files out one by one instead of ending the copy.
namespace checks {
constexpr bool anyRow(int e)
{
    for (const RefusalRow& row : refusals)
        if (row.error == e)
            return true;
    return false;
}
static_assert(!anyRow(ENOSPC) && !anyRow(EDQUOT) && !anyRow(EXDEV));
static_assert(!anyRow(EMFILE) && !anyRow(ENFILE) && !anyRow(ENOMEM));
static_assert(!anyRow(ENOTEMPTY) && !renameNoReplaceMissing(EEXIST) &&
              !renameOverFolderRefused(EEXIST));

constexpr bool magicsUnique()
{
    for (const MagicRow& a : byMagic)
        for (const MagicRow& b : byMagic)
            if (&a != &b && a.magic == b.magic)
                return false;
    return true;
}
static_assert(magicsUnique(), "one row per f_type");
#if __has_include(<linux/magic.h>)
static_assert(traitsOfMagic(FUSE_SUPER_MAGIC) == SyncfsNotPassedOn);
static_assert(traitsOfMagic(NFS_SUPER_MAGIC) == SyncfsNotPassedOn);
static_assert(traitsOfMagic(SMB_SUPER_MAGIC) == SyncfsNotPassedOn);
static_assert(traitsOfMagic(CIFS_SUPER_MAGIC) == SyncfsNotPassedOn);
static_assert(traitsOfMagic(SMB2_SUPER_MAGIC) == SyncfsNotPassedOn);
static_assert(traitsOfMagic(V9FS_MAGIC) == SyncfsNotPassedOn);
static_assert(traitsOfMagic(CEPH_SUPER_MAGIC) == SyncfsNotPassedOn);
static_assert(traitsOfMagic(TMPFS_MAGIC) == HeldInMemory);
static_assert(traitsOfMagic(RAMFS_MAGIC) == HeldInMemory);
#endif
} // namespace checks

} // namespace FilesystemQuirks

} // namespace posix
