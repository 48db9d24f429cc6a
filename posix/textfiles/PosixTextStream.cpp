// Text streams over plain file descriptors. Writing is unbuffered and every write() is checked,
// so a full disk is reported by the WriteLine or Close that met it, never lost in a buffer.
#include "textfiles/PosixTextStream.h"

#include "PathBytes.h"
#include "sys/BytePaths.h"
#include "sys/SystemErrors.h"
#include "sys/UniqueFd.h"

#include <QRandomGenerator>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace posix {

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

bool sameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A symbolic link named like the file is followed only as the kernel's protected_symlinks rule
// follows links in sticky world-writable folders, but in every folder: when the link is the
// caller's own, or when the link and the file it leads to have one owner. Otherwise anyone who
// may write in a folder that root works in could plant a link there to a file of root's and have
// root read it (into the size box) or rewrite it.
bool mayFollow(const struct stat& link, const struct stat& file)
{
    return link.st_uid == ::geteuid() || link.st_uid == file.st_uid;
}

// What stands at a path, looked at once and held by descriptors from then on. The looks go
// through O_PATH descriptors, which neither act on a device nor wait on a FIFO.
struct FoundFile
{
    UniqueFd folder; // the folder that holds the path's last name
    QByteArray name; // that name
    // What the name leads to (invalid when nothing stands there) and its status.
    UniqueFd file;
    struct stat st
    {
    };
    // How to reach it from folder: the name itself, or the text of the link that stands there,
    // as read from the link that was judged.
    QByteArray reach;
    bool throughLink = false;
};

QByteArray linkText(int linkFd, const QString& path)
{
    QByteArray text(PATH_MAX, Qt::Uninitialized);
    const ssize_t length = ::readlinkat(linkFd, "", text.data(), std::size_t(text.size()));
    if (length < 0)
        throwFor(errno, path);
    if (length >= text.size())
        throwFor(ENAMETOOLONG, path);
    text.truncate(length);
    return text;
}

