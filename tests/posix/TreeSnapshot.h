// What a folder tree holds, read by byte names through descriptors so that names that are not
// UTF-8 and paths beyond PATH_MAX are seen too: every entry's type, mode, owner, size, times,
// content digest, link target and which names share one file. Two snapshots compare equal when
// one tree is a faithful copy of the other; a snapshot taken before and after an operation shows
// whether the operation left the tree alone.
#pragma once

#include "FileSystemService.h"

#include <QByteArray>
#include <QString>

#include <sys/types.h>
#include <vector>

struct SnapshotEntry
{
    QByteArray path; // below the top, "." for the top itself
    char type = '?'; // f d l p s c b
    mode_t mode = 0; // permission bits (links: 0)
    uid_t uid = 0;
    gid_t gid = 0;
    qint64 size = 0;
    qint64 mtimeSeconds = 0;
    long mtimeNanoseconds = 0;
    dev_t deviceNumber = 0;    // for device nodes
    QByteArray linkTarget;     // for links
    QByteArray digest;         // of a file's bytes
    QByteArray hardLinkWith;   // the first name (in walk order) of the same non-folder entry
    qint64 allocatedBytes = 0; // st_blocks * 512; not compared

    bool sameAs(const SnapshotEntry& other) const;
    QString describe() const;
};

class TreeSnapshot
{
public:
    static TreeSnapshot take(const QByteArray& top);

    bool ok() const { return m_error.isEmpty(); }
    const QString& error() const { return m_error; }
    const std::vector<SnapshotEntry>& entries() const { return m_entries; }
    const SnapshotEntry* find(const QByteArray& path) const;

    // An empty text when both hold the same entries; else the first difference in words. The
    // modification time of the entry timeIgnoredAt, if given, may differ.
    QString differenceFrom(const TreeSnapshot& other, const QByteArray& timeIgnoredAt = {}) const;
    // The same entries, with no names sharing a file: for comparing a copy whose medium kept
    // the names of one file as separate files.
    TreeSnapshot withoutHardLinks() const;
    // The snapshot's own count of what the tree holds, in the terms of TreeStats.
    TreeStats stats() const;

private:
    std::vector<SnapshotEntry> m_entries;
    QString m_error;
};
