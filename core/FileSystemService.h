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
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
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
    QString Name; // its own name: the last component of the path, trailing separators aside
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

// Told how many bytes of file data a copy has written so far. Called on any thread of the copy
// (whichever is copying a large file), one call at a time and with growing counts, at most every
// few hundred kilobytes and once, on the thread that asked for the copy, when the copy ends.
using ByteProgress = std::function<void(std::uint64_t bytesDone)>;

class StagedCopy;

// What a removal of a copied source left in place because it was not as copied.
struct SourceLeftovers
{
    std::uint64_t entries = 0; // none when the whole source went
    QString firstPath;         // the first entry that stayed
};

// What a copy left out because the destination could not hold it or the source could not be
// read, and which kinds of metadata the destination did not keep. Entries left out stay where
// they are in the source (a move removes only what was copied); everything else was copied.
struct CopyShortfall
{
    // Kinds of metadata, as bits of metadataNotKept.
    enum Metadata : unsigned {
        Attributes = 1, // extended attributes (user.*, and as root trusted.* and security.*)
        Acls = 2,       // access and default ACLs
        Owners = 4,
        Modes = 8,
        Times = 16,
        // Not metadata but told with it: the destination is a share that passes no flush on to
        // its server (smbnetfs), so the copy may not be on the server's disk yet.
        Flush = 32,
        // Names of one file that the destination keeps as separate files: it answered the
        // hard link with success and shows each name with a link count of one.
        HardLinks = 64,
    };

    // Entries the destination refused: a link or hard link it cannot make, a name it refuses or
    // folds onto one already copied, a name too long for it. The first one's error names it
    // (its source path) and gives the system's reason.
    std::uint64_t notHeld = 0;
    std::optional<FsError> firstNotHeld;
    // Entries of the source that could not be read, the first as above.
    std::uint64_t unreadable = 0;
    std::optional<FsError> firstUnreadable;
    // Kinds the source had somewhere and the destination did not keep there.
    unsigned metadataNotKept = 0;

    std::uint64_t entriesLeftOut() const { return notHeld + unreadable; }
    bool empty() const { return entriesLeftOut() == 0 && metadataNotKept == 0; }
};

class FileSystemService
{
public:
    virtual ~FileSystemService() = default;

    // Where CopyFolderAside reports its progress from now on; an empty function stops the reports.
    virtual void setByteProgress(ByteProgress progress) { (void)progress; }
    // From now on, measuring and copying a folder end within about a second of `stop` being
    // requested, by throwing RunStopped, with nothing of an unfinished copy left behind. The
    // removal of a copied source and the tear-down of a copy always finish.
    virtual void setStopToken(std::stop_token stop) { (void)stop; }

    // True exactly when a folder exists at the path (a symbolic link to a folder counts, as the
    // desktop shows it as one) and the path names it plainly (PathText::isPlain: no NUL, no "."
    // or ".." component), so that its name is its own. Never throws.
    virtual bool FolderExists(const QString& path) = 0;
    // True exactly when the opened folder holds a folder called `name` (a symbolic link to a
    // folder counts, as for FolderExists): the question the free names ask of the destination,
    // asked of the folder the run opened rather than of whatever its path leads to now. Never
    // throws.
    virtual bool FolderExistsIn(const FolderAnchor& folder, const QString& name) = 0;
    // True when the path itself, as given, is a symbolic link (a trailing separator does not make
    // it followed). Never throws.
    virtual bool IsSymbolicLink(const QString& path) = 0;
    // True exactly when a regular file exists at the path that OpenTextFile would open: a
    // symbolic link counts only where it may be followed (see CreateReplacementTextFile). Never
    // throws.
    virtual bool FileExists(const QString& path) = 0;

    // Folder work goes through opened folders: the run opens the destination once and each
    // source once, and does all else through those anchors, so that a path swapped meanwhile
    // cannot redirect it.

