// The find oracle, deep chains, links and byte-named folders for the file system tests.
#include "FsTestHelpers.h"

#include <QFile>
#include <QProcess>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace FsTest {

void openUpForOthers(const QString& folder)
{
    QByteArray path = QFile::encodeName(folder);
    while (!path.isEmpty() && path != "/") {
        struct stat st;
        if (::stat(path.constData(), &st) == 0)
            ::chmod(path.constData(), (st.st_mode & 07777) | 0055);
        path.truncate(path.lastIndexOf('/'));
    }
}

TreeStats findStats(const QString& folder)
{
    QProcess find;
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
    return ::close(fd) == 0 && written;
}

} // namespace FsTest
