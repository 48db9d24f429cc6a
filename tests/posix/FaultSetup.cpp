// Mount namespaces, unprivileged children and file attributes for fault tests.
#include "FaultSetup.h"

#include "PosixDir.h"

#include <QFile>
#include <QProcess>

#include <cerrno>
#include <cstring>
#include <grp.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

QString systemText()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

} // namespace

bool enterPrivateMountNamespace(QString* whyNot)
{
    static const QString reason = [] {
        if (::unshare(CLONE_NEWNS) < 0)
            return QStringLiteral("cannot make a private mount namespace (unshare: %1); "
                                  "run as root")
                .arg(systemText());
        if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) < 0)
            return QStringLiteral("cannot make mounts private: %1").arg(systemText());
        return QString();
    }();
    if (whyNot)
        *whyNot = reason;
    return reason.isEmpty();
}

ScopedMount ScopedMount::tmpfs(const QByteArray& target, const QByteArray& options)
{
    ScopedMount m;
    QString why;
    if (!enterPrivateMountNamespace(&why))
        m.m_error = why;
    else if (::mount("none", target.constData(), "tmpfs", 0, options.constData()) < 0)
        m.m_error =
            QStringLiteral("cannot mount a tmpfs at %1: %2").arg(displayName(target), systemText());
    else
        m.m_target = target;
    return m;
}

ScopedMount ScopedMount::bind(const QByteArray& source, const QByteArray& target)
{
    ScopedMount m;
    QString why;
    if (!enterPrivateMountNamespace(&why))
        m.m_error = why;
    else if (::mount(source.constData(), target.constData(), nullptr, MS_BIND, nullptr) < 0)
        m.m_error = QStringLiteral("cannot bind %1 at %2: %3")
                        .arg(displayName(source), displayName(target), systemText());
    else
        m.m_target = target;
    return m;
}

ScopedMount::ScopedMount(ScopedMount&& other) noexcept
    : m_target(std::exchange(other.m_target, {})), m_error(std::move(other.m_error))
{
}

ScopedMount::~ScopedMount()
{
    if (!m_target.isEmpty())
        ::umount2(m_target.constData(), MNT_DETACH);
}

std::optional<QByteArray> runAsNobody(const std::function<QByteArray()>& work, QString* whyNot)
{
    int pipeFds[2];
    if (::pipe(pipeFds) < 0) {
        *whyNot = QStringLiteral("pipe: %1").arg(systemText());
        return std::nullopt;
    }
    const pid_t child = ::fork();
    if (child < 0) {
        *whyNot = QStringLiteral("fork: %1").arg(systemText());
        return std::nullopt;
    }
    if (child == 0) {
        ::close(pipeFds[0]);
        const gid_t nogroup = 65534;
        const uid_t nobody = 65534;
        if (::setgroups(0, nullptr) < 0 || ::setresgid(nogroup, nogroup, nogroup) < 0 ||
            ::setresuid(nobody, nobody, nobody) < 0)
            ::_exit(3);
        const QByteArray answer = work();
        qsizetype written = 0;
        while (written < answer.size()) {
            const ssize_t n =
                ::write(pipeFds[1], answer.constData() + written, size_t(answer.size() - written));
            if (n <= 0)
                ::_exit(4);
            written += n;
        }
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    QByteArray answer;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0)
        answer.append(buffer, n);
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 3) {
        *whyNot = QStringLiteral("cannot become the unprivileged user nobody (needs root)");
        return std::nullopt;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        *whyNot =
            QStringLiteral("the child working as nobody did not finish (status %1)").arg(status);
        return std::nullopt;
    }
    return answer;
}

ScopedFileAttribute::ScopedFileAttribute(QByteArray path, char attribute)
    : m_path(std::move(path)), m_attribute(attribute)
{
    QProcess chattr;
    chattr.start(QStringLiteral("chattr"),
                 {QStringLiteral("+") + QLatin1Char(attribute), QFile::decodeName(m_path)});
    if (!chattr.waitForFinished(30000) || chattr.exitStatus() != QProcess::NormalExit ||
        chattr.exitCode() != 0) {
        m_error = QStringLiteral("chattr +%1 failed here (%2)")
                      .arg(QString(QLatin1Char(attribute)),
                           QString::fromLocal8Bit(chattr.readAllStandardError()).trimmed() +
                               chattr.errorString());
        return;
    }
    m_set = true;
}

ScopedFileAttribute::~ScopedFileAttribute()
{
    if (!m_set)
        return;
    QProcess chattr;
    chattr.start(QStringLiteral("chattr"),
                 {QStringLiteral("-") + QLatin1Char(m_attribute), QFile::decodeName(m_path)});
    chattr.waitForFinished(30000);
}

ScopedDescriptorLimit::ScopedDescriptorLimit(unsigned long limit)
{
    struct rlimit now;
    if (::getrlimit(RLIMIT_NOFILE, &now) < 0)
        return;
    m_previous = now.rlim_cur;
    now.rlim_cur = limit;
    m_set = ::setrlimit(RLIMIT_NOFILE, &now) == 0;
}

ScopedDescriptorLimit::~ScopedDescriptorLimit()
{
    if (!m_set)
        return;
    struct rlimit now;
    ::getrlimit(RLIMIT_NOFILE, &now);
    now.rlim_cur = m_previous;
    ::setrlimit(RLIMIT_NOFILE, &now);
}

bool entryExists(const QByteArray& path)
{
    struct stat st;
    return ::lstat(path.constData(), &st) == 0;
}
