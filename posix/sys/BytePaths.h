// Byte paths of folder trees: the one joining and the one splitting of a path at its last name,
// byte paths as text for messages, and the way back to a folder of a tree by its names below the
// tree's open top, one component at a time, so that no path length limits it and no link is
// followed on the way. Tree walks use the latter when they have given up a folder's descriptor and
// need the folder once more.
#pragma once

#include "sys/UniqueFd.h"

#include <QByteArray>
#include <QString>

#include <sys/types.h>

namespace posix {

// The one joining rule of byte paths: "parent/name", with no separator doubled after the root
// and none before a name below an empty path (a path below a top starts with its first name).
void appendName(QByteArray& path, const QByteArray& name);
// The same, as a new path.
QByteArray joinBytes(const QByteArray& parent, const QByteArray& name);

// A byte path as text, for messages: decoded by PathBytes, so it names exactly these bytes (and
// shows U+FFFD for those that are not UTF-8 when it is put into words).
QString displayName(const QByteArray& bytePath);

// A path cut before its last component, trailing separators dropped: "a/b/" gives "a" and "b",
// "/a" gives "/" and "a", "a" gives "." and "a", "/" gives "/" and an empty name.
struct ParentAndName
{
    QByteArray parent;
    QByteArray name;
};
ParentAndName splitPath(const QByteArray& path);

// Opens the folder `relative` ("a/b/c", empty for the top itself) below topFd. flags: O_PATH or
// O_RDONLY, plus extras such as O_NOATIME; O_DIRECTORY, O_NOFOLLOW and O_CLOEXEC are added.
// Returns an invalid descriptor, with errno set, when a component cannot be opened.
UniqueFd openFolderBelow(int topFd, const QByteArray& relative, int flags);

// True when the open folder is the one with this device and inode.
bool isFolder(int fd, dev_t device, ino_t inode);
// True when `name` in the folder parentFd is, without following a link, the folder with this
// device and inode: a name looked up again still leads to what was opened.
bool nameIsFolder(int parentFd, const QByteArray& name, dev_t device, ino_t inode);

// Which way a folder was renamed without replacing.
enum class FolderRename {
    NoReplace,  // renameat2 with RENAME_NOREPLACE
    OverClaim,  // over an empty folder of our own that claimed the name
    ToFreeName, // a plain rename to a name seen free (see renameOverClaim)
};

// Renames the folder `from` in dirFd to `to` without replacing anything there: with
// RENAME_NOREPLACE, or where the filesystem has none (EINVAL, ENOSYS), by renameOverClaim.
// Returns 0 or the errno (EEXIST or ENOTEMPTY: `to` is taken); `way`, when given, is told which
// way the rename went.
int renameFolderNoReplace(int dirFd, const QByteArray& from, const QByteArray& to,
                          FolderRename* way = nullptr);
// The same for a filesystem without RENAME_NOREPLACE: claims `to` with an empty folder of our
// own, then replaces that one folder by a plain rename (and removes it again when that fails).
// Where the filesystem refuses that rename too (fusefat: EPERM), a plain rename to `to` once it
// is seen free, checked afterwards to have put the folder `from` there (device and inode): that
// last way can replace an empty folder made under `to` in between, and nothing else.
int renameOverClaim(int dirFd, const QByteArray& from, const QByteArray& to,
                    FolderRename* way = nullptr);

} // namespace posix
