// The one door of the file system service that a staged copy answers itself.
#include "FileSystemService.h"

#include "StagedCopy.h"

SourceLeftovers FileSystemService::RemoveCopiedSource(const FolderAnchor& source, StagedCopy& copy)
{
    return copy.removeSource(source);
}
