// Whole runs of the program's OrganizeFolders, moving, over pending folders into a destination,
// with a window that only holds texts; and how many of the report's lines say a folder moved.
#pragma once

#include <QString>

#include <string>
#include <vector>

// Runs OrganizeFolders once; returns its report (or its one message).
QString organize(const std::vector<std::string>& paths, const std::string& destination);
// The report lines that say the folder moved ("...済" or "... Rename後移動").
std::size_t movedLines(const QString& report);
