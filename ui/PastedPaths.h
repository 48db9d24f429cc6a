// The local paths that the clipboard offers to a paste, as a file manager's Copy leaves them: a
// text/uri-list, GNOME's x-special/gnome-copied-files ("copy" or "cut", then one URI a line), or
// plain text whose every line is an absolute path or a file:// URI. Anything else offers none.
// The paths come out as a drop of the same items would deliver them.
#pragma once

#include <QStringList>

class QMimeData;

namespace PastedPaths {

QStringList fromClipboardData(const QMimeData* data);

// When the clipboard offers plain text and no paths: its first non-empty line that is neither an
// absolute path nor a file:// URI (a relative path, say), to be told as no folder. Else empty.
QString firstLineThatIsNoPath(const QMimeData* data);

} // namespace PastedPaths
