// The text streams of the POSIX file system service: a reader, a plain writer and a writer that
// replaces a file in one step. UTF-8 without a byte-order mark; lines are written with CR LF and
// read with CR LF or LF. Every failure is thrown as FsError naming the path that was asked for.
#pragma once

#include "FileSystemService.h"

#include <QByteArray>
#include <QString>

#include <memory>

// Opens an existing file for reading from its first line. A leading byte-order mark is skipped;
// bytes that are not UTF-8 read as U+FFFD.
std::unique_ptr<TextStream> openTextReader(const QString& path);

// Creates the file, or truncates an existing one, and writes each line with one checked write().
std::unique_ptr<TextStream> createTextWriter(const QString& path);

// Writes into a new temporary file in the folder of path (".name.XXXXXX"), which takes over the
// permission bits of the file it replaces. Close() syncs and closes it, checking both, and renames
// it over path. On any failure, or when destroyed without Close(), the temporary file is removed
// and path is left as it was.
std::unique_ptr<TextStream> createReplacementTextWriter(const QString& path);
