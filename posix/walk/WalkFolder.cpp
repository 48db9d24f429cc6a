// A walk node's paths, built from its chain of names only when they are asked for, and the
// shared locks of the nodes' descriptors.
#include "walk/WalkFolder.h"

#include "sys/BytePaths.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace posix {

WalkFolder::WalkFolder(std::shared_ptr<WalkFolder> parentFolder, QByteArray ownName)
    : name(std::move(ownName)), depth(parentFolder ? parentFolder->depth + 1 : 0),
      m_parent(std::move(parentFolder))
{
}

WalkFolder::WalkFolder(QByteArray ownName, const QByteArray& topDisplayPath)
    : name(std::move(ownName)), depth(0),
      m_topDisplay(std::make_unique<const QByteArray>(topDisplayPath))
{
}

WalkFolder::~WalkFolder()
{
    std::shared_ptr<WalkFolder> up = std::move(m_parent);
    while (up && up.use_count() == 1) {
        std::shared_ptr<WalkFolder> next = std::move(up->m_parent);
        up = std::move(next);
    }
}

namespace {

// The folders from the top down to `folder`.
std::vector<const WalkFolder*> chainFromTop(const WalkFolder& folder)
{
    std::vector<const WalkFolder*> chain;
    for (const WalkFolder* f = &folder; f; f = f->parent().get())
        chain.push_back(f);
    return {chain.rbegin(), chain.rend()};
}

// start, then the names below the top, joined by appendName(); in one buffer, so that a deep
// folder's path costs its length, not its length times its depth.
QByteArray joinedBelow(const QByteArray& start, const std::vector<const WalkFolder*>& chain,
                       const QByteArray& childName)
{
    qsizetype size = start.size() + childName.size() + 1;
    for (std::size_t i = 1; i < chain.size(); ++i)
        size += chain[i]->name.size() + 1;
    QByteArray path;
    path.reserve(size);
    path.append(start);
    for (std::size_t i = 1; i < chain.size(); ++i)
        appendName(path, chain[i]->name);
    if (!childName.isEmpty())
        appendName(path, childName);
    return path;
}

} // namespace

QByteArray WalkFolder::displayPath(const QByteArray& childName) const
{
    const auto chain = chainFromTop(*this);
    return joinedBelow(*chain.front()->m_topDisplay, chain, childName);
}

QByteArray WalkFolder::pathUnder(const QByteArray& otherTop, const QByteArray& childName) const
{
    return joinedBelow(otherTop, chainFromTop(*this), childName);
}

QByteArray WalkFolder::pathBelowTop() const
{
    return joinedBelow(QByteArray(), chainFromTop(*this), QByteArray());
}

QByteArray WalkFolder::pathBelowTop(const QByteArray& entryName) const
{
    return joinBytes(pathBelowTop(), entryName);
}

std::mutex& WalkFolder::descriptorLock() const
{
    static std::mutex locks[64];
    return locks[(reinterpret_cast<std::uintptr_t>(this) / alignof(WalkFolder)) % 64];
}

} // namespace posix
