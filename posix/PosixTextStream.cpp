// Text streams over plain file descriptors. Writing is unbuffered and every write() is checked,
// so a full disk is reported by the WriteLine or Close that met it, never lost in a buffer.
#include "PosixTextStream.h"

#include "BytePaths.h"
#include "PathBytes.h"
#include "PosixDir.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The longest line a reader hands out, in bytes without its line end. No settings line comes
// near it; a longer one fails its read without being held in memory.
constexpr qsizetype longestLine = 64 * 1024;

// Writes all bytes, going on after partial writes and interruptions. Returns 0 or the errno.
int writeAll(int fd, const QByteArray& bytes)
{
    const char* data = bytes.constData();
    std::size_t left = std::size_t(bytes.size());
    while (left > 0) {
        const ssize_t written = ::write(fd, data, left);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (written == 0)
            return EIO;
        data += written;
        left -= std::size_t(written);
    }
    return 0;
}

QByteArray lineBytes(const QString& text)
{
    return text.toUtf8() + QByteArrayLiteral("\r\n");
}

// close() has given the descriptor back even when it reports a failure; EINTR is not a failure
// of the data on Linux.
int closeChecked(UniqueFd& fd)
{
    if (::close(fd.release()) != 0 && errno != EINTR)
        return errno;
    return 0;
}

class TextReader : public TextStream
{
public:
    TextReader(UniqueFd fd, QString path) : m_fd(std::move(fd)), m_path(std::move(path)) {}

    QString ReadLine() override
    {
        if (!m_fd.valid())
            throwFor(EBADF, m_path);
        if (m_atStart) {
            while (m_buffer.size() < 3 && !m_atEnd)
                fill();
            if (m_buffer.startsWith("\xEF\xBB\xBF"))
                m_pos = 3;
            m_atStart = false;
        }
        if (m_skippingLongLine)
            skipRestOfLine();
        qsizetype searchFrom = m_pos;
        for (;;) {
            const qsizetype lf = m_buffer.indexOf('\n', searchFrom);
            if (lf >= 0)
                return takeLine(lf, lf + 1);
            if (m_atEnd) {
                if (m_pos >= m_buffer.size())
                    throw FsError(FsError::PastEndOfFile, 0,
                                  QStringLiteral("Input past end of file"), m_path);
                return takeLine(m_buffer.size(), m_buffer.size());
            }
            // No line end yet, and more bytes than a line may hold, even with a CR to come: the
            // rest of this line is passed over by the next read.
            if (m_buffer.size() - m_pos > longestLine + 1) {
                m_pos = m_buffer.size();
                m_skippingLongLine = true;
                throwFor(EOVERFLOW, m_path);
            }
            searchFrom = m_buffer.size() - m_pos;
            fill();
        }
    }

    void WriteLine(const QString&) override { throwFor(EBADF, m_path); }

    void Close() override { m_fd.reset(); }

private:
    // Appends the next chunk of the file, first dropping the lines already read.
    void fill()
    {
        m_buffer.remove(0, m_pos);
        m_pos = 0;
        const qsizetype old = m_buffer.size();
        constexpr qsizetype chunk = 64 * 1024;
        m_buffer.resize(old + chunk);
        for (;;) {
            const ssize_t got = ::read(m_fd.get(), m_buffer.data() + old, std::size_t(chunk));
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0) {
                const int e = errno;
                m_buffer.resize(old);
                throwFor(e, m_path);
            }
            m_buffer.resize(old + got);
            m_atEnd = got == 0;
            return;
        }
    }

    // The line from m_pos to end, without one CR before its end; reading goes on at next. A
    // line longer than longestLine fails.
    QString takeLine(qsizetype end, qsizetype next)
    {
        const qsizetype begin = m_pos;
        m_pos = next;
        if (end > begin && m_buffer.at(end - 1) == '\r')
            --end;
        if (end - begin > longestLine)
            throwFor(EOVERFLOW, m_path);
        return QString::fromUtf8(m_buffer.constData() + begin, end - begin);
    }

    // Passes over the bytes up to and including the next line end, a chunk at a time.
    void skipRestOfLine()
    {
        for (;;) {
            const qsizetype lf = m_buffer.indexOf('\n', m_pos);
            if (lf >= 0) {
                m_pos = lf + 1;
                break;
            }
            m_pos = m_buffer.size();
            if (m_atEnd)
                break;
            fill();
        }
        m_skippingLongLine = false;
    }

    UniqueFd m_fd;
    QString m_path;
    QByteArray m_buffer;
    qsizetype m_pos = 0;
    bool m_atStart = true;
    bool m_atEnd = false;
    // A line too long to hand out was cut short; its rest is still to be passed over.
    bool m_skippingLongLine = false;
};

