// Switching the test process's locale, with a locale built on demand by localedef.
#include "ScopedProcessLocale.h"

#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QProcess>
#include <QTemporaryDir>

#include <clocale>
#include <cstdlib>
#include <map>
#include <memory>

namespace {

// An unset variable gives nullopt and an empty one an empty array, so that restoreEnvironment can
// tell them apart. The value is copied because a later setenv may invalidate getenv's pointer.
std::optional<QByteArray> environmentValue(const char* name)
{
    if (const char* value = std::getenv(name))
        return QByteArray(value);
    return std::nullopt;
}

void restoreEnvironment(const char* name, const std::optional<QByteArray>& value)
{
    if (value)
        ::setenv(name, value->constData(), 1);
    else
        ::unsetenv(name);
}

// "de_DE.UTF-8" -> localedef -i de_DE -f UTF-8 into a folder that lives as long as the process;
// the folder, or why there is none.
QString builtLocaleFolder(const QString& name, QString* why)
{
    static QMutex mutex;
    static std::map<QString, std::shared_ptr<QTemporaryDir>> built;
    // Held during the whole build: a second thread asking for the same locale waits, then finds
    // the finished folder in the map.
    const QMutexLocker lock(&mutex);
    if (auto found = built.find(name); found != built.end())
        return found->second->path();

    const qsizetype dot = name.indexOf(QLatin1Char('.'));
    // indexOf gives -1 without a dot and 0 for a leading one; both leave no language part. For
    // "de_DE.UTF-8" dot is 5, so left(5) is "de_DE" and mid(6) is "UTF-8".
    if (dot <= 0) {
        *why = name + QStringLiteral(": not of the form language_COUNTRY.CHARSET");
        return {};
    }
    auto folder = std::make_shared<QTemporaryDir>();
    if (!folder->isValid()) {
        *why = QStringLiteral("no temporary folder for the locale: ") + folder->errorString();
        return {};
    }
    // Nobody (for tests that drop privileges) must be able to read it too.
    QFile::setPermissions(folder->path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                              QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                              QFileDevice::ExeOther | QFileDevice::ReadGroup |
                                              QFileDevice::ExeGroup);
    QProcess localedef;
    localedef.setProcessChannelMode(QProcess::MergedChannels);
    localedef.start(QStringLiteral("localedef"),
                    {QStringLiteral("-i"), name.left(dot), QStringLiteral("-f"), name.mid(dot + 1),
                     folder->filePath(name)});
    // Waits up to two minutes, since compiling a locale can take far longer than an ordinary
    // command.
    const bool finished = localedef.waitForFinished(120000);
    // localedef exits with 1 on mere warnings; the compiled locale is what counts.
    if (!finished || !QFileInfo(folder->filePath(name + QStringLiteral("/LC_NUMERIC"))).isFile()) {
        *why = QStringLiteral("localedef could not build ") + name + QStringLiteral(": ") +
               (localedef.error() == QProcess::FailedToStart
                    ? QStringLiteral("not installed")
                    : QString::fromLocal8Bit(localedef.readAll()).trimmed());
        return {};
    }
    // Only a success is remembered. After a failure the last reference to the folder goes, which
    // deletes it, and the next call tries again.
    built.emplace(name, folder);
    return folder->path();
}

} // namespace

// The saved values are taken before trySetting changes anything. setlocale with a null name only
// queries, and its answer is copied because a later setlocale call may overwrite that string.
ScopedProcessLocale::ScopedProcessLocale(const QString& name)
    : m_savedLang(environmentValue("LANG")), m_savedAll(environmentValue("LC_ALL")),
      m_savedPath(environmentValue("LOCPATH")), m_savedCLocale(std::setlocale(LC_ALL, nullptr))
{
    const QByteArray bytes = name.toUtf8();
    if (trySetting(bytes))
        return;
    // LOCPATH is left alone until the system's own locales have been tried and a folder has been
    // built. m_why stays empty when the build succeeds.
    const QString folder = builtLocaleFolder(name, &m_why);
    if (folder.isEmpty())
        return;
    ::setenv("LOCPATH", QFile::encodeName(folder).constData(), 1);
    if (!trySetting(bytes))
        m_why = name + QStringLiteral(": setlocale refused the locale built by localedef");
}

ScopedProcessLocale::~ScopedProcessLocale()
{
    // The environment goes back first, LOCPATH included, so that setlocale looks up the saved name
    // where it was found originally. This runs even when the locale never became active.
    restoreEnvironment("LANG", m_savedLang);
    restoreEnvironment("LC_ALL", m_savedAll);
    restoreEnvironment("LOCPATH", m_savedPath);
    std::setlocale(LC_ALL, m_savedCLocale.constData());
}

bool ScopedProcessLocale::trySetting(const QByteArray& name)
{
    ::setenv("LANG", name.constData(), 1);
    ::setenv("LC_ALL", name.constData(), 1);
    // The empty name makes setlocale read the environment, where LC_ALL outranks LANG and the
    // single LC_* variables. On failure the C library's locale is unchanged, though both variables
    // keep the new name.
    m_active = std::setlocale(LC_ALL, "") != nullptr;
    return m_active;
}

QString ScopedProcessLocale::decimalPoint()
{
    return QString::fromLocal8Bit(std::localeconv()->decimal_point);
}
