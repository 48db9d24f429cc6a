// An sshfs mount for one scope, served by OpenSSH's sftp-server over a pair of pipes (sshfs's
// passive mode), so that no sshd, network or key is needed: a FUSE filesystem of the kind a
// user's NAS is reached through, for tests of what a copy onto one makes durable. The server
// can run under strace, which then records the calls it makes on the served folder. Call in a
// private mount namespace (see MountNamespace) so that nothing is seen outside the test.
#pragma once

#include <QByteArray>
#include <QString>

#include <sys/types.h>

class SshfsMount
{
public:
    // Serves the folder `served` at mountPoint; with traceLog, the server runs under
    // `strace -f -e trace=<tracedCalls>` writing there.
    SshfsMount(const QByteArray& served, const QByteArray& mountPoint,
               const QByteArray& traceLog = {}, const QByteArray& tracedCalls = {});
    ~SshfsMount();
    SshfsMount(const SshfsMount&) = delete;
    SshfsMount& operator=(const SshfsMount&) = delete;

    bool ok() const { return m_error.isEmpty(); }
    // Why the mount is not there (a missing program, no FUSE here), for a skip.
    const QString& error() const { return m_error; }

private:
    QByteArray m_mountPoint;
    pid_t m_server = -1;
    pid_t m_client = -1;
    bool m_mounted = false;
    QString m_error;
};
