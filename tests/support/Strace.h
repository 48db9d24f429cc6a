// Whether strace can trace here, for tests that run a step of theirs again under its fault
// injection (`strace -e inject=...`), the one skip for a machine where it cannot, and strace
// attached to the running process from a chosen moment on.
#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTest>

#include <memory>

// True when strace is installed and may trace a child of this process (ptrace allowed). The
// first call asks strace; later calls give its answer.
bool straceCanTrace();

// Skips the running test when strace cannot trace here, saying why.
#define SKIP_WITHOUT_STRACE()                                                                      \
    do {                                                                                           \
        if (!straceCanTrace())                                                                     \
            QSKIP("strace cannot trace here (missing, or ptrace not allowed)");                    \
    } while (false)

// strace, with `options` (its -e inject=... among them), attached to every thread of this very
// process for the object's lifetime, and following the threads it starts. The counts of an
// injection (when=N) start here, not at the program's start, so that the Nth call is one of the
// step under test rather than one of the dynamic loader's; strace counts each thread's calls on
// their own. ok() is false, with why(), when strace could not attach within a few seconds.
class StraceAttached
{
public:
    explicit StraceAttached(const QStringList& options);
    ~StraceAttached();
    StraceAttached(const StraceAttached&) = delete;
    StraceAttached& operator=(const StraceAttached&) = delete;

    bool ok() const { return m_why.isEmpty(); }
    const QString& why() const { return m_why; }

private:
    std::unique_ptr<QProcess> m_strace;
    QString m_why;
};
