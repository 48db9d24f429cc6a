// A folder that the file system service holds open: found once by its path, and from then on
// reached through the open folder only, so that a folder on its path swapped meanwhile (for a
// symbolic link, say) cannot make a later step work on another folder. What it holds is the
// service's own business; the run only hands it back to the service that made it.
#pragma once

#include <QString>

class FolderAnchor
{
public:
    virtual ~FolderAnchor() = default;
    // The path it was opened by, for messages.
    virtual const QString& path() const = 0;
};
