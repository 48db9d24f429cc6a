// A medium's refusals, answered by the program's own system calls: this file's definitions of
// openat, mknodat, mkfifoat, symlinkat, linkat and of the byte copy's calls (copy_file_range,
// sendfile, pwrite) take the place of the C library's for the whole test program that links it, and
// pass every call on unchanged until a refusal is armed for one entry name. Then the calls about
// that name answer as a stick or a share answers: what strace's injection cannot do, as it cannot
// pick a call by its name, nor make the entry and answer an error all the same.
//
// Link it into one test program only, never into a library: it replaces those calls for every
// library of the process.
#pragma once

#include <QByteArray>

namespace RefusedCalls {

enum class Refusal {
    None,
    // Opening the name to read it fails with the error (a source file that cannot be read).
    Read,
    // Creating the name fails with the error (fusefat's EPERM for "why?.txt", ntfs-3g's EINVAL).
    Create,
    // The file of that name is made, and writing its bytes fails with the error (a file too
    // large: EFBIG, or fusefat's EPERM over 4 GiB - 1).
    Bytes,
    // Making the FIFO or device fails with the error, and an empty regular file stands at the
    // name afterwards (exfat-fuse's EIO for a FIFO).
    SpecialLeavingFile,
    // The symbolic link is made, and the call answers the error all the same (gvfs's NFS and
    // ENOENT for a dangling link).
    LinkMadeAnyway,
    // A hard link of that name is answered with success, and a separate copy of the file stands
    // there (a medium that keeps the names of one file as files of their own).
    LinkSplit,
};

// From now on, calls about entries whose last name is `name` ("*": every name) meet the refusal
// with the errno `error`. Arm it before the work starts, from one thread.
void arm(Refusal refusal, const QByteArray& name, int error);
// Every call is passed on unchanged again.
void disarm();

} // namespace RefusedCalls
