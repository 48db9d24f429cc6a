// Dropping privileges and private tmpfs mounts, with the plain system calls.
#include "ChildConfinement.h"

#include "ForkedChild.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

namespace {

// Reads errno, so call it straight after the failed system call, before anything else can
// overwrite the code.
QString systemText(const char* call)
{
    return QString::fromLatin1(call) + QStringLiteral(": ") +
           QString::fromLocal8Bit(strerror(errno));
}

bool writeProcFile(const char* path, const QByteArray& text)
{
    const int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // The kernel takes an id map in a single write, so a short write counts as failure and is not
    // continued.
    const bool ok = write(fd, text.constData(), size_t(text.size())) == text.size();
    close(fd);
    return ok;
}

} // namespace

void becomeUnprivilegedUser()
{
    if (geteuid() != 0)
        return;
    const passwd* nobody = getpwnam("nobody");
    if (!nobody)
        throw ChildSkip(QStringLiteral("there is no user \"nobody\" to run as"));
    // Groups go first: once the user ids are changed, the process may no longer change its groups.
    // Setting the real, effective and saved ids together leaves no root id to switch back to.
    if (setgroups(0, nullptr) != 0 ||
        setresgid(nobody->pw_gid, nobody->pw_gid, nobody->pw_gid) != 0 ||
        setresuid(nobody->pw_uid, nobody->pw_uid, nobody->pw_uid) != 0)
        throw ChildSkip(systemText("giving up root"));
}

// Moves the calling process itself into a new mount namespace for the rest of its life, so call it
// in a forked child. Unsharing a user namespace also requires that the process has a single
// thread.
void mountPrivateTmpfs(const QString& folder, const QString& options)
{
    if (geteuid() == 0) {
        if (unshare(CLONE_NEWNS) != 0)
            throw ChildSkip(systemText("unshare(CLONE_NEWNS)"));
    } else {
        // Read before unshare, because in the new user namespace the ids show as the overflow id
        // until they are mapped.
        const uid_t uid = geteuid();
        const gid_t gid = getegid();
        if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
            throw ChildSkip(systemText("unshare(CLONE_NEWUSER | CLONE_NEWNS)"));
        // Without privileges, gid_map can be written only after setgroups is denied.
        writeProcFile("/proc/self/setgroups", "deny");
        // For uid 1000 the line is "0 1000 1": id 0 inside stands for 1000 outside, for a range of
        // one id.
        if (!writeProcFile("/proc/self/uid_map",
                           QByteArray::number(uid).prepend("0 ").append(" 1")) ||
            !writeProcFile("/proc/self/gid_map",
                           QByteArray::number(gid).prepend("0 ").append(" 1")))
            throw ChildSkip(systemText("mapping the user namespace"));
    }
    // Keep the new mount from reaching the parent's namespace.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        throw ChildSkip(systemText("making the mounts private"));
    if (mount("kumoneri-test", QFile::encodeName(folder).constData(), "tmpfs", 0,
              options.toUtf8().constData()) != 0)
        throw ChildSkip(systemText("mounting a tmpfs"));
}