    // Opens the folder at path. followLastLink false refuses a last component that is a
    // symbolic link (a source, as dropped); true lets it lead to a folder (the destination).
    // A path that is not plain (PathText::isPlain) is refused.
    virtual std::unique_ptr<FolderAnchor> OpenFolder(const QString& path, bool followLastLink) = 0;
    // Measures the anchored folder: throws when any part of the tree cannot be read, naming
    // that part, so an incomplete size is never taken for the real one.
    virtual FolderHandle GetFolder(const FolderAnchor& folder) = 0;

    // True when the two folders lie on one filesystem (the same device), so that a rename
    // between them may work. Only the rename knows for sure: two mounts of one filesystem (a
    // bind mount) answer true here, and MoveFolder then throws CrossDevice.
    virtual bool IsSameFilesystem(const FolderAnchor& one, const FolderAnchor& other) = 0;
    // True when the folder `inner` is `outer` itself or lies anywhere below it, by what is on the
    // disk: the same device and inode on the way up from inner through "..", so links and bind
    // mounts are seen through and the texts of the paths play no part. Throws when the way up
    // cannot be read.
    virtual bool IsSameOrInside(const FolderAnchor& inner, const FolderAnchor& outer) = 0;

    // Renames the anchored source to `name` in the anchored destination without ever replacing
    // anything: throws AlreadyExists when the name is taken (by anything), CrossDevice when the
    // two lie on different filesystems (bind mounts of one filesystem included), NotFound when
    // the source's name no longer leads to the anchored folder.
    virtual void MoveFolder(const FolderAnchor& source, const FolderAnchor& destination,
                            const QString& name) = 0;
    // Copies everything below the anchored source into a new temporary folder in the anchored
    // destination (see StagedCopy): file bytes (holes kept), folders, symbolic links as links,
    // FIFOs, sockets and devices recreated (never opened), hard links inside the tree kept as
    // links, owners where allowed, permission bits, modification times, extended attributes and
    // ACLs. The source is never changed; a destination that is the source or lies inside it is
    // refused (EINVAL). forMove: also records what was read, for RemoveCopiedSource. An entry
    // the destination cannot hold (a link, a hard link, a name it refuses, a name that folds
    // onto one already copied, a name too long) or that cannot be read is left out, and
    // metadata the destination refuses is not kept; the copy says so (StagedCopy::shortfall())
    // and goes on. Any other failure (the destination cannot be written: full, read-only, an
    // I/O error) removes what was made and throws, the error saying on which side it happened.
    virtual std::unique_ptr<StagedCopy>
    CopyFolderAside(const FolderAnchor& source, const FolderAnchor& destination, bool forMove) = 0;
    // After a published copy made forMove: removes, with force, what of the anchored source is
    // still as the copy read it (StagedCopy::removeSource, which this asks).
    virtual SourceLeftovers RemoveCopiedSource(const FolderAnchor& source, StagedCopy& copy);
    // The hidden copies that failed copies could not remove since the last call, each as the
    // failure of its removal (path and reason), for the entry's report line.
    virtual std::vector<FsError> takeCopiesLeftBehind() { return {}; }

    // Removes from the anchored destination the hidden partial copies that runs killed or cut
    // off by a power failure left there and that no live run holds; the folders at the paths in
    // `keep` (the run's sources) are never taken for those, whatever their names. Never throws:
    // a leftover that cannot be removed stays.
    virtual void RemoveLeftoverCopies(const FolderAnchor& destination, const QStringList& keep)
    {
        (void)destination;
        (void)keep;
    }

    // Throws when the file could not be removed by its user: a missing file, a folder, a file
    // the user may not change (mode bits, or the immutable attribute, which stops root too) or
    // whose folder the user may not change. Changes nothing.
    virtual void CheckFileDeletable(const QString& path) = 0;

    // The text files below may be reached through a symbolic link at path only when the link is
    // the caller's own or has the owner of the file it leads to; any other link is refused as
    // permission denied and left as it is, and so is what it leads to.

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
