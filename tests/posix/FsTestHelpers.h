// Helpers for the file system tests: running a step in a forked child (as an unprivileged user,
// or in a private mount namespace), the independent size oracle, deep paths and file attributes.
#pragma once

#include "FileSystemService.h"

#include <QByteArray>
#include <QString>

#include <functional>

namespace FsTest {

// Runs body in a forked child and hands back what it returned: empty when the step passed,
// "SKIP:why" when it could not be done here, otherwise why it failed. An exception that escapes
// body, or a child that dies, counts as a failure.
QString inChild(const std::function<QString()>& body);

// In the child: drops to the user nobody and the group nogroup (when root), so that mode bits
// apply. Returns an empty text, or "SKIP:why".
QString becomeUnprivileged();
// In the child: a private mount namespace, so mounts made there vanish with the child.
QString enterPrivateMountNamespace();

// Makes the folder and its ancestors up to / searchable by others (the temporary root is 0700).
void openUpForOthers(const QString& folder);

// What `find DIR -mindepth 1` sees: every non-folder is a file, regular files add st_size.
TreeStats findStats(const QString& folder);

// Creates `levels` nested folders with names of `nameLength` bytes below parent through openat,
// so the whole path may exceed PATH_MAX, and a file of fileBytes bytes at the bottom.
void makeDeepChain(const QString& parent, int levels, int nameLength, int fileBytes);
// Removes such a chain again (nftw and rm cannot reach that deep by path).
void removeDeepChain(const QString& parent, int levels, int nameLength);

// A symbolic link at `at` holding target as written; fails the running test when it cannot.
void symlinkAt(const QString& target, const QString& at);
// A second name `at` for the existing file; fails the running test when it cannot.
void hardLinkAt(const QString& existing, const QString& at);

// chattr +i / -i; false when the attribute cannot be set here (not root, unsupported fs).
bool setImmutable(const QString& path, bool on);

// "code N at path: message", for failure messages.
QString describe(const FsError& e);

} // namespace FsTest

// Passes, skips or fails the current test after a child step.
#define FS_CHECK_CHILD(result)                                                                     \
    do {                                                                                           \
        const QString fsChildResult = (result);                                                    \
        if (fsChildResult.startsWith(QLatin1String("SKIP:")))                                      \
            QSKIP(qPrintable(fsChildResult.mid(5)));                                               \
        QVERIFY2(fsChildResult.isEmpty(), qPrintable(fsChildResult));                              \
    } while (false)