class TextWriter : public TextStream
{
public:
    TextWriter(UniqueFd fd, QString path) : m_fd(std::move(fd)), m_path(std::move(path)) {}

    QString ReadLine() override { throwFor(EBADF, m_path); }

    void WriteLine(const QString& text) override
    {
        if (!m_fd.valid())
            throwFor(EBADF, m_path);
        if (const int e = writeAll(m_fd.get(), lineBytes(text)))
            throwFor(e, m_path);
    }

    void Close() override
    {
        if (!m_fd.valid())
            return;
        if (const int e = closeChecked(m_fd))
            throwFor(e, m_path);
    }

private:
    UniqueFd m_fd;
    QString m_path;
};

// The permission bits a newly created file gets from the process's umask, read without
// changing it (umask() itself would, for a moment, for every thread).
mode_t newFileMode()
{
    mode_t mask = 022;
    if (FILE* status = std::fopen("/proc/self/status", "re")) {
        char line[256];
        constexpr std::string_view key = "Umask:";
        while (std::fgets(line, sizeof line, status)) {
            const std::string_view text(line);
            if (!text.starts_with(key))
                continue;
            const std::size_t digits = text.find_first_not_of(" \t", key.size());
            unsigned value = 0;
            if (digits != std::string_view::npos &&
                std::from_chars(text.data() + digits, text.data() + text.size(), value, 8).ec ==
                    std::errc())
                mask = mode_t(value);
            break;
        }
        std::fclose(status);
    }
    return 0666 & ~mask;
}

// The file a replacement of path replaces: path itself, or, when path is a symbolic link, the
// regular file it leads to, which is then replaced in its own folder while the link stays a
// link. Whatever stands there must be a regular file that the user may change in a folder the
// user may change; a link to anything else, a dangling link, or a file the user may not
// replace fails here, before anything is created. A path where nothing stands is created.
QByteArray replaceableTarget(const QString& path)
{
    QByteArray target = PathBytes::encode(path);
    struct stat st;
    if (::lstat(target.constData(), &st) != 0)
        return target;
    if (S_ISLNK(st.st_mode)) {
        char* resolved = ::realpath(target.constData(), nullptr);
        if (!resolved)
            throwFor(errno, path);
        target = QByteArray(resolved);
        std::free(resolved);
        if (::lstat(target.constData(), &st) != 0)
            throwFor(errno, path);
    }
    if (!S_ISREG(st.st_mode))
        throwFor(S_ISDIR(st.st_mode) ? EISDIR : EINVAL, path);
    // The checks a delete of that file would make: its mode bits, or the immutable attribute,
    // which stops root too, and its folder.
    if (::access(target.constData(), W_OK) != 0)
        throwFor(errno, path);
    const qsizetype cut = target.lastIndexOf('/');
    const QByteArray folder = cut < 0 ? QByteArrayLiteral(".") : target.left(cut + 1);
    if (::access(folder.constData(), W_OK | X_OK) != 0)
        throwFor(errno, path);
    return target;
}

