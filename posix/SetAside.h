// Removing exactly the entry that was judged, never whatever holds its name by the time of the
// unlink. Checking a name and then unlinking it leaves a gap in which an editor's save (a new
// version renamed over the document) is deleted unseen. Instead the entry is renamed, in one
// step that never replaces anything, to a hidden name of ours in its own folder; what was renamed
// is judged there and then removed, or given its name back. A save that lands meanwhile lands on
// the free name, beside what we hold, and is never touched.
//
// One SetAside per walk worker: the workers may work in one folder at once, each with its own
// hidden name (".kumoneri-removing-<random>-<worker>").
#pragma once

#include <QByteArray>

namespace posix {

class SetAside
{
public:
    explicit SetAside(int worker);

    // Renames `name` in dirFd to the hidden name. Returns 0 when it did, ENOENT when no such
    // name is there any more (someone removed or renamed it: nothing was set aside), or the
    // system's refusal.
    int take(int dirFd, const QByteArray& name);
    // The hidden name of what take() set aside.
    const QByteArray& hiddenName() const { return m_name; }

    // Gives what was set aside its name back, never replacing anything. Returns 0, or the
    // system's refusal. When the name was taken meanwhile (a newer save) the entry keeps the
    // hidden name, which keptAs then holds (empty otherwise), and the next take() uses another.
    int giveBack(int dirFd, const QByteArray& name, QByteArray& keptAs);

private:
    void chooseName();
    // The rename of take() where the filesystem cannot rename without replacing (FUSE
    // filesystems of sticks and shares): only an entry of our random hidden name could be lost.
    int renameToFreeName(int dirFd, const QByteArray& from, const QByteArray& to) const;
    // giveBack() there: a link (which never replaces) for a file, a claimed empty folder that the
    // rename may replace for a folder; a last check of the name where neither can be made.
    int renameBackWithoutReplacing(int dirFd, const QByteArray& name) const;

    QByteArray m_stem;
    QByteArray m_name;
    bool m_noReplace = true; // false once the filesystem refused RENAME_NOREPLACE
};

} // namespace posix
