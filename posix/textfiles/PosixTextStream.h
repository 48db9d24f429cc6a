// posix/textfiles: the settings file's text streams.
//
// The text streams of the POSIX file system service: a reader, a plain writer and a writer that
// replaces a file in one step. UTF-8 without a byte-order mark; lines are written with CR LF and
// read with CR LF or LF. Every failure is thrown as FsError naming the path that was asked for.
#pragma once

#include "FileSystemService.h"

#include <QByteArray>
#include <QString>

#include <memory>

namespace posix {

// A symbolic link at path is followed only when it is the caller's own (its owner is the
// effective user) or has the owner of the file it leads to; any other link fails with EACCES,
// as if the file could not be read or written, and is left as it is. The link judged is the one
// followed: its text is read from the descriptor of the link looked at, and what opens is
// checked to be what was looked at.

// Opens an existing regular file for reading from its first line (a symbolic link is followed to
// a regular file only). A leading byte-order mark is skipped; bytes that are not UTF-8 read as
// U+FFFD. A line longer than 64 KiB fails its ReadLine, and the next ReadLine reads the line
// after it.
std::unique_ptr<TextStream> openTextReader(const QString& path);

// Creates the file, or truncates an existing regular one, and writes each line with one checked
// write(). The missing target of a dangling symbolic link is never created.
std::unique_ptr<TextStream> createTextWriter(const QString& path);

// Writes into a new temporary file in the folder of the file it replaces (".name.XXXXXX"), which
// takes over that file's permission bits. A symbolic link at path is followed only to a regular
// file, which is replaced in its own folder (the link stays a link); a dangling link, a link to
// anything else, or anything but a regular file at path, fails before anything is created, as
// does a file the user may not replace. Close() syncs and closes it, checking both, and renames
// it over path. On any failure, or when destroyed without Close(), the temporary file is removed
// and path is left as it was.
std::unique_ptr<TextStream> createReplacementTextWriter(const QString& path);

// True when openTextReader would find a regular file at path (and may follow a link there).
bool textFileExists(const QString& path);

} // namespace posix
