// The calls of RefusedCalls.h: each looks at the armed refusal and otherwise calls the C
// library's own function, found with dlsym(RTLD_NEXT).
#include "RefusedCalls.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Publishes the other settings: arm() stores it last with release and readers load it with
// acquire, so a thread that sees a refusal here also sees the plain armedName and armedError that
// go with it.
std::atomic<RefusedCalls::Refusal> armed{RefusedCalls::Refusal::None};
QByteArray armedName;
int armedError = 0;
// The file made under the name for Refusal::Bytes, whose writes fail.
std::atomic<dev_t> refusedDevice{0};
// An inode number is unique only within one filesystem, so it is compared together with the
// device. The pair holds one file at a time, the one openedAt() noted last.
std::atomic<ino_t> refusedInode{0};

template <typename Function> Function real(const char* name)
{
    // RTLD_NEXT searches the objects after this one, so it finds the C library's function. An
    // ordinary lookup could find the definition below, which would then call itself without end.
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

// Compares the last path component only, as whole bytes: "album/why?.txt" and "why?.txt" both
// match an armed "why?.txt". A null path never matches.
bool meant(RefusedCalls::Refusal refusal, const char* path)
{
    if (armed.load(std::memory_order_acquire) != refusal || !path)
        return false;
    if (armedName == "*")
        return true;
    const char* slash = std::strrchr(path, '/');
    return armedName == QByteArray(slash ? slash + 1 : path);
}

int refused()
{
    // Callers return this result at once, so that no later call can change errno before the
    // program reads it.
    errno = armedError;
    return -1;
}

// Whether fd is the file whose bytes are refused.
bool bytesRefusedFor(int fd)
{
    // Checked first, so that writes cost no extra fstat unless Bytes is armed.
    if (armed.load(std::memory_order_acquire) != RefusedCalls::Refusal::Bytes)
        return false;
    struct stat st;
    return ::fstat(fd, &st) == 0 && st.st_ino == refusedInode.load() &&
           st.st_dev == refusedDevice.load();
}

int openedAt(int dirFd, const char* path, int flags, mode_t mode, int fd)
{
    (void)dirFd;
    (void)mode;
    // The open itself has succeeded and its descriptor is returned as usual. Only the file's
    // identity is noted here, because the later writes carry a descriptor and no name.
    if (fd >= 0 && (flags & O_CREAT) && meant(RefusedCalls::Refusal::Bytes, path)) {
        struct stat st;
        if (::fstat(fd, &st) == 0) {
            refusedDevice.store(st.st_dev);
            refusedInode.store(st.st_ino);
        }
    }
    return fd;
}

// Returns 0 for "go on", which is not a descriptor, or -1 with errno set. O_CREAT alone decides
// between Create and Read, so an open for writing without it counts as Read.
int refusedOpen(const char* path, int flags)
{
    if ((flags & O_CREAT) && meant(RefusedCalls::Refusal::Create, path))
        return refused();
    if (!(flags & O_CREAT) && meant(RefusedCalls::Refusal::Read, path))
        return refused();
    return 0;
}

int madeInstead(int dirFd, const char* path)
{
    using Open = int (*)(int, const char*, int, ...);
    static const Open open = real<Open>("openat");
    // O_EXCL leaves an entry that already has the name untouched. Whether or not this open
    // succeeds, the caller gets the armed error.
    const int fd = open(dirFd, path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0)
        ::close(fd);
    return refused();
}

// Makes newPath a copy of the file oldPath instead of a second name of it.
int copiedInstead(int oldDirFd, const char* oldPath, int newDirFd, const char* newPath)
{
    using Open = int (*)(int, const char*, int, ...);
    static const Open open = real<Open>("openat");
    const int in = open(oldDirFd, oldPath, O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return -1;
    // With O_EXCL an existing newPath fails with EEXIST, as a real linkat would.
    const int out = open(newDirFd, newPath, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (out < 0) {
        ::close(in);
        return -1;
    }
    char buffer[65536];
    ssize_t n;
    bool whole = true;
    // A short write counts as failure and stops further writes, though reading goes on to the end.
    // A file of 70000 bytes typically takes reads of 65536 and 4464, then 0.
    while ((n = ::read(in, buffer, sizeof buffer)) > 0)
        whole = whole && ::write(out, buffer, std::size_t(n)) == n;
    ::close(in);
    ::close(out);
    // n is 0 at the end of the file and -1 after a read error, so success needs both a complete
    // read and complete writes.
    return n == 0 && whole ? 0 : -1;
}

} // namespace

namespace RefusedCalls {

void arm(Refusal refusal, const QByteArray& name, int error)
{
    armedName = name;
    armedError = error;
    // Forgets the file noted under an earlier arming, so that its writes are not refused under the
    // new one.
    refusedDevice.store(0);
    refusedInode.store(0);
    armed.store(refusal, std::memory_order_release);
}

void disarm()
{
    // The name and error stay as they were; with None stored, no check gets as far as using them.
    armed.store(Refusal::None, std::memory_order_release);
}

} // namespace RefusedCalls

extern "C" {

int openat(int dirFd, const char* path, int flags, ...)
{
    using Open = int (*)(int, const char*, int, ...);
    static const Open open = real<Open>("openat");
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list arguments;
        va_start(arguments, flags);
        mode = mode_t(va_arg(arguments, unsigned));
        va_end(arguments);
    }
    // Asked before the real open, so a refused creation leaves no entry behind.
    if (refusedOpen(path, flags) < 0)
        return -1;
    return openedAt(dirFd, path, flags, mode, open(dirFd, path, flags, mode));
}

// What fortified code calls for an openat whose flags the compiler cannot see (no O_CREAT).
int __openat_2(int dirFd, const char* path, int flags)
{
    using Open = int (*)(int, const char*, int);
    static const Open open = real<Open>("__openat_2");
    if (refusedOpen(path, flags) < 0)
        return -1;
    return open(dirFd, path, flags);
}

int mknodat(int dirFd, const char* path, mode_t mode, dev_t device)
{
    using Make = int (*)(int, const char*, mode_t, dev_t);
    static const Make make = real<Make>("mknodat");
    if (meant(RefusedCalls::Refusal::SpecialLeavingFile, path))
        return madeInstead(dirFd, path);
    return make(dirFd, path, mode, device);
}

int mkfifoat(int dirFd, const char* path, mode_t mode)
{
    using Make = int (*)(int, const char*, mode_t);
    static const Make make = real<Make>("mkfifoat");
    if (meant(RefusedCalls::Refusal::SpecialLeavingFile, path))
        return madeInstead(dirFd, path);
    return make(dirFd, path, mode);
}

int symlinkat(const char* target, int dirFd, const char* path)
{
    using Make = int (*)(const char*, int, const char*);
    static const Make make = real<Make>("symlinkat");
    // The real call goes first: if it fails, its own errno reaches the caller, and the armed error
    // replaces only a success.
    const int made = make(target, dirFd, path);
    if (made == 0 && meant(RefusedCalls::Refusal::LinkMadeAnyway, path))
        return refused();
    return made;
}

int linkat(int oldDirFd, const char* oldPath, int newDirFd, const char* newPath, int flags)
{
    using Link = int (*)(int, const char*, int, const char*, int);
    static const Link link = real<Link>("linkat");
    // Only the new name is compared; the name of the existing file plays no part. The armed error
    // is not used for this refusal.
    if (meant(RefusedCalls::Refusal::LinkSplit, newPath))
        return copiedInstead(oldDirFd, oldPath, newDirFd, newPath);
    return link(oldDirFd, oldPath, newDirFd, newPath, flags);
}

ssize_t copy_file_range(int in, off64_t* inOffset, int out, off64_t* outOffset, size_t length,
                        unsigned int flags)
{
    using Copy = ssize_t (*)(int, off64_t*, int, off64_t*, size_t, unsigned int);
    static const Copy copy = real<Copy>("copy_file_range");
    // Only the receiving descriptor matters, and the refusal comes before any byte is copied.
    if (bytesRefusedFor(out))
        return refused();
    return copy(in, inOffset, out, outOffset, length, flags);
}

ssize_t sendfile(int out, int in, off_t* offset, size_t count)
{
    using Send = ssize_t (*)(int, int, off_t*, size_t);
    static const Send send = real<Send>("sendfile");
    if (bytesRefusedFor(out))
        return refused();
    return send(out, in, offset, count);
}

ssize_t pwrite(int fd, const void* buffer, size_t count, off_t offset)
{
    using Write = ssize_t (*)(int, const void*, size_t, off_t);
    static const Write write = real<Write>("pwrite");
    if (bytesRefusedFor(fd))
        return refused();
    return write(fd, buffer, count, offset);
}

} // extern "C"
