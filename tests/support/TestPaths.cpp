// lstat alone decides: whatever the entry is, it is there. The program's path is the link
// /proc/self/exe, or Qt's answer where /proc is not mounted.
#include "TestPaths.h"

#include <QCoreApplication>
#include <QFile>

#include <climits>
#include <sys/stat.h>
#include <unistd.h>

QByteArray bytesOf(const QString& path)
{
    return QFile::encodeName(path);
}

bool entryExists(const QByteArray& path)
{
    struct stat st;
    return ::lstat(path.constData(), &st) == 0;
}

bool entryExists(const QString& path)
{
    return entryExists(bytesOf(path));
}

QString thisProgramPath()
{
    static const QString path = [] {
        char buffer[PATH_MAX];
        const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer);
        if (length > 0 && std::size_t(length) < sizeof buffer)
            return QFile::decodeName(QByteArray(buffer, qsizetype(length)));
        return QCoreApplication::applicationFilePath();
    }();
    return path;
}