// Looks at what stands at path; a link there is followed only where mayFollow allows it
// (EACCES otherwise). Nothing at the name is no failure; a dangling link is (ENOENT).
FoundFile findFile(const QString& path)
{
    const QByteArray bytes = PathBytes::encode(path);
    if (bytes.isEmpty())
        throwFor(ENOENT, path);
    if (bytes.contains('\0'))
        throwFor(EINVAL, path);
    // A trailing separator asks for a folder, which is no text file.
    if (bytes.endsWith('/')) {
        struct stat st;
        throwFor(::stat(bytes.constData(), &st) == 0 ? EISDIR : errno, path);
    }
    const ParentAndName split = splitPath(bytes);
    if (split.name.isEmpty())
        throwFor(EISDIR, path);
    FoundFile found;
    found.folder.reset(::open(split.parent.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!found.folder.valid())
        throwFor(errno, path);
    found.name = split.name;
    found.reach = split.name;
    UniqueFd entry(
        ::openat(found.folder.get(), split.name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!entry.valid()) {
        if (errno == ENOENT)
            return found;
        throwFor(errno, path);
    }
    struct stat at;
    if (::fstat(entry.get(), &at) != 0)
        throwFor(errno, path);
    if (!S_ISLNK(at.st_mode)) {
        found.file = std::move(entry);
        found.st = at;
        return found;
    }
    found.throughLink = true;
    found.reach = linkText(entry.get(), path);
    found.file.reset(::openat(found.folder.get(), found.reach.constData(), O_PATH | O_CLOEXEC));
    if (!found.file.valid())
        throwFor(errno, path);
    if (::fstat(found.file.get(), &found.st) != 0)
        throwFor(errno, path);
    if (!mayFollow(at, found.st))
        throwFor(EACCES, path);
    return found;
}

void requireRegular(const FoundFile& found, const QString& path)
{
    if (!found.file.valid())
        throwFor(ENOENT, path);
    if (!S_ISREG(found.st.st_mode))
        throwFor(S_ISDIR(found.st.st_mode) ? EISDIR : EINVAL, path);
}

// Opens the regular file that was found (flags: the access mode), and checks that what opened is
// what was judged. The open does not wait, in case a FIFO took the name meanwhile: it would
// block the open (and the whole window) until another program answers.
UniqueFd openFound(const FoundFile& found, int flags, const QString& path)
{
    requireRegular(found, path);
    const int follow = found.throughLink ? 0 : O_NOFOLLOW;
    UniqueFd fd(::openat(found.folder.get(), found.reach.constData(),
                         flags | follow | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid())
        throwFor(errno, path);
    struct stat st;
    if (::fstat(fd.get(), &st) != 0)
        throwFor(errno, path);
    // Something else took the name between the look and the open.
    if (!sameFile(st, found.st))
        throwFor(EAGAIN, path);
    const int status = ::fcntl(fd.get(), F_GETFL);
    if (status < 0 || ::fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK) != 0)
        throwFor(errno, path);
    return fd;
}

// True when `name` in folder is, without following a link, the file with this status.
bool nameLeadsTo(int folder, const QByteArray& name, const struct stat& file)
{
    struct stat st;
    return ::fstatat(folder, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(st, file);
}

// The folder that holds the file a link led to, and the file's name there, checked to lead to
// that very file: the folder of the link's text, or, for a chain of links, the folder of the
// system's own name for the open file.
UniqueFd folderOfLinkedFile(const FoundFile& found, QByteArray& name, const QString& path)
{
    const ParentAndName direct = splitPath(found.reach);
    UniqueFd folder(
        ::openat(found.folder.get(), direct.parent.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (folder.valid() && nameLeadsTo(folder.get(), direct.name, found.st)) {
        name = direct.name;
        return folder;
    }
    QByteArray where(PATH_MAX, Qt::Uninitialized);
    const QByteArray fdPath = "/proc/self/fd/" + QByteArray::number(found.file.get());
    const ssize_t length = ::readlink(fdPath.constData(), where.data(), std::size_t(where.size()));
    if (length < 0)
        throwFor(errno, path);
    if (length >= where.size())
        throwFor(ENAMETOOLONG, path);
    where.truncate(length);
    const ParentAndName resolved = splitPath(where);
    folder.reset(::open(resolved.parent.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder.valid())
        throwFor(errno, path);
    if (!nameLeadsTo(folder.get(), resolved.name, found.st))
        throwFor(EAGAIN, path);
    name = resolved.name;
    return folder;
}

// ".name." and six random letters or digits: the temporary file's name beside the file.
QByteArray temporaryName(const QByteArray& name)
{
    static constexpr char letters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QByteArray result = '.' + name + '.';
    for (int i = 0; i < 6; ++i)
        result += letters[QRandomGenerator::global()->bounded(int(sizeof letters - 1))];
    return result;
}

// Works in the folder of the file it replaces through that folder's descriptor, so that a
// folder on the way swapped meanwhile cannot send the new file, or the rename, elsewhere.
class ReplacementWriter : public TextStream
{
public:
    explicit ReplacementWriter(const QString& path) : m_path(path)
    {
        FoundFile found = findFile(path);
        const bool replacing = found.file.valid();
        if (replacing)
            requireRegular(found, path);
        if (found.throughLink) {
            m_folder = folderOfLinkedFile(found, m_name, path);
        } else {
            m_folder = std::move(found.folder);
            m_name = found.name;
        }
        // The checks a delete of that file would make: its mode bits, or the immutable
        // attribute, which stops root too, and its folder's.
        if (replacing && (::faccessat(m_folder.get(), m_name.constData(), W_OK, 0) != 0 ||
                          ::faccessat(m_folder.get(), ".", W_OK | X_OK, 0) != 0))
            throwFor(errno, path);

        for (int attempt = 0;; ++attempt) {
            m_temporary = temporaryName(m_name);
            const int fd = ::openat(m_folder.get(), m_temporary.constData(),
                                    O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd >= 0) {
                m_fd = UniqueFd(fd);
                break;
            }
            if (errno != EEXIST || attempt == 100)
                throwFor(errno, m_path);
        }

        mode_t mode = newFileMode();
        if (replacing) {
            mode = found.st.st_mode & 07777;
            // Run by root on a user's file, the file stays the user's.
            if (::geteuid() == 0 && ::fchown(m_fd.get(), found.st.st_uid, found.st.st_gid) != 0) {
                // Best effort: the file then belongs to root, its content is still right.
            }
        }
        if (::fchmod(m_fd.get(), mode) != 0)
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
        if (::renameat(m_folder.get(), m_temporary.constData(), m_folder.get(),
                       m_name.constData()) != 0)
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
        ::unlinkat(m_folder.get(), m_temporary.constData(), 0);
        m_done = true;
    }

    // Makes the rename itself durable; a failure here no longer puts the content at risk.
    void syncFolder() const
    {
        const int fd = ::openat(m_folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) {
            (void)::fsync(fd);
            ::close(fd);
        }
    }

    QString m_path;
    UniqueFd m_folder;
    QByteArray m_name;
    QByteArray m_temporary;
    UniqueFd m_fd;
    bool m_done = false;
};

} // namespace

std::unique_ptr<TextStream> openTextReader(const QString& path)
{
    return std::make_unique<TextReader>(openFound(findFile(path), O_RDONLY, path), path);
}

std::unique_ptr<TextStream> createTextWriter(const QString& path)
{
    const FoundFile found = findFile(path);
    if (!found.file.valid()) {
        // A new file, never made through a link that took the name meanwhile.
        UniqueFd fd(::openat(found.folder.get(), found.name.constData(),
                             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (!fd.valid())
            throwFor(errno, path);
        return std::make_unique<TextWriter>(std::move(fd), path);
    }
    UniqueFd fd = openFound(found, O_WRONLY, path);
    // Cut only once the open file is known to be the one judged.
    if (::ftruncate(fd.get(), 0) != 0)
        throwFor(errno, path);
    return std::make_unique<TextWriter>(std::move(fd), path);
}

std::unique_ptr<TextStream> createReplacementTextWriter(const QString& path)
{
    return std::make_unique<ReplacementWriter>(path);
}

bool textFileExists(const QString& path)
{
    try {
        const FoundFile found = findFile(path);
        return found.file.valid() && S_ISREG(found.st.st_mode);
    } catch (...) {
        return false;
    }
}

} // namespace posix
