// Helpers for the file system tests: the independent size oracle, links, folders named by raw
// bytes, and folders opened up for the user nobody.
#pragma once

#include "FileSystemService.h"

#include <QByteArray>
#include <QString>

namespace FsTest {

// Makes the folder and its ancestors up to / searchable by others (the temporary root is 0700).
void openUpForOthers(const QString& folder);

// What `find DIR -mindepth 1` sees: every non-folder is a file, regular files add st_size.
TreeStats findStats(const QString& folder);

// A symbolic link at `at` holding target as written; fails the running test when it cannot.
void symlinkAt(const QString& target, const QString& at);
// A second name `at` for the existing file; fails the running test when it cannot.
void hardLinkAt(const QString& existing, const QString& at);

// A folder by its byte name holding one file "f" of `size` bytes; false when it cannot be made.
bool byteFolderWithFile(const QByteArray& folder, qsizetype size);

// "code N at path: message", for failure messages.
QString describe(const FsError& e);

// An access or default ACL in the kernel's attribute form (system.posix_acl_*): the owner with
// `ownerBits` (rw-; a folder's owner needs rwx to enter it unless root), the user `user` with
// `userBits`, the owning group with `groupBits`, the mask rw-, others ---.
QByteArray aclGranting(unsigned user, unsigned userBits, unsigned groupBits,
                       unsigned ownerBits = 6);
// The extended attributes of the entry at path (not followed) that a copy keeps as an ordinary
// user does (user.*, system.posix_acl_*), as "name=value" lines sorted by name; null when the
// entry's filesystem holds no attributes at all.
QByteArray keptAttributesOf(const QByteArray& path);

} // namespace FsTest
