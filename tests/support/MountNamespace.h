// A private mount namespace and mounts that last for one scope: a small tmpfs (a full disk,
// another filesystem) or a folder shown again elsewhere (a mount inside a tree). Nothing mounted
// here is ever seen outside the process. Each helper says why when the machine does not allow
// it, so that the test can skip with that reason.
#pragma once

#include <QByteArray>
#include <QString>

// Moves this process into a mount namespace of its own, with propagation private. Needs root,
// except in a child of runInChild, where a user namespace of its own gives the privilege (as
// `unshare -Urm`); in the test process that would change who the process is for every later
// test. In the test process call it while there is one thread (later threads inherit the
// namespace); later calls give the first answer. Each forked child gets a namespace of its own.
bool enterPrivateMountNamespace(QString* whyNot = nullptr);

// A mount that lasts for the object's lifetime (detached when it goes). Enters the private
// namespace first.
class ScopedMount
{
public:
    // A tmpfs with the given options (as for mount -o: "size=64k", "nr_inodes=16") at target.
    static ScopedMount tmpfs(const QByteArray& target, const QByteArray& options);
    // The folder `source` shown again at target.
    static ScopedMount bind(const QByteArray& source, const QByteArray& target);

    ScopedMount(ScopedMount&& other) noexcept;
    ScopedMount& operator=(ScopedMount&&) = delete;
    ~ScopedMount();

    bool ok() const { return m_error.isEmpty(); }
    const QString& error() const { return m_error; }

private:
    ScopedMount() = default;
    QByteArray m_target;
    QString m_error;
};
