// The file system service: every test, measurement, move, copy and delete of folders, and the
// small text files of the settings, go through this interface. Each piece of work (a drop, a run,
// loading or saving the settings) gets its own instance from a FileSystemFactory and drops it
// when it ends. Failures are thrown as FsError (code, system text, path).
//
// Paths are QStrings as the desktop hands them over; inside a folder tree the implementation
// works on raw byte names, so names that are not valid UTF-8 are measured, copied and deleted
// like any other.
#pragma once

#include "FolderAnchor.h"
#include "FsError.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// What a walk of a folder tree counted.
struct TreeStats
{
    // Apparent bytes (st_size) of the regular files below the folder. Symbolic links are not
    // followed and count nothing; every name of a hard-linked file counts its full size, as a
    // listing of the folder would show. Folders themselves add nothing.
    std::uint64_t bytes = 0;
    // Entries that are not folders: regular files, symbolic links, FIFOs, sockets, devices.
    std::uint64_t files = 0;
    // Folders below the top folder (the top folder itself is not counted).
    std::uint64_t folders = 0;

    friend bool operator==(const TreeStats&, const TreeStats&) = default;
    TreeStats& operator+=(const TreeStats& other)
    {
        bytes += other.bytes;
        files += other.files;
        folders += other.folders;
        return *this;
    }
};

// A measured folder. GetFolder only hands one out when the whole tree could be read.
struct FolderHandle
{
    QString path; // the folder's full path, as it was asked for
    QString Name; // its own name, the last component of the path
    TreeStats stats;

    std::uint64_t Size() const { return stats.bytes; }
    // The handle's default text: its full path.
    const QString& toString() const { return path; }
};

// A line-oriented text stream: UTF-8 without a byte-order mark, lines written with CR LF,
// read with either CR LF or LF.
class TextStream
{
public:
    virtual ~TextStream() = default;
    // The next line without its line end; throws FsError (PastEndOfFile) when no line is left.
    virtual QString ReadLine() = 0;
    // Writes the text followed by CR LF.
    virtual void WriteLine(const QString& text) = 0;
    // Flushes and closes; every failure to get the bytes to the file is thrown here.
    virtual void Close() = 0;
};

// Told how many bytes of file data a copy has written so far. Called on the thread that asked for
// the copy, at most every few hundred kilobytes and once when the copy ends.
using ByteProgress = std::function<void(std::uint64_t bytesDone)>;

class StagedCopy;

// What a removal of a copied source left in place because it was not as copied.
struct SourceLeftovers
{
    std::uint64_t entries = 0; // none when the whole source went
    QString firstPath;         // the first entry that stayed
};

class FileSystemService
{
public:
    virtual ~FileSystemService() = default;

    // Where CopyFolder reports its progress from now on; an empty function stops the reports.
    virtual void setByteProgress(ByteProgress progress) { (void)progress; }

    // True exactly when a folder exists at the path (a symbolic link to a folder counts, as the
    // desktop shows it as one). Never throws.
    virtual bool FolderExists(const QString& path) = 0;
    // True when the path itself, as given, is a symbolic link (a trailing separator does not make
    // it followed). Never throws.
    virtual bool IsSymbolicLink(const QString& path) = 0;
    // True exactly when a regular file exists at the path. Never throws.
    virtual bool FileExists(const QString& path) = 0;

    // Measures the folder: throws when any part of the tree cannot be read, naming that part,
    // so an incomplete size is never taken for the real one.
    virtual FolderHandle GetFolder(const QString& path) = 0;

    // The mount point that holds the path; equal texts mean one mounted filesystem.
    virtual QString GetDriveName(const QString& path) = 0;

    // True when the folder `inner` is `outer` itself or lies anywhere below it, by what is on the
    // disk (links resolved, same device and inode on the way up), not by how the texts read.
    virtual bool IsSameOrInside(const QString& inner, const QString& outer) = 0;

