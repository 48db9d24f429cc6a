// lstat alone decides: whatever the entry is, it is there.
#include "TestPaths.h"

#include <QFile>

#include <sys/stat.h>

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
