// Paths of test trees as the system takes them, and whether anything stands at one.
#pragma once

#include <QByteArray>
#include <QString>

// The path's bytes, as the system reads them (QFile's encoding).
QByteArray bytesOf(const QString& path);

// True when the path names an entry of any kind; a link is not followed, so a dangling one
// counts.
bool entryExists(const QByteArray& path);
bool entryExists(const QString& path);