    // Renames source to destination without ever replacing anything: throws AlreadyExists when
    // the destination name is taken (by anything), CrossDevice when the two lie on different
    // filesystems (bind mounts of one filesystem included).
    virtual void MoveFolder(const QString& source, const QString& destination) = 0;

    // Claims destination with mkdir (AlreadyExists when taken) and copies everything below source
    // into it: file bytes (holes kept), folders, symbolic links as links, FIFOs, sockets and
    // devices recreated (never opened), hard links inside the tree kept as links, permission
    // bits and modification times. On any failure it removes what it created and throws; the
    // source is never changed. Returns what it copied.
    virtual TreeStats CopyFolder(const QString& source, const QString& destination) = 0;

    // Removes the folder and everything below it; with force, read-only items and folders too.
    virtual void DeleteFolder(const QString& path, bool force) = 0;

    // Anchored work: the run opens the destination once and each source once, and does all else
    // through those anchors, so that a path swapped meanwhile cannot redirect it.

    // Opens the folder at path. followLastLink false refuses a last component that is a
    // symbolic link (a source, as dropped); true lets it lead to a folder (the destination).
    virtual std::unique_ptr<FolderAnchor> OpenFolder(const QString& path, bool followLastLink) = 0;
    // Measures the anchored folder, as GetFolder(path) does.
    virtual FolderHandle GetFolder(const FolderAnchor& folder) = 0;
    // MoveFolder(path, path) for the anchored source, to `name` in the anchored destination;
    // refused (NotFound) when the source's name no longer leads to the anchored folder.
    virtual void MoveFolder(const FolderAnchor& source, const FolderAnchor& destination,
                            const QString& name) = 0;
    // Copies the anchored source, as CopyFolder does, into a new temporary folder in the
    // anchored destination (see StagedCopy). forMove: also records what was read, for
    // RemoveCopiedSource. A failure anywhere in the copy, an entry that exists already in the
    // copy included, removes what was made and throws.
    virtual std::unique_ptr<StagedCopy>
    CopyFolderAside(const FolderAnchor& source, const FolderAnchor& destination, bool forMove) = 0;
    // After a published copy made forMove: removes, with force, what of the anchored source is
    // still as the copy read it. Whatever was added, grown, replaced or renamed in since stays,
    // and so does each folder not empty then; those are returned. Throws when the system refuses
    // a removal, the copy being complete either way.
    virtual SourceLeftovers RemoveCopiedSource(const FolderAnchor& source, StagedCopy& copy) = 0;
    // The hidden copies that failed copies could not remove since the last call, each as the
    // failure of its removal (path and reason), for the entry's report line.
    virtual std::vector<FsError> takeCopiesLeftBehind() { return {}; }

    // Removes one file; a missing file, or one the user may not remove, is a failure.
    virtual void DeleteFile(const QString& path) = 0;
    // Throws what DeleteFile would throw for this path, and changes nothing.
    virtual void CheckFileDeletable(const QString& path) = 0;

    // A new empty file, open for writing; an existing regular one is truncated. Anything else at
    // the path, a dangling symbolic link included, is a failure.
    virtual std::unique_ptr<TextStream> CreateTextFile(const QString& path) = 0;
    // Writes into a new temporary file beside the file it replaces; Close() checks every byte
    // reached the disk and then renames it over that file in one step. A symbolic link at path
    // is followed only to a regular file, which is replaced in its own folder (the link stays);
    // a dangling link or one to anything else fails at once, creating nothing. Destroyed without
    // Close(), or on any failure, it removes the temporary file and leaves path as it was.
    virtual std::unique_ptr<TextStream> CreateReplacementTextFile(const QString& path) = 0;
    // Opens an existing regular file for reading from its first line; a line too long for any
    // settings file fails its ReadLine alone.
    virtual std::unique_ptr<TextStream> OpenTextFile(const QString& path) = 0;
};

// Makes a service for one piece of work; throws FsError when it cannot.
using FileSystemFactory = std::function<std::unique_ptr<FileSystemService>()>;
