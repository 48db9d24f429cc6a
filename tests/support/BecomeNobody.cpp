// Dropping root with setgroups and setresgid/setresuid. The ids are fixed rather than looked up,
// since a name lookup in a child forked from a threaded process may block on a lock.
#include "BecomeNobody.h"

#include "ChildProcess.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <grp.h>
#include <sys/prctl.h>
#include <unistd.h>

void becomeNobody()
{
    if (::geteuid() != 0)
        return;
    if (::setgroups(0, nullptr) != 0 || ::setresgid(nogroupGid, nogroupGid, nogroupGid) != 0 ||
        ::setresuid(nobodyUid, nobodyUid, nobodyUid) != 0)
        throw ChildSkip(QStringLiteral("cannot become the user nobody: %1")
                            .arg(QString::fromLocal8Bit(std::strerror(errno))));
    // A change of user clears the signal that ends the child with its test: ask for it again.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
}
