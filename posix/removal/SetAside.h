// Removing exactly the entry that was judged, never whatever holds its name by the time of the
// unlink. Checking a name and then unlinking it leaves a gap in which an editor's save (a new
// version renamed over the document) is deleted unseen. Instead the entry is renamed, in one
// step that never replaces anything, to a hidden name of ours in its own folder; what was renamed
// is judged there and then removed, or given its name back. A save that lands meanwhile lands on
// the free name, beside what we hold, and is never touched.
//
// The hidden name says what the entry was called and that we gave it:
// ".kumoneri-removing-<random><code>-<name>", the code a check of the rest, so that a run that
// finds one left by a crash can give the entry its name back, and no entry named so by hand or
// by chance is taken for one. A name too long to carry the entry's name (over 255 bytes) is
// ".kumoneri-removing-<random><code>" alone: such an entry is still told apart, and stays.
//
// One SetAside per walk worker: the workers may work in one folder at once, each with its own
// hidden names.
#pragma once

#include <QByteArray>

namespace posix {

class SetAside
{
public:
    SetAside() = default;

    // Whether `name` is a hidden name that a SetAside gave, by its code.
    static bool isHiddenName(const QByteArray& name);
    // The name of what was set aside under the hidden name `hidden`; empty when it is none of
    // ours or does not carry one.
    static QByteArray originalName(const QByteArray& hidden);
    // The start every hidden name has.
    static const QByteArray& stem();

    // What take() did.
    struct TakeResult
    {
        enum Kind {
            Taken,   // the entry is under hiddenName() now
            Gone,    // no such name is there any more (someone removed or renamed it)
            Refused, // the system refused the rename
        };
        Kind kind;
        int error = 0; // the system's errno unless Taken (ENOENT when Gone)
    };
    // What giveBack() did.
    struct GiveBackResult
    {
        enum Kind {
            GivenBack,  // the entry has its name again
            KeptHidden, // the name was taken meanwhile (a newer save): it keeps the hidden name
            Refused,    // the system refused the rename; it keeps the hidden name
        };
        Kind kind;
        QByteArray where; // the name the entry is under now
        int error = 0;    // Refused: the system's errno
    };

    // Renames `name` in dirFd to a new hidden name, never replacing anything.
    TakeResult take(int dirFd, const QByteArray& name);
    // Takes on an entry that an earlier removal set aside as `hidden`, for giveBack().
    void adopt(const QByteArray& hidden) { m_name = hidden; }
    // The hidden name of what take() set aside.
    const QByteArray& hiddenName() const { return m_name; }

    // Gives what was set aside its name back, never replacing anything. When the name was taken
    // the next take() uses another hidden name anyway.
    GiveBackResult giveBack(int dirFd, const QByteArray& name);

private:
    // A new hidden name for an entry called `name`.
    void chooseName(const QByteArray& name);
    // The rename of take() where the filesystem cannot rename without replacing (FUSE
    // filesystems of sticks and shares): only an entry of our random hidden name could be lost.
    // These two return 0 or the errno of what failed.
    int renameToFreeName(int dirFd, const QByteArray& from, const QByteArray& to) const;
    // giveBack() there: a link (which never replaces) for a file, a claimed empty folder that the
    // rename may replace for a folder; a last check of the name where neither can be made.
    int renameBackWithoutReplacing(int dirFd, const QByteArray& name) const;

    QByteArray m_name;
    bool m_noReplace = true; // false once the filesystem refused RENAME_NOREPLACE
};

} // namespace posix
