// The organizing run: for every pending source, in drop order, decides whether it is moved or
// copied into the destination and under which free name (name, name_000, name_001, ...), or why
// not, does it, and writes one report line for it into the source box.
#pragma once

#include "FileSystemService.h"
#include "Module1.h"
#include "RunWindow.h"
#include "TimeOfDayText.h"

void OrganizeFolders(RunWindow& window, const Module1& pending,
                     const FileSystemFactory& makeService,
                     const TimeOfDaySource& now = currentTimeOfDay);
