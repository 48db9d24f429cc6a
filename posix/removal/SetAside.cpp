// Entries set aside under a hidden name while they are judged.
#include "removal/SetAside.h"

#include "quirks/FilesystemQuirks.h"
#include "sys/BytePaths.h"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace posix {

namespace {

// Length of the random part and of the code alike; splitHidden() cuts names by it, so changing it
// makes hidden names left by earlier runs unrecognisable.
constexpr qsizetype partLength = 6;
constexpr qsizetype longestName = 255;
// 36 characters and the closing zero byte, so sizeof is 37 and the last usable index is 35.
const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";

// Six characters of a 64-bit FNV-1a hash of the random part and the name: about 31 bits, so
// that no name made by hand or by chance has a code that fits.
QByteArray codeOf(const QByteArray& random, const QByteArray& name)
{
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    const auto add = [&](const QByteArray& bytes) {
        for (const char c : bytes) {
            // Without the cast, a signed char above 0x7f would be sign-extended and change the
            // upper bits too, giving another code for the same name.
            hash ^= uchar(c);
            hash *= 0x100000001b3ULL;
        }
    };
    add(random);
    add(QByteArrayLiteral("-"));
    add(name);
    QByteArray code(partLength, Qt::Uninitialized);
    for (char& c : code) {
        c = letters[hash % 36];
        hash /= 36;
    }
    return code;
}

// The random part, code and carried name of a hidden name of the right form; false otherwise.
bool splitHidden(const QByteArray& hidden, QByteArray& random, QByteArray& code, QByteArray& name)
{
    const QByteArray& start = SetAside::stem();
    // The stem has 19 bytes, so anything under 31 cannot hold both parts; past this check the cuts
    // below stay inside the name.
    if (!hidden.startsWith(start) || hidden.size() < start.size() + 2 * partLength)
        return false;
    random = hidden.mid(start.size(), partLength);
    code = hidden.mid(start.size() + partLength, partLength);
    const qsizetype rest = start.size() + 2 * partLength;
    if (hidden.size() == rest) {
        name.clear();
        return true;
    }
    // A dash with nothing after it is refused: chooseName() adds the dash only together with a
    // name.
    if (hidden.at(rest) != '-' || hidden.size() == rest + 1)
        return false;
    name = hidden.mid(rest + 1);
    return true;
}

} // namespace

const QByteArray& SetAside::stem()
{
    static const QByteArray start = QByteArrayLiteral(".kumoneri-removing-");
    return start;
}

bool SetAside::isHiddenName(const QByteArray& name)
{
    QByteArray random, code, original;
    return splitHidden(name, random, code, original) && codeOf(random, original) == code;
}

QByteArray SetAside::originalName(const QByteArray& hidden)
{
    QByteArray random, code, original;
    // The result is also empty for a genuine hidden name that carries none; isHiddenName() tells
    // the two cases apart.
    if (!splitHidden(hidden, random, code, original) || codeOf(random, original) != code)
        return {};
    return original;
}

void SetAside::chooseName(const QByteArray& name)
{
    // One generator per thread, so workers choosing names at the same time share no state and need
    // no lock.
    thread_local std::mt19937 generator{std::random_device{}()};
    std::uniform_int_distribution<int> pick(0, int(sizeof letters) - 2);
    QByteArray random(partLength, Qt::Uninitialized);
    for (char& c : random)
        c = letters[pick(generator)];
    // Stem, two parts and dash take 32 bytes: a name of 223 bytes makes exactly 255 and is
    // carried, one of 224 is left out.
    const qsizetype carried = stem().size() + 2 * partLength + 1 + name.size();
    const QByteArray original = carried <= longestName ? name : QByteArray();
    // The code covers what is really carried, an empty name when it was too long, because the
    // check can only recompute it from the hidden name itself.
    m_name = stem() + random + codeOf(random, original);
    if (!original.isEmpty())
        m_name += '-' + original;
}

namespace {

// 0 for a call that returned 0, else its errno.
int errorOf(int result)
{
    return result == 0 ? 0 : errno;
}

} // namespace

int SetAside::renameToFreeName(int dirFd, const QByteArray& from, const QByteArray& to) const
{
    struct stat st;
    if (::fstatat(dirFd, to.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        return EEXIST;
    // Only ENOENT shows that the name is free; after any other failure nothing is renamed.
    if (errno != ENOENT)
        return errno;
    return errorOf(::renameat(dirFd, from.constData(), dirFd, to.constData()));
}

SetAside::TakeResult SetAside::take(int dirFd, const QByteArray& name)
{
    chooseName(name);
    for (int attempt = 0;; ++attempt) {
        int e = 0;
        if (m_noReplace) {
            e = errorOf(
                ::renameat2(dirFd, name.constData(), dirFd, m_name.constData(), RENAME_NOREPLACE));
            if (e != 0 && FilesystemQuirks::renameNoReplaceMissing(e)) {
                // Remembered for this object's later calls. The same hidden name is tried again,
                // since the refused call did not use it.
                m_noReplace = false;
                continue;
            }
        } else {
            e = renameToFreeName(dirFd, name, m_name);
        }
        if (e == 0)
            return {TakeResult::Taken};
        // The hidden name is held by an entry that could not be given its name back (or, by
        // chance, by one of the user's): another one.
        if ((e == EEXIST || e == ENOTEMPTY) && attempt < 100) {
            chooseName(name);
            continue;
        }
        return {e == ENOENT ? TakeResult::Gone : TakeResult::Refused, e};
    }
}

int SetAside::renameBackWithoutReplacing(int dirFd, const QByteArray& name) const
{
    struct stat st;
    if (::fstatat(dirFd, m_name.constData(), &st, AT_SYMLINK_NOFOLLOW) < 0)
        return errno;
    // A folder cannot be given a second hard link, so it takes the way over a claimed empty
    // folder.
    if (S_ISDIR(st.st_mode))
        return renameOverClaim(dirFd, m_name, name);
    // linkat fails with EEXIST rather than replace, and without flags it links a symbolic link
    // itself, not its target. The hidden name goes only after the link exists, so the file is
    // never without a name.
    if (::linkat(dirFd, m_name.constData(), dirFd, name.constData(), 0) == 0)
        return errorOf(::unlinkat(dirFd, m_name.constData(), 0));
    if (errno == EEXIST)
        return EEXIST;
    // Reached when the link failed for another reason than a taken name, as on filesystems without
    // hard links.
    return renameToFreeName(dirFd, m_name, name);
}

SetAside::GiveBackResult SetAside::giveBack(int dirFd, const QByteArray& name)
{
    int e = 0;
    if (m_noReplace) {
        e = errorOf(
            ::renameat2(dirFd, m_name.constData(), dirFd, name.constData(), RENAME_NOREPLACE));
        // Needed although take() clears m_noReplace: after adopt() alone, no take() has yet found
        // out what the filesystem can do.
        if (e != 0 && FilesystemQuirks::renameNoReplaceMissing(e))
            e = renameBackWithoutReplacing(dirFd, name);
    } else {
        e = renameBackWithoutReplacing(dirFd, name);
    }
    if (e == 0)
        return {GiveBackResult::GivenBack, name};
    // ENOTEMPTY also means a taken name, by a folder that holds entries.
    if (e == EEXIST || e == ENOTEMPTY)
        return {GiveBackResult::KeptHidden, m_name};
    return {GiveBackResult::Refused, m_name, e};
}

} // namespace posix
