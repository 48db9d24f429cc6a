// Another filesystem than the temporary folder's, for moves and copies across filesystems: a
// tmpfs of this process's own where a private mount namespace can be had (see MountNamespace.h:
// a test program that wants it enters the namespace in main), else /dev/shm when it is another
// writable filesystem. The tmpfs is mounted at the first call and goes with the process.
#pragma once

#include <QString>

// The folder to make trees in on the other filesystem; empty when there is none.
QString otherFilesystemBase();
// Why there is none, for the skip.
QString otherFilesystemMissing();

// Skips the running test when base (from otherFilesystemBase) is empty, saying why.
#define SKIP_WITHOUT_OTHER_FILESYSTEM(base)                                                        \
    do {                                                                                           \
        if ((base).isEmpty())                                                                      \
            QSKIP(qPrintable(otherFilesystemMissing()));                                           \
    } while (false)
