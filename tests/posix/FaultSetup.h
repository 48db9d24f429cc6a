// Ways of provoking real faults in the copy and delete tests: a private mount namespace with small
// tmpfs and bind mounts (a full disk, another filesystem, a mount inside a tree), work done in a
// child process as the unprivileged user nobody (root ignores permission bits), and immutable or
// append-only attributes. Each helper says why when the machine does not allow it, so that the
// test can skip with that reason.
#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

// Moves this process into its own mount namespace, with propagation private so that nothing
// mounted here is seen outside. Done once; later calls give the first answer.
bool enterPrivateMountNamespace(QString* whyNot);

// A mount that lasts for the object's lifetime (detached when it goes).
class ScopedMount
{
public:
    // A tmpfs with the given options (e.g. "size=256k" or "nr_inodes=16") at target.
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

// Runs work in a child process that has dropped to nobody (uid and gid 65534, no groups), and
// returns what work returned. Returns nothing, with the reason, when the child could not drop
// its privileges or did not finish.
std::optional<QByteArray> runAsNobody(const std::function<QByteArray()>& work, QString* whyNot);

// Sets a file attribute with chattr (e.g. 'i' for immutable, 'a' for append-only) and clears it
// again when the object goes, so that the test's own cleanup can remove the file.
class ScopedFileAttribute
{
public:
    ScopedFileAttribute(QByteArray path, char attribute);
    ~ScopedFileAttribute();
    ScopedFileAttribute(const ScopedFileAttribute&) = delete;
    ScopedFileAttribute& operator=(const ScopedFileAttribute&) = delete;

    bool ok() const { return m_set; }
    const QString& error() const { return m_error; }

private:
    QByteArray m_path;
    char m_attribute;
    bool m_set = false;
    QString m_error;
};

// Lowers this process's limit of open descriptors for the object's lifetime, so that a walk that
// keeps one descriptor per level of a deep tree runs out of them.
class ScopedDescriptorLimit
{
public:
    explicit ScopedDescriptorLimit(unsigned long limit);
    ~ScopedDescriptorLimit();
    ScopedDescriptorLimit(const ScopedDescriptorLimit&) = delete;
    ScopedDescriptorLimit& operator=(const ScopedDescriptorLimit&) = delete;

    bool ok() const { return m_set; }

private:
    unsigned long m_previous = 0;
    bool m_set = false;
};

// True when the path names an entry (a dangling link counts).
bool entryExists(const QByteArray& path);
