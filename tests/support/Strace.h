// Whether strace can trace here, for tests that run a step of theirs again under its fault
// injection (`strace -e inject=...`), and the one skip for a machine where it cannot.
#pragma once

#include <QTest>

// True when strace is installed and may trace a child of this process (ptrace allowed). The
// first call asks strace; later calls give its answer.
bool straceCanTrace();

// Skips the running test when strace cannot trace here, saying why.
#define SKIP_WITHOUT_STRACE()                                                                      \
    do {                                                                                           \
        if (!straceCanTrace())                                                                     \
            QSKIP("strace cannot trace here (missing, or ptrace not allowed)");                    \
    } while (false)
