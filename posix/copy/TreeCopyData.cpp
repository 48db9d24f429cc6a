// Copies file bytes with copy_file_range, sendfile or a page-aligned pread/pwrite buffer, piece
// by piece, pacing the writes to another filesystem with sync_file_range.
#include "copy/TreeCopyData.h"

#include "sys/StopRequest.h"
#include "sys/SystemErrors.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <sys/sendfile.h>
#include <unistd.h>

namespace posix {

namespace {

// The pread/pwrite buffer: large enough that calls are few, page-aligned because an unaligned
// buffer makes the copy run at about 1.5 times the time of cp.
constexpr size_t bufferSize = size_t(256) * 1024;

struct FreeDeleter
{
    void operator()(char* p) const { std::free(p); }
};

char* copyBuffer()
{
    thread_local std::unique_ptr<char, FreeDeleter> buffer;
    if (!buffer) {
        const long page = ::sysconf(_SC_PAGESIZE);
        void* p = nullptr;
        if (::posix_memalign(&p, size_t(page > 0 ? page : 4096), bufferSize) != 0)
            throw std::bad_alloc();
        buffer.reset(static_cast<char*>(p));
    }
    return buffer.get();
}

// Errors that say the destination could not take the bytes, as opposed to a failed read.
bool isWriteSideError(int e)
{
    return e == ENOSPC || e == EDQUOT || e == EFBIG || e == EROFS;
}

using Side = FsError::Side;

[[noreturn]] void throwAtSource(int e, const CopyEntryPlaces& places)
{
    throwAt(e, places.source(), Side::Source);
}

[[noreturn]] void throwAtDestination(int e, const CopyEntryPlaces& places)
{
    throwAt(e, places.destination(), Side::Destination);
}

// Copies [offset, offset + length) of `in` to the same offsets of `out`.
class RangeCopier
{
public:
    RangeCopier(int in, int out, ByteCopyMethod& method, const CopyEntryPlaces& places,
                const BytesWritten& written, bool paced)
        : m_in(in), m_out(out), m_method(method), m_places(places), m_written(written),
          m_paced(paced)
    {
    }

    void copy(off_t offset, off_t length)
    {
        off_t inOffset = offset;
        off_t outOffset = offset;
        off_t left = length;
        while (left > 0) {
            const off_t chunk = std::min(left, off_t(copyPieceBytes));
            ssize_t done = -1;
            switch (m_method) {
            case ByteCopyMethod::CopyFileRange:
                done = ::copy_file_range(m_in, &inOffset, m_out, &outOffset, size_t(chunk), 0);
                if (done < 0) {
                    const int e = errno;
                    if (e == EINTR)
                        continue;
                    if (e == EXDEV || e == EINVAL || e == ENOSYS || e == EOPNOTSUPP) {
                        m_method = ByteCopyMethod::SendFile;
                        continue;
                    }
                    done = retriedByReadWrite(e, inOffset, outOffset, chunk);
                    inOffset += done;
                    outOffset += done;
                }
                break;
            case ByteCopyMethod::SendFile:
                // sendfile writes at the output's file position, not at an offset of its own.
                if (m_outPosition != outOffset) {
                    if (::lseek(m_out, outOffset, SEEK_SET) < 0)
                        throwAtDestination(errno, m_places);
                    m_outPosition = outOffset;
                }
                done = ::sendfile(m_out, m_in, &inOffset, size_t(chunk));
                if (done < 0) {
                    const int e = errno;
                    if (e == EINTR)
                        continue;
                    if (e == EINVAL || e == ENOSYS || e == EOPNOTSUPP) {
                        m_method = ByteCopyMethod::ReadWrite;
                        continue;
                    }
                    // pwrite leaves the file position where it was; the next sendfile seeks.
                    done = retriedByReadWrite(e, inOffset, outOffset, chunk);
                    inOffset += done;
                    outOffset += done;
                    break;
                }
                outOffset += done;
                m_outPosition = outOffset;
                break;
            case ByteCopyMethod::ReadWrite:
                done = readWrite(inOffset, outOffset, chunk);
                inOffset += done;
                outOffset += done;
                break;
            }
            // The file ends before the size it had when it was opened: it shrank under us.
            if (done == 0)
                throwAtSource(ENODATA, m_places);
            left -= done;
            transferred(outOffset, done);
        }
    }

private:
    // After each transfer, which ends at `end` of the copy.
    void transferred(off_t end, ssize_t bytes)
    {
        if (m_written)
            m_written(std::uint64_t(bytes));
        StopRequest::throwIfRequested();
        if (m_paced)
            pace(end);
    }

