// Loading and saving the two settings, the size text and the mode text, in "kumoneri.ini" in the
// current working directory: line 1 "Size=<size text>", line 2 "Mode=<mode text>", UTF-8 without
// a byte-order mark, each line ended by CR LF. A value stays on its line whatever it holds: a
// line feed is written "\n", a carriage return "\r", and a backslash before "n", "r", a
// backslash or a line break "\\"; every other character, other backslashes included, as it is.
#pragma once

#include "FileSystemService.h"
#include "SettingsBoxes.h"

#include <QString>

inline const QString settingsFileName = QStringLiteral("kumoneri.ini");

// Fills the two boxes from the file, or writes the default file ("Size=1M", "Mode=移動") when
// there is none. Line 1 feeds the size box and line 2 the mode box, by position alone: a line's
// value is what follows its first five characters (counted as Unicode characters), and a line
// of fewer than five leaves its box as it was. A mode other than "移動" or "コピー" becomes
// "移動". Every step is guarded on its own, a failed step is skipped, nothing is ever reported,
// and an existing file is never changed.
void LoadSettings(SettingsBoxes& boxes, const FileSystemFactory& makeService);

// Writes the two texts back, exactly as the boxes hold them. The old file must be there and be
// one the user may replace; the new content goes to a temporary file beside it that replaces the
// old one only once all of it is on the disk. The first failure is shown once in the warning
// box, "設定ファイルの書き込みに失敗" for permission denied, else the path and the system's
// reason, and the old file stays as it was.
void SaveSettings(SettingsBoxes& boxes, const FileSystemFactory& makeService);
