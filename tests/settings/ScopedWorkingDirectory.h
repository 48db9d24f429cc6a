// Makes a folder the current working directory for one scope and restores the previous one, so
// that the relative name "kumoneri.ini" lands in a test's own temporary folder.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <unistd.h>

#include <climits>

class ScopedWorkingDirectory
{
public:
    explicit ScopedWorkingDirectory(const QString& folder)
    {
        char buffer[PATH_MAX];
        if (getcwd(buffer, sizeof buffer))
            m_previous = buffer;
        m_entered = chdir(QFile::encodeName(folder).constData()) == 0;
    }
    ~ScopedWorkingDirectory()
    {
        if (!m_previous.isEmpty() && chdir(m_previous.constData()) != 0) {
            // Nothing sensible is left to do; the next test makes its own folder current anyway.
        }
    }
    ScopedWorkingDirectory(const ScopedWorkingDirectory&) = delete;
    ScopedWorkingDirectory& operator=(const ScopedWorkingDirectory&) = delete;

    bool entered() const { return m_entered; }

private:
    QByteArray m_previous;
    bool m_entered = false;
};