    // Once a piece has been written since the last pace: starts its write-out and waits until
    // the piece before it is on the device.
    void pace(off_t end)
    {
        if (end - m_pieceStart < off_t(copyPieceBytes))
            return;
        if (!syncRange(m_pieceStart, end, SYNC_FILE_RANGE_WRITE))
            return;
        if (m_previousEnd > m_previousStart &&
            !syncRange(m_previousStart, m_previousEnd,
                       SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE |
                           SYNC_FILE_RANGE_WAIT_AFTER))
            return;
        m_previousStart = m_pieceStart;
        m_previousEnd = end;
        m_pieceStart = end;
    }

    // False when this file cannot be paced (the filesystem refuses), which only makes the final
    // sync longer; a write-back that failed is the destination's failure.
    bool syncRange(off_t from, off_t to, unsigned int flags)
    {
        int rc;
        do {
            rc = ::sync_file_range(m_out, from, to - from, flags);
        } while (rc < 0 && errno == EINTR);
        if (rc == 0)
            return true;
        if (errno == EIO || isWriteSideError(errno))
            throwAtDestination(errno, m_places);
        m_paced = false;
        return false;
    }

    // copy_file_range and sendfile answer one errno for a failed read and a failed write alike
    // (EIO, or EPERM where fusefat refuses a file over 4 GiB - 1). An error that only the
    // destination gives ends the file there; any other is met by copying the same stretch with
    // pread and pwrite, whose errors tell the side: a bad block of the source fails the pread
    // again, a destination that refuses the bytes fails the pwrite. When both work, the stretch
    // is copied and the file goes on.
    ssize_t retriedByReadWrite(int e, off_t inOffset, off_t outOffset, off_t chunk)
    {
        if (isWriteSideError(e))
            throwAtDestination(e, m_places);
        return readWrite(inOffset, outOffset, chunk);
    }

    ssize_t readWrite(off_t inOffset, off_t outOffset, off_t chunk)
    {
        char* buffer = copyBuffer();
        const size_t want = size_t(std::min<off_t>(chunk, off_t(bufferSize)));
        ssize_t got;
        do {
            got = ::pread(m_in, buffer, want, inOffset);
        } while (got < 0 && errno == EINTR);
        if (got < 0)
            throwAtSource(errno, m_places);
        ssize_t written = 0;
        while (written < got) {
            const ssize_t n =
                ::pwrite(m_out, buffer + written, size_t(got - written), outOffset + written);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                throwAtDestination(errno, m_places);
            }
            written += n;
        }
        return got;
    }

    int m_in;
    int m_out;
    ByteCopyMethod& m_method;
    const CopyEntryPlaces& m_places;
    const BytesWritten& m_written;
    bool m_paced;
    off_t m_outPosition = 0; // a new file's position starts at 0
    // The piece being written, and the one before it, whose write-out was started.
    off_t m_pieceStart = 0;
    off_t m_previousStart = 0;
    off_t m_previousEnd = 0;
};

// Pacing pays only for a file of more than a piece, written to another filesystem (whose
// device is then another one, or at least is not the one the source is read from).
bool pacedCopy(int out, const struct stat& sourceStat)
{
    if (std::uint64_t(sourceStat.st_size) <= copyPieceBytes)
        return false;
    struct stat target;
    return ::fstat(out, &target) == 0 && target.st_dev != sourceStat.st_dev;
}

} // namespace

void copyFileBytes(int in, int out, const struct stat& sourceStat, ByteCopyMethod& method,
                   const CopyEntryPlaces& places, const BytesWritten& written)
{
    const off_t size = sourceStat.st_size;
    if (size <= 0)
        return;
    RangeCopier ranges(in, out, method, places, written, pacedCopy(out, sourceStat));
    if (off_t(sourceStat.st_blocks) * 512 >= size) {
        ranges.copy(0, size);
        return;
    }

    // Holes: copy each data extent to the same offset, then set the length, which leaves
    // everything not written (the holes, a hole at the end too) unallocated.
    off_t position = 0;
    while (position < size) {
        const off_t data = ::lseek(in, position, SEEK_DATA);
        if (data < 0) {
            if (errno == ENXIO)
                break; // only a hole is left
            if (errno == EINVAL || errno == EOPNOTSUPP) {
                ranges.copy(position, size - position); // extents cannot be asked for here
                break;
            }
            throwAtSource(errno, places);
        }
        if (data >= size)
            break;
        off_t hole = ::lseek(in, data, SEEK_HOLE);
        if (hole < 0)
            throwAtSource(errno, places);
        hole = std::min(hole, size);
        ranges.copy(data, hole - data);
        position = hole;
    }
    if (::ftruncate(out, size) < 0)
        throwAtDestination(errno, places);
    // A file that shrank while its extents were copied would end in a hole that is not its own.
    struct stat now;
    if (::fstat(in, &now) < 0)
        throwAtSource(errno, places);
    if (now.st_size < size)
        throwAtSource(ENODATA, places);
}

} // namespace posix
