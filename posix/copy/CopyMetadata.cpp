// Extended attributes and ACLs of a copied entry, through the raw attribute calls: an ACL is the
// attribute system.posix_acl_access (or _default), so no ACL library is needed to copy one.
#include "copy/CopyMetadata.h"

#include "FileSystemService.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <sys/xattr.h>

namespace posix {

namespace {

constexpr char accessAcl[] = "system.posix_acl_access";
constexpr char defaultAcl[] = "system.posix_acl_default";

// One end of an attribute copy: an open entry, or a name reached through /proc without
// following a link (for entries that are never opened).
struct Endpoint
{
    int fd = -1;
    std::string path; // set: the l*xattr calls on it

    ssize_t list(char* names, std::size_t size) const
    {
        return path.empty() ? ::flistxattr(fd, names, size)
                            : ::llistxattr(path.c_str(), names, size);
    }
    ssize_t get(const char* name, void* value, std::size_t size) const
    {
        return path.empty() ? ::fgetxattr(fd, name, value, size)
                            : ::lgetxattr(path.c_str(), name, value, size);
    }
    int set(const char* name, const void* value, std::size_t size) const
    {
        return path.empty() ? ::fsetxattr(fd, name, value, size, 0)
                            : ::lsetxattr(path.c_str(), name, value, size, 0);
    }
};

Endpoint byName(int dirFd, const QByteArray& name)
{
    Endpoint e;
    e.path = "/proc/self/fd/" + std::to_string(dirFd) + '/' + name.toStdString();
    return e;
}

// Reads a value whole, even when it grows between asking its size and reading it.
bool readValue(const Endpoint& in, const char* name, QByteArray& value)
{
    for (int attempt = 0; attempt < 8; ++attempt) {
        const ssize_t size = in.get(name, nullptr, 0);
        if (size < 0)
            return false;
        value.resize(qsizetype(size));
        const ssize_t got = in.get(name, value.data(), std::size_t(value.size()));
        if (got >= 0) {
            value.truncate(qsizetype(got));
            return true;
        }
        if (errno != ERANGE)
            return false;
    }
    return false;
}

// The list of attribute names, NUL-separated, into `inlineNames` when it fits (the usual case
// for a file with none costs one call and no allocation), else into `heap`.
ssize_t listNames(const Endpoint& in, char* inlineNames, std::size_t inlineSize, QByteArray& heap,
                  const char*& names)
{
    names = inlineNames;
    ssize_t n = in.list(inlineNames, inlineSize);
    for (int attempt = 0; n < 0 && errno == ERANGE && attempt < 8; ++attempt) {
        const ssize_t size = in.list(nullptr, 0);
        if (size < 0)
            return -1;
        heap.resize(qsizetype(size));
        names = heap.constData();
        n = in.list(heap.data(), std::size_t(heap.size()));
    }
    return n;
}

// Attribute errors that end the copy: the destination cannot be written at all. Anything else
// (not supported, not permitted, too large for this filesystem, no room for attributes) only
// means this attribute is not kept.
bool destinationUnwritable(int e)
{
    return e == EIO || e == EROFS;
}

} // namespace

bool AttributeCopier::copies(const char* attribute) const
{
    if (std::strncmp(attribute, "user.", 5) == 0)
        return true;
    if (std::strcmp(attribute, accessAcl) == 0 || std::strcmp(attribute, defaultAcl) == 0)
        return true;
    return m_asRoot && (std::strncmp(attribute, "trusted.", 8) == 0 ||
                        std::strncmp(attribute, "security.", 9) == 0);
}

namespace {

// Whether the ACL just set on `out` reads back as it was set. Only ACLs are read back: they
// decide who may read the copy, and few entries have one.
bool aclKept(const Endpoint& out, const char* name, const QByteArray& set)
{
    QByteArray kept;
    return readValue(out, name, kept) && kept == set;
}

AttributeOutcome copyBetween(const AttributeCopier& copier, const Endpoint& in, const Endpoint& out)
{
    AttributeOutcome outcome;
    char inlineNames[512];
    QByteArray heapNames;
    const char* names = nullptr;
    const ssize_t length = listNames(in, inlineNames, sizeof inlineNames, heapNames, names);
    // None, or a source filesystem without attributes (ENOTSUP); a list that cannot be read at
    // all is said as not kept.
    if (length < 0 && errno != ENOTSUP && errno != ENOSYS)
        outcome.notKept |= CopyShortfall::Attributes;
    if (length <= 0)
        return outcome;

    QByteArray value;
    for (const char* name = names; name < names + length; name += std::strlen(name) + 1) {
        if (!copier.copies(name))
            continue;
        const bool isAccessAcl = std::strcmp(name, accessAcl) == 0;
        const unsigned kind = isAccessAcl || std::strcmp(name, defaultAcl) == 0
                                  ? CopyShortfall::Acls
                                  : CopyShortfall::Attributes;
        if (!readValue(in, name, value)) {
            if (errno == ENODATA)
                continue; // removed since the listing
            outcome.notKept |= kind;
            if (isAccessAcl)
                outcome.groupBitsWithoutAcl = 0; // unknown: the narrowest
            continue;
        }
        if (out.set(name, value.constData(), std::size_t(value.size())) == 0) {
            if (kind != CopyShortfall::Acls || aclKept(out, name, value))
                continue;
            // Taken without an error, yet not kept (ntfs-3g without its acl option).
            outcome.notKept |= kind;
            if (isAccessAcl)
                outcome.groupBitsWithoutAcl =
                    ownerGroupBitsOfAcl(value.constData(), std::size_t(value.size())).value_or(0);
            continue;
        }
        const int e = errno;
        if (destinationUnwritable(e)) {
            outcome.destinationError = e;
            return outcome;
        }
        outcome.notKept |= kind;
        if (isAccessAcl)
            outcome.groupBitsWithoutAcl =
                ownerGroupBitsOfAcl(value.constData(), std::size_t(value.size())).value_or(0);
    }
    return outcome;
}

} // namespace

AttributeOutcome AttributeCopier::copy(int in, int out) const
{
    Endpoint from;
    from.fd = in;
    Endpoint to;
    to.fd = out;
    return copyBetween(*this, from, to);
}

AttributeOutcome AttributeCopier::copyAt(int inDir, int outDir, const QByteArray& name) const
{
    return copyBetween(*this, byName(inDir, name), byName(outDir, name));
}

std::optional<mode_t> ownerGroupBitsOfAcl(const char* value, std::size_t size)
{
    // The kernel's form: a 4-byte version (2), then 8-byte entries of a 2-byte tag, 2-byte
    // permissions and 4-byte id, in the machine's byte order.
    constexpr std::uint32_t version = 2;
    constexpr std::uint16_t groupObject = 0x04;
    constexpr std::uint16_t mask = 0x10;
    if (size < 4 || (size - 4) % 8 != 0)
        return std::nullopt;
    std::uint32_t header;
    std::memcpy(&header, value, 4);
    if (header != version)
        return std::nullopt;
    std::optional<unsigned> group;
    unsigned limit = 7;
    for (std::size_t at = 4; at < size; at += 8) {
        std::uint16_t tag, permissions;
        std::memcpy(&tag, value + at, 2);
        std::memcpy(&permissions, value + at + 2, 2);
        if (tag == groupObject)
            group = permissions & 7u;
        else if (tag == mask)
            limit = permissions & 7u;
    }
    if (!group)
        return std::nullopt;
    return mode_t((*group & limit) << 3);
}

} // namespace posix
