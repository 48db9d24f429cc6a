// Loading and saving the two settings, the size text and the mode text, in "kumoneri.ini" in the
// current working directory: line 1 "Size=<size text>", line 2 "Mode=<mode text>".
#pragma once

#include "FileSystemService.h"
#include "SettingsBoxes.h"

#include <QString>

inline const QString settingsFileName = QStringLiteral("kumoneri.ini");

// Fills the two boxes from the file, or writes the default file when there is none. Every step
// is guarded on its own and nothing is ever reported.
void LoadSettings(SettingsBoxes& boxes, const FileSystemFactory& makeService);

// Writes the two texts back, exactly as the boxes hold them. A failure is shown once in the
// warning box and the old file stays as it was.
void SaveSettings(SettingsBoxes& boxes, const FileSystemFactory& makeService);
