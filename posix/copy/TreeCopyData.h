// Copying the bytes of one regular file into a new one, holes kept: the data part of a tree copy.
// It knows nothing of folders, names or metadata; the caller opens both files and sets the rest.
#pragma once

#include "FsErrorPlace.h"

#include <cstdint>
#include <functional>

#include <sys/stat.h>

namespace posix {

// The ways bytes can move between two descriptors, fastest first. Each later way works where an
// earlier one is refused: copy_file_range fails across some filesystem pairs (EXDEV) or on
// filesystems without support, sendfile on some special files; pread/pwrite always works.
enum class ByteCopyMethod { CopyFileRange, SendFile, ReadWrite };

// Where the file being copied lies, in the source and in the copy: the places of the errors that
// name it, made only when an error needs one.
class CopyEntryPlaces
{
public:
    virtual FsErrorPlacePtr source() const = 0;
    virtual FsErrorPlacePtr destination() const = 0;

protected:
    ~CopyEntryPlaces() = default;
};

// Told of each stretch of bytes written, on the copying thread, as the copy goes.
using BytesWritten = std::function<void(std::uint64_t bytes)>;

// The piece a file is copied in: between two pieces the copy reports its bytes, looks at the
// stop request, and paces the writes to another filesystem.
inline constexpr std::uint64_t copyPieceBytes = std::uint64_t(4) << 20;

// Copies the sourceStat.st_size bytes of the regular file `in` into the new, empty file `out`.
// A source with holes (fewer blocks than its size needs) is copied extent by extent with
// SEEK_DATA/SEEK_HOLE, so the holes stay holes. `method` is the way to try first; when that way
// is refused it is lowered for this and later calls (the caller keeps it per source filesystem).
// Throws FsError at the source, on its side, for a failed read or a file that ended early (it
// shrank while being copied: ENODATA), at the destination, on its side, for a failed write
// (ENOSPC and the like). An error of copy_file_range or sendfile, which could be either side's, is
// told apart by copying that stretch again with pread and pwrite.
//
// The file goes in pieces of copyPieceBytes; after each, `written` is told its bytes and the
// thread's stop request is looked at (RunStopped). Onto another filesystem than the source's the
// writes are paced: each piece's write-out to the device is started at once and the piece before
// is waited for, so that no more than two pieces of the file wait in memory. A slow stick then
// takes the bytes as they are copied, the bytes reported are bytes on the device, and the sync
// at the end has little left to do.
void copyFileBytes(int in, int out, const struct stat& sourceStat, ByteCopyMethod& method,
                   const CopyEntryPlaces& places, const BytesWritten& written = {});

} // namespace posix
