// mountinfo's third field is the device as MAJOR:MINOR, its fifth the mount point, with space,
// tab, newline and backslash written as three-digit octal escapes.
#include "MountTable.h"

#include "FsError.h"
#include "PathBytes.h"

#include <QList>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

// Turns a mount point as the table writes it into the bytes of a real path: in "/mnt/my\040disk"
// the digits 040 are octal for 32, a space. A backslash not followed by three octal digits is kept
// as it stands.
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
                // With the loop's own increment this passes all four characters of the escape.
                i += 3;
                continue;
            }
        }
        out += c;
    }
    return out;
}

// Rewinds first, because the descriptor stays open between loads and stands at the end after each
// one. A read cut short by a signal is repeated; another error ends the loop with what was read so
// far.
QByteArray readFromStart(int fd)
{
    QByteArray content;
    if (::lseek(fd, 0, SEEK_SET) != 0)
        return content;
    char buffer[16384];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got > 0)
            content.append(buffer, got);
        else if (got == 0 || errno != EINTR)
            break;
    }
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

MountTable::~MountTable()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

void MountTable::refresh()
{
    if (m_fd < 0) {
        m_fd = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
        m_loaded = false;
    }
    // The zero timeout makes this a question, not a wait. An error from poll is also non-zero, so
    // in doubt the table is read again.
    pollfd changed{m_fd, POLLPRI, 0};
    // Without the file (no /proc) every answer reads what the failed open left: nothing.
    if (!m_loaded || m_fd < 0 || ::poll(&changed, 1, 0) != 0)
        load();
}

bool MountTable::mountedOnce(dev_t device)
{
    refresh();
    return onlyMountOf(device) != nullptr;
}

void MountTable::load()
{
    m_mounts.clear();
    const QByteArray table = m_fd >= 0 ? readFromStart(m_fd) : QByteArray();
    for (const QByteArray& line : table.split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        // Also passes over the empty piece that split gives after the last newline.
        if (fields.size() <= 4)
            continue;
        const QList<QByteArray> numbers = fields[2].split(':');
        bool majorOk = false, minorOk = false;
        const unsigned majorNumber = numbers.value(0).toUInt(&majorOk);
        const unsigned minorNumber = numbers.value(1).toUInt(&minorOk);
        // A line without a device number still names a mount point; no path matches its device.
        const dev_t device = majorOk && minorOk ? makedev(majorNumber, minorNumber) : dev_t(-1);
        m_mounts.push_back({unescapedField(fields[4]), device});
    }
    m_loaded = true;
}

// The pointer leads into m_mounts, so it holds only until the next load(). Null means either no
// mount or more than one.
const QByteArray* MountTable::onlyMountOf(dev_t device) const
{
    const QByteArray* only = nullptr;
    for (const Mount& mount : m_mounts) {
        if (mount.device != device)
            continue;
        if (only)
            return nullptr;
        only = &mount.point;
    }
    return only;
}

QByteArray MountTable::longestMountAbove(const QByteArray& canonicalPath) const
{
    QByteArray best;
    for (const Mount& mount : m_mounts) {
        const QByteArray& mountPoint = mount.point;
        // The character after the prefix must be a slash, or "/mnt/a" would claim "/mnt/ab/x",
        // which has 'b' there. The root is tested apart since its own text already ends in that
        // slash. Equality comes first, which keeps the index inside the path.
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
    const QByteArray bytes = PathBytes::encode(path);
    struct stat st;
    // An empty path never reaches stat, so errno would be stale and ENOENT is given instead.
    if (path.isEmpty() || ::stat(bytes.constData(), &st) != 0)
        throw FsError::fromErrno(path.isEmpty() ? ENOENT : errno, path);
    refresh();
    if (const QByteArray* only = onlyMountOf(st.st_dev))
        return PathBytes::decode(*only);

    char* resolved = ::realpath(bytes.constData(), nullptr);
    if (!resolved)
        throw FsError::fromErrno(errno, path);
    const QByteArray canonicalPath(resolved);
    std::free(resolved);
    QByteArray mountPoint = longestMountAbove(canonicalPath);
    dev_t mountDevice = 0;
    // An empty mount point fails the stat and so counts as disagreement.
    const bool agrees = deviceOf(mountPoint, mountDevice) && mountDevice == st.st_dev;
    // The insert succeeds once per device, so a device whose number never matches the table costs
    // one extra load, not one for every path. After that the longest mount point is accepted
    // despite the disagreement.
    if (!agrees && m_reloadedFor.insert(st.st_dev).second) {
        load();
        if (const QByteArray* only = onlyMountOf(st.st_dev))
            return PathBytes::decode(*only);
        mountPoint = longestMountAbove(canonicalPath);
    }
    if (mountPoint.isEmpty())
        throw FsError::fromErrno(ENODEV, path);
    return PathBytes::decode(mountPoint);
}
