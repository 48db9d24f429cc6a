// Which mount point holds a path, from /proc/self/mountinfo read once and kept: a run asks for
// the mount point of every entry and of the destination, and reading the table for each answer
// cost more than the entry's rename.
#pragma once

#include <QByteArray>
#include <QString>

#include <sys/types.h>

#include <set>
#include <vector>

class MountTable
{
public:
    // The mount point under which path lies, links resolved: equal texts for two paths mean one
    // mount of one filesystem (a bind mount is a mount point of its own). The kept table is
    // checked against the device of the path each time, and read again once when the two
    // disagree, so a mount made since is seen. A bind mount made since shows the device it was
    // made from, so it is seen only once the table is read again; until then a rename into it
    // fails as cross-device, and the caller copies. Throws FsError for a path that cannot be
    // resolved.
    QString mountPointOf(const QString& path);

private:
    void load();
    // The longest mount point that is path or a folder above it; the later mount wins a tie,
    // as it hides the earlier one.
    QByteArray longestMountAbove(const QByteArray& canonicalPath) const;

    bool m_loaded = false;
    std::vector<QByteArray> m_mountPoints; // in the order of mountinfo
    std::set<dev_t> m_reloadedFor;         // devices that already made the table be read again
};
