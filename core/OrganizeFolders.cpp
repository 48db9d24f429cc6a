// Placeholder.
#include "OrganizeFolders.h"
void OrganizeFolders(RunWindow&, const Module1&, const FileSystemFactory&, const TimeOfDaySource&) {}
