// A walk node and a name as the place of an error. The place holds the folder above the one it
// names, with that folder's own name: the named folder, whose descriptors are open while the
// walk works in it, goes when the walk is done with it, and a walk node needs no pointer to
// itself.
#include "walk/WalkPlace.h"

#include "sys/BytePaths.h"
#include "walk/WalkFolder.h"

#include <cerrno>

namespace posix {

namespace {

class WalkFolderPlace final : public FsErrorPlace
{
public:
    // `top`: the path the top's places start from (its display path, or the other top).
    WalkFolderPlace(const WalkFolder& folder, const QByteArray& name, const QByteArray& top,
                    bool underOtherTop)
        : m_above(folder.parent()), m_folderName(folder.name), m_name(name),
          m_top(m_above && !underOtherTop ? QByteArray() : top), m_underOtherTop(underOtherTop)
    {
    }

    QString path() const override
    {
        const QByteArray path = !m_above          ? m_top
                                : m_underOtherTop ? m_above->pathUnder(m_top, m_folderName)
                                                  : m_above->displayPath(m_folderName);
        return displayName(m_name.isEmpty() ? path : joinBytes(path, m_name));
    }

    const WalkFolderPtr& above() const { return m_above; }
    bool underOtherTop() const { return m_underOtherTop; }

private:
    const WalkFolderPtr m_above; // null for the top
    const QByteArray m_folderName;
    const QByteArray m_name;
    const QByteArray m_top;
    const bool m_underOtherTop;
};

FsErrorPlacePtr keepingErrno(const WalkFolder& folder, const QByteArray& name,
                             const QByteArray& top, bool underOtherTop)
{
    const int e = errno;
    auto place = std::make_shared<WalkFolderPlace>(folder, name, top, underOtherTop);
    errno = e;
    return place;
}

} // namespace

FsErrorPlacePtr placeIn(const WalkFolder& folder, const QByteArray& name)
{
    return keepingErrno(folder, name, folder.parent() ? QByteArray() : folder.displayPath(), false);
}

FsErrorPlacePtr placeUnder(const QByteArray& otherTop, const WalkFolder& folder,
                           const QByteArray& name)
{
    return keepingErrno(folder, name, otherTop, true);
}

WalkFolderPtr heldFolder(const FsErrorPlace& place)
{
    const auto* walkPlace = dynamic_cast<const WalkFolderPlace*>(&place);
    return walkPlace ? walkPlace->above() : nullptr;
}

std::optional<bool> liesUnderOtherTop(const FsErrorPlace& place)
{
    const auto* walkPlace = dynamic_cast<const WalkFolderPlace*>(&place);
    if (!walkPlace)
        return std::nullopt;
    return walkPlace->underOtherTop();
}

} // namespace posix
