// Extended attributes and ACLs of one copied entry, as `cp -a` and `mv` keep them: user.*, the
// access and default ACLs (system.posix_acl_access / _default, which are attributes too), and as
// root trusted.* and security.*. Read and written through the entry's descriptor, or for entries
// that are never opened (links, FIFOs, sockets, devices) through their folder's descriptor and
// name, without following a link. A destination that refuses an attribute does not fail the
// copy: the caller is told which kinds were not kept. Owner, mode and times are the caller's.
#pragma once

#include <QByteArray>

#include <cstddef>
#include <optional>

#include <sys/types.h>

namespace posix {

// What copying the attributes of one entry came to.
struct AttributeOutcome
{
    // CopyShortfall::Attributes and CopyShortfall::Acls for what the source had and the
    // destination did not keep.
    unsigned notKept = 0;
    // When the source had an access ACL that the copy did not get: the group bits (as in a mode,
    // 0070) that the owning group really had. A mode's group bits show an ACL's mask, which may
    // allow more than the owning group had; the copy's mode must not give it that.
    std::optional<mode_t> groupBitsWithoutAcl;
    // Non-zero: the errno by which the destination said it cannot be written at all (EIO,
    // EROFS); the caller fails the copy with it.
    int destinationError = 0;
};

class AttributeCopier
{
public:
    // asRoot: trusted.* and security.* are copied too (only root may read or set them all).
    explicit AttributeCopier(bool asRoot) : m_asRoot(asRoot) {}

    // From the open entry `in` to the open entry `out`.
    AttributeOutcome copy(int in, int out) const;
    // From `name` in the open folder inDir to `name` in the open folder outDir, links not
    // followed.
    AttributeOutcome copyAt(int inDir, int outDir, const QByteArray& name) const;

    // Whether an attribute of this name is one this copy keeps.
    bool copies(const char* attribute) const;

private:
    bool m_asRoot;
};

// The group bits (0070) the owning group has by an access ACL in the kernel's attribute form:
// its own entry, limited by the mask. Null when the value is not a valid ACL.
std::optional<mode_t> ownerGroupBitsOfAcl(const char* value, std::size_t size);

} // namespace posix
