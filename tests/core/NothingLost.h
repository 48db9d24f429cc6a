// The rule a move must keep whatever fails on its way, checked after one run: nothing of the
// source is lost, and the run's line says only what is true.
#pragma once

#include "TestPaths.h"
#include "TreeSnapshot.h"

#include <QDir>
#include <QString>
#include <QStringList>

namespace NothingLost {

using namespace Qt::Literals::StringLiterals;

inline bool sameContent(const SnapshotEntry& a, const SnapshotEntry& b)
{
    return a.type == b.type && a.size == b.size && a.digest == b.digest &&
           a.linkTarget == b.linkTarget;
}

// The published copy in dst: the one name there that is not hidden, or empty.
inline QString publishedIn(const QString& dst)
{
    const QStringList names = QDir(dst).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    return names.size() == 1 ? dst + u'/' + names.first() : QString();
}

// The paths a line says stay in the source: each text after "に残っている: " up to its reason.
inline QStringList pathsSaidToStay(const QString& line)
{
    QStringList paths;
    const QString marker = u"に残っている: "_s;
    for (qsizetype at = line.indexOf(marker); at >= 0; at = line.indexOf(marker, at + 1)) {
        const qsizetype from = at + marker.size();
        qsizetype end = line.indexOf(u": "_s, from);
        const qsizetype close = line.indexOf(u')', from);
        if (end < 0 || (close >= 0 && close < end))
            end = close;
        paths << line.mid(from, end < 0 ? -1 : end - from);
    }
    return paths;
}

// Checks the rule after one run of the album at src into dst: every non-folder entry of
// `before` is either in the source as it was or in the published copy as it was; the line is
// one line, and true: a finished move left nothing, a failed write or a refused move left the
// source whole and published nothing, and each path it says stays is there. Empty when all
// holds, else what did not.
inline QString brokenRule(const TreeSnapshot& before, const QString& src, const QString& dst,
                          const QString& report)
{
    const TreeSnapshot source = TreeSnapshot::take(bytesOf(src));
    const QString published = publishedIn(dst);
    const TreeSnapshot copy =
        published.isEmpty() ? TreeSnapshot() : TreeSnapshot::take(bytesOf(published));
    for (const SnapshotEntry& e : before.entries()) {
        if (e.type == 'd')
            continue;
        const SnapshotEntry* stayed = source.ok() ? source.find(e.path) : nullptr;
        const SnapshotEntry* copied = copy.ok() ? copy.find(e.path) : nullptr;
        if (!(stayed && sameContent(*stayed, e)) && !(copied && sameContent(*copied, e)))
            return u"lost: "_s + QString::fromUtf8(e.path);
    }
    // A failed write ends the run, and so does a failed check of the destination before any
    // entry (its text replaces the report): neither has a line end, and neither leaves the
    // entry moved.
    const bool runEnded = !report.contains(u"\r\n"_s);
    if (!runEnded && (report.count(u"\r\n"_s) != 1 || !report.endsWith(u"\r\n"_s)))
        return u"not one line"_s;
    const QString line = runEnded ? report : report.chopped(2);
    const bool whole = before.differenceFrom(source).isEmpty();
    if (line.contains(u"移動済"_s) && entryExists(src))
        return u"said moved, the source is still there"_s;
    // Names of one file that arrived as separate files are whole when the line says so.
    const bool linksSaidSplit = line.contains(u"保てない: "_s) && line.contains(u"ハードリンク"_s);
    const QString copyDifference =
        linksSaidSplit ? before.withoutHardLinks().differenceFrom(copy.withoutHardLinks())
                       : before.differenceFrom(copy);
    if (line.contains(u"移動済"_s) && (published.isEmpty() || !copyDifference.isEmpty()))
        return u"said moved, the copy is not whole: "_s + copyDifference;
    if (runEnded || line.startsWith(src + u" ("_s)) {
        if (!whole)
            return u"said not done, the source is not whole: "_s + before.differenceFrom(source);
        // A copy whole under its name beside the whole source (a failed sync of the
        // destination folder after the rename) loses nothing.
        if (!published.isEmpty() && !before.differenceFrom(copy).isEmpty())
            return u"said not done, a part of a copy was published"_s;
    }
    if (line.contains(u"コピー済"_s) && published.isEmpty())
        return u"said copied, no copy"_s;
    for (const QString& path : pathsSaidToStay(line))
        if (!entryExists(path))
            return u"said to stay, gone: "_s + path;
    // A hidden copy left behind is named by the line.
    for (const QString& name :
         QDir(dst).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
        if (name.startsWith(u'.') && !line.contains(name))
            return u"hidden copy left unnamed: "_s + name;
    return {};
}

} // namespace NothingLost
