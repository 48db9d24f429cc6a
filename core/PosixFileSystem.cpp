// Placeholder until the POSIX service lands: every operation fails.
#include "PosixFileSystem.h"
#include <cerrno>
namespace { [[noreturn]] void notYet(const QString& p) { throw FsError::fromErrno(ENOSYS, p); } }
PosixFileSystem::PosixFileSystem(int walkThreads) : m_walkThreads(walkThreads) {}
// The two existence checks answer false without throwing, so a caller sees an absent path here,
// not an error to catch.
bool PosixFileSystem::FolderExists(const QString&) { return false; }
bool PosixFileSystem::FileExists(const QString&) { return false; }
// notYet() throws an FsError made from ENOSYS and the path. It is marked [[noreturn]], so these
// bodies need no return statement even where they promise a value.
FolderHandle PosixFileSystem::GetFolder(const QString& p) { notYet(p); }
QString PosixFileSystem::GetDriveName(const QString& p) { notYet(p); }
// Where an operation takes two paths, only the first one reaches the error.
bool PosixFileSystem::IsSameOrInside(const QString& p, const QString&) { notYet(p); }
void PosixFileSystem::MoveFolder(const QString& p, const QString&) { notYet(p); }
TreeStats PosixFileSystem::CopyFolder(const QString& p, const QString&) { notYet(p); }
void PosixFileSystem::DeleteFolder(const QString& p, bool) { notYet(p); }
void PosixFileSystem::DeleteFile(const QString& p) { notYet(p); }
void PosixFileSystem::CheckFileDeletable(const QString& p) { notYet(p); }
std::unique_ptr<TextStream> PosixFileSystem::CreateTextFile(const QString& p) { notYet(p); }
std::unique_ptr<TextStream> PosixFileSystem::CreateReplacementTextFile(const QString& p) { notYet(p); }
std::unique_ptr<TextStream> PosixFileSystem::OpenTextFile(const QString& p) { notYet(p); }
// Each call of the factory builds a separate service object, owned by whoever made the call.
FileSystemFactory posixFileSystemFactory() { return [] { return std::make_unique<PosixFileSystem>(); }; }
