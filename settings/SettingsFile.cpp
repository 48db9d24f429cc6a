// Placeholder until loading and saving land.
#include "SettingsFile.h"
void LoadSettings(SettingsBoxes&, const FileSystemFactory&) {}
void SaveSettings(SettingsBoxes&, const FileSystemFactory&) {}
