// Which mount point holds a path, from /proc/self/mountinfo read once and kept: a run asks for
// the mount point of every entry and of the destination, and reading the table for each answer
// cost more than the entry's rename. A device mounted once is answered from its device number
// alone; one mounted more than once (bind mounts) by the longest mount point above the path.
#pragma once

#include <QByteArray>
#include <QString>

#include <sys/types.h>

#include <set>
#include <vector>

class MountTable
{
public:
    MountTable() = default;
    ~MountTable();
    MountTable(const MountTable&) = delete;
    MountTable& operator=(const MountTable&) = delete;

    // The mount point under which path lies, links resolved: equal texts for two paths mean one
    // mount of one filesystem (a bind mount is a mount point of its own). The kept table is
    // checked against the device of the path each time, and read again once when the two
    // disagree. Throws FsError for a path that cannot be resolved.
    QString mountPointOf(const QString& path);

    // True when the filesystem with this device number is mounted exactly once, so that no bind
    // mount shows a folder of it at a second path.
    bool mountedOnce(dev_t device);

private:
    struct Mount
    {
        QByteArray point;
        dev_t device; // as st_dev of the files below it shows it
    };

    // Reads the table when it was never read or the kernel says it changed since: an open
    // mountinfo reports every mount and unmount to poll() as a priority event.
    void refresh();
    void load();
    // The mount point when the device is mounted exactly once (no bind mount shows it again
    // elsewhere): every path on that device then lies under it.
    const QByteArray* onlyMountOf(dev_t device) const;
    // The longest mount point that is path or a folder above it; the later mount wins a tie,
    // as it hides the earlier one.
    QByteArray longestMountAbove(const QByteArray& canonicalPath) const;

    bool m_loaded = false;
    int m_fd = -1;                 // mountinfo, kept open to be told of changes
    std::vector<Mount> m_mounts;   // in the order of mountinfo
    std::set<dev_t> m_reloadedFor; // devices that already made the table be read again
};
