// Temporary folder trees for tests.
#include "TempTree.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

TempTree::TempTree(const QString& base)
    : m_dir(base.isEmpty() ? QDir::tempPath() + QStringLiteral("/kumoneri-test-XXXXXX")
                           : base + QStringLiteral("/kumoneri-test-XXXXXX"))
{
    m_dir.setAutoRemove(false);
}

TempTree::~TempTree()
{
    // A test may leave read-only folders behind; make them writable so the removal succeeds.
    if (!m_dir.isValid())
        return;
    const QByteArray top = QFile::encodeName(m_dir.path());
    nftw(
        top.constData(),
        [](const char* p, const struct stat* st, int type, struct FTW*) {
            if (type == FTW_D || type == FTW_DNR)
                chmod(p, (st->st_mode & 07777) | S_IRWXU);
            return 0;
        },
        32, FTW_PHYS);
    // Removal by byte names: Qt's own recursive removal passes over names that are not UTF-8.
    nftw(
        top.constData(),
        [](const char* p, const struct stat*, int type, struct FTW*) {
            // Best effort: a failure here must not stop the removal of the rest.
            if (type == FTW_DP)
                rmdir(p);
            else
                unlink(p);
            return 0;
        },
        32, FTW_PHYS | FTW_DEPTH);
}

QString TempTree::root() const
{
    return m_dir.path();
}

QString TempTree::path(const QString& relative) const
{
    return m_dir.path() + QLatin1Char('/') + relative;
}

QString TempTree::dir(const QString& relative)
{
    const QString full = path(relative);
    QDir().mkpath(full);
    return full;
}

QString TempTree::file(const QString& relative, std::uint64_t bytes, char fill)
{
    return fileWithContent(relative, QByteArray(qsizetype(bytes), fill));
}

QString TempTree::fileWithContent(const QString& relative, const QByteArray& content)
{
    const QString full = path(relative);
    QDir().mkpath(QFileInfo(full).absolutePath());
    QFile f(full);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(content);
    return full;
}

QByteArray TempTree::read(const QString& fullPath)
{
    QFile f(fullPath);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}
