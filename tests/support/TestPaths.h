// Paths of test trees as the system takes them, whether anything stands at one, and the test
// program's own path.
#pragma once

#include <QByteArray>
#include <QString>

// The path's bytes, as the system reads them (QFile's encoding).
QByteArray bytesOf(const QString& path);

// True when the path names an entry of any kind; a link is not followed, so a dangling one
// counts.
bool entryExists(const QByteArray& path);
bool entryExists(const QString& path);

// This test program's file, for running it again (under strace, say): read once, the first time
// it is asked, which the mount namespace helpers do before the process leaves its namespace.
// Afterwards /proc/self/exe may name it as seen from the old namespace only: in a chroot whose
// "/" is a mount point, a path outside the chroot that nothing can start.
QString thisProgramPath();