class ReplacementWriter : public TextStream
{
public:
    explicit ReplacementWriter(const QString& path) : m_path(path)
    {
        m_target = replaceableTarget(path);
        const ParentAndName split = splitPath(m_target);
        m_temporary = joinBytes(split.parent, '.' + split.name + QByteArrayLiteral(".XXXXXX"));

        const int fd = ::mkostemp(m_temporary.data(), O_CLOEXEC);
        if (fd < 0)
            throwFor(errno, m_path);
        m_fd = UniqueFd(fd);

        mode_t mode = newFileMode();
        struct stat st;
        const bool replacing = ::stat(m_target.constData(), &st) == 0;
        if (replacing) {
            mode = st.st_mode & 07777;
            // Run by root on a user's file, the file stays the user's.
            if (::geteuid() == 0 && ::fchown(fd, st.st_uid, st.st_gid) != 0) {
                // Best effort: the file then belongs to root, its content is still right.
            }
        }
        if (::fchmod(fd, mode) != 0)
            failWith(errno);
    }

    ~ReplacementWriter() override
    {
        if (!m_done)
            discard();
    }

    QString ReadLine() override { throwFor(EBADF, m_path); }

    void WriteLine(const QString& text) override
    {
        if (m_done)
            throwFor(EBADF, m_path);
        if (const int e = writeAll(m_fd.get(), lineBytes(text)))
            failWith(e);
    }

    void Close() override
    {
        if (m_done)
            return;
        if (::fsync(m_fd.get()) != 0)
            failWith(errno);
        if (const int e = closeChecked(m_fd))
            failWith(e);
        if (::rename(m_temporary.constData(), m_target.constData()) != 0)
            failWith(errno);
        m_done = true;
        syncFolder();
    }

private:
    [[noreturn]] void failWith(int sysErrno)
    {
        discard();
        throwFor(sysErrno, m_path);
    }

    void discard()
    {
        m_fd.reset();
        ::unlink(m_temporary.constData());
        m_done = true;
    }

    // Makes the rename itself durable; a failure here no longer puts the content at risk.
    void syncFolder() const
    {
        const QByteArray folder = splitPath(m_target).parent;
        const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) {
            (void)::fsync(fd);
            ::close(fd);
        }
    }

    QString m_path;
    QByteArray m_target;
    QByteArray m_temporary;
    UniqueFd m_fd;
    bool m_done = false;
};

// Opens a file that must be a regular one. Anything else standing at the name is refused
// before it is opened (opening a device can act on it, a tape rewinds), and the open itself does
// not wait, in case a FIFO took the name meanwhile: it would block the open (and the whole
// window) until another program answers. With O_CREAT a missing file is created, but never the
// missing target of a dangling symbolic link.
UniqueFd openRegularFile(const QString& path, int flags)
{
    const QByteArray bytes = PathBytes::encode(path);
    struct stat st;
    if (::stat(bytes.constData(), &st) == 0) {
        if (!S_ISREG(st.st_mode))
            throwFor(S_ISDIR(st.st_mode) ? EISDIR : EINVAL, path);
    } else if (errno != ENOENT || !(flags & O_CREAT)) {
        throwFor(errno, path);
    } else if (::lstat(bytes.constData(), &st) == 0) {
        throwFor(ENOENT, path);
    }
    UniqueFd fd(::open(bytes.constData(), flags | O_NONBLOCK | O_CLOEXEC, 0666));
    if (!fd.valid())
        throwFor(errno, path);
    if (::fstat(fd.get(), &st) != 0)
        throwFor(errno, path);
    if (!S_ISREG(st.st_mode))
        throwFor(S_ISDIR(st.st_mode) ? EISDIR : EINVAL, path);
    const int status = ::fcntl(fd.get(), F_GETFL);
    if (status < 0 || ::fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK) != 0)
        throwFor(errno, path);
    return fd;
}

} // namespace

std::unique_ptr<TextStream> openTextReader(const QString& path)
{
    return std::make_unique<TextReader>(openRegularFile(path, O_RDONLY), path);
}

std::unique_ptr<TextStream> createTextWriter(const QString& path)
{
    return std::make_unique<TextWriter>(openRegularFile(path, O_WRONLY | O_CREAT | O_TRUNC), path);
}

std::unique_ptr<TextStream> createReplacementTextWriter(const QString& path)
{
    return std::make_unique<ReplacementWriter>(path);
}
