// A small tmpfs mounted for one test (to fill a disk, or to stand for another filesystem), in a
// mount namespace of the test's own so nothing outside the test process ever sees it. Needs root;
// isValid() is false (with why()) where the machine does not allow it.
#pragma once

#include <QString>
#include <QTemporaryDir>

class ScopedTmpfs
{
public:
    // options as for mount -o, e.g. "size=64k" or "nr_inodes=8".
    explicit ScopedTmpfs(const QString& options);
    ~ScopedTmpfs();
    ScopedTmpfs(const ScopedTmpfs&) = delete;
    ScopedTmpfs& operator=(const ScopedTmpfs&) = delete;

    bool isValid() const { return m_mounted; }
    QString why() const { return m_why; }
    QString path() const { return m_dir.path(); }

    // Moves this process into a private mount namespace once; later calls return the first
    // answer. Call it before any thread is started.
    static bool enterPrivateMountNamespace(QString* why = nullptr);

private:
    QTemporaryDir m_dir;
    bool m_mounted = false;
    QString m_why;
};
