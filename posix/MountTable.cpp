// mountinfo's fifth field is the mount point, with space, tab, newline and backslash written as
// three-digit octal escapes.
#include "MountTable.h"

#include "FsError.h"

#include <QFile>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray unescapedField(const QByteArray& field)
{
    QByteArray out;
    out.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        const char c = field[i];
        if (c == '\\' && i + 3 < field.size()) {
            const QByteArray digits = field.mid(i + 1, 3);
            bool ok = digits.size() == 3;
            const int value = ok ? digits.toInt(&ok, 8) : 0;
            if (ok) {
                out += char(value);
                i += 3;
                continue;
            }
        }
        out += c;
    }
    return out;
}

QByteArray readWholeFile(const char* path)
{
    QByteArray content;
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return content;
    char buffer[16384];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got > 0)
            content.append(buffer, got);
        else if (got == 0 || errno != EINTR)
            break;
    }
    ::close(fd);
    return content;
}

bool deviceOf(const QByteArray& path, dev_t& device)
{
    struct stat st;
    if (::stat(path.constData(), &st) != 0)
        return false;
    device = st.st_dev;
    return true;
}

} // namespace

void MountTable::load()
{
    m_mountPoints.clear();
    const QByteArray table = readWholeFile("/proc/self/mountinfo");
    for (const QByteArray& line : table.split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() > 4)
            m_mountPoints.push_back(unescapedField(fields[4]));
    }
    m_loaded = true;
}

QByteArray MountTable::longestMountAbove(const QByteArray& canonicalPath) const
{
    QByteArray best;
    for (const QByteArray& mountPoint : m_mountPoints) {
        const bool above =
            canonicalPath == mountPoint || mountPoint == "/" ||
            (canonicalPath.startsWith(mountPoint) && canonicalPath[mountPoint.size()] == '/');
        if (above && mountPoint.size() >= best.size())
            best = mountPoint;
    }
    return best;
}

QString MountTable::mountPointOf(const QString& path)
{
    const QByteArray bytes = QFile::encodeName(path);
    char* resolved = path.isEmpty() ? nullptr : ::realpath(bytes.constData(), nullptr);
    if (!resolved)
        throw FsError::fromErrno(path.isEmpty() ? ENOENT : errno, path);
    const QByteArray canonicalPath(resolved);
    std::free(resolved);
    dev_t device = 0;
    if (!deviceOf(canonicalPath, device))
        throw FsError::fromErrno(errno, path);

    if (!m_loaded)
        load();
    QByteArray mountPoint = longestMountAbove(canonicalPath);
    dev_t mountDevice = 0;
    const bool agrees = deviceOf(mountPoint, mountDevice) && mountDevice == device;
    if (!agrees && m_reloadedFor.insert(device).second) {
        load();
        mountPoint = longestMountAbove(canonicalPath);
    }
    if (mountPoint.isEmpty())
        throw FsError::fromErrno(ENODEV, path);
    return QFile::decodeName(mountPoint);
}
