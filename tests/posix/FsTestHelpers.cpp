// The find oracle, deep chains, links and byte-named folders for the file system tests.
#include "FsTestHelpers.h"

#include <QFile>
#include <QProcess>
#include <QTest>

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace FsTest {

// Makes links, folders and permissions that the tests need, and reads sizes and attributes back
// for comparison. The functions share no state. Paths given as QString are encoded to bytes right
// before the system call, while the QByteArray functions pass names on unchanged. The link helpers
// fail the running test themselves; byteFolderWithFile() leaves that to its caller.
void openUpForOthers(const QString& folder)
{
    QByteArray path = QFile::encodeName(folder);
    while (!path.isEmpty() && path != "/") {
        struct stat st;
        // A 0700 folder becomes 0755. Bits are only added, and a folder that cannot be changed is
        // passed over.
        if (::stat(path.constData(), &st) == 0)
            ::chmod(path.constData(), (st.st_mode & 07777) | 0055);
        path.truncate(path.lastIndexOf('/'));
    }
}

TreeStats findStats(const QString& folder)
{
    QProcess find;
    // Prints lines such as "f 1234", where the size starts at index 2. Names are left out, so a
    // newline in one cannot upset the lines.
    find.start(QStringLiteral("find"), {folder, QStringLiteral("-mindepth"), QStringLiteral("1"),
                                        QStringLiteral("-printf"), QStringLiteral("%y %s\\n")});
    find.waitForFinished(-1);
    TreeStats stats;
    const QList<QByteArray> lines = find.readAllStandardOutput().split('\n');
    for (const QByteArray& line : lines) {
        if (line.isEmpty())
            continue;
        if (line.startsWith('d')) {
            ++stats.folders;
            continue;
        }
        ++stats.files;
        if (line.startsWith('f'))
            stats.bytes += line.mid(2).toULongLong();
    }
    return stats;
}

void symlinkAt(const QString& target, const QString& at)
{
    // qFail() records the failure but does not return from the test function, so the caller goes
    // on.
    if (::symlink(QFile::encodeName(target).constData(), QFile::encodeName(at).constData()) != 0)
        QTest::qFail(qPrintable(QStringLiteral("cannot make the link %1").arg(at)), __FILE__,
                     __LINE__);
}

void hardLinkAt(const QString& existing, const QString& at)
{
    if (::link(QFile::encodeName(existing).constData(), QFile::encodeName(at).constData()) != 0)
        QTest::qFail(qPrintable(QStringLiteral("cannot make the hard link %1").arg(at)), __FILE__,
                     __LINE__);
}

QString describe(const FsError& e)
{
    return QStringLiteral("code %1 at \"%2\": %3").arg(e.code()).arg(e.path(), e.message());
}

bool byteFolderWithFile(const QByteArray& folder, qsizetype size)
{
    if (::mkdir(folder.constData(), 0755) != 0)
        return false;
    const int fd =
        ::open((folder + "/f").constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const QByteArray content(size, 'x');
    const bool written = ::write(fd, content.constData(), std::size_t(size)) == ssize_t(size);
    // close() comes first in the condition so that it runs even after a short write.
    return ::close(fd) == 0 && written;
}

QByteArray aclGranting(unsigned user, unsigned userBits, unsigned groupBits, unsigned ownerBits)
{
    struct Entry
    {
        quint16 tag, permissions;
        quint32 id;
    };
    constexpr quint32 undefined = 0xFFFFFFFFu;
    // The value is 4 bytes of version and five entries of 8, so 44 in all, with the entries in
    // rising tag order. The mask of 6 caps the named user and the group: userBits 7 has the effect
    // of 6.
    const Entry entries[] = {{0x01, quint16(ownerBits), undefined},
                             {0x02, quint16(userBits), user},
                             {0x04, quint16(groupBits), undefined},
                             {0x10, 6, undefined},
                             {0x20, 0, undefined}};
    const quint32 version = 2;
    QByteArray value(reinterpret_cast<const char*>(&version), 4);
    for (const Entry& e : entries) {
        value.append(reinterpret_cast<const char*>(&e.tag), 2);
        value.append(reinterpret_cast<const char*>(&e.permissions), 2);
        value.append(reinterpret_cast<const char*>(&e.id), 4);
    }
    return value;
}

QByteArray keptAttributesOf(const QByteArray& path)
{
    char names[4096];
    const ssize_t length = ::llistxattr(path.constData(), names, sizeof names);
    if (length < 0)
        return {};
    QList<QByteArray> lines;
    // The names lie one after another, each ended by a zero byte: "user.a" and "user.b" start at 0
    // and 7 of 14 bytes.
    for (const char* name = names; name < names + length; name += std::strlen(name) + 1) {
        const QByteArray n(name);
        if (!n.startsWith("user.") && !n.startsWith("system.posix_acl_"))
            continue;
        char value[4096];
        const ssize_t size = ::lgetxattr(path.constData(), name, value, sizeof value);
        lines.append(n + '=' + QByteArray(value, size < 0 ? 0 : qsizetype(size)).toHex());
    }
    // The list comes in no promised order, so sorting makes two results comparable. With nothing
    // kept, the result is a lone newline, not the null array returned above.
    std::sort(lines.begin(), lines.end());
    return lines.join('\n') + '\n';
}

} // namespace FsTest
