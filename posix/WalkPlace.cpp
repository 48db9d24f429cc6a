// A walk node and a name as the place of an error.
#include "WalkPlace.h"

#include "PosixDir.h"
#include "TreeWalk.h"

#include <cerrno>

namespace posix {

namespace {

// Keeps the node and the name rather than a finished path, so the text is built only when asked
// for. Holding the node also keeps its chain of parents alive.
class WalkFolderPlace final : public FsErrorPlace
{
public:
    WalkFolderPlace(std::shared_ptr<WalkFolder> folder, const QByteArray& name,
                    const QByteArray* otherTop)
        : m_folder(std::move(folder)), m_name(name),
          m_otherTop(otherTop ? *otherTop : QByteArray()), m_underOtherTop(otherTop != nullptr)
    {
    }

    QString path() const override
    {
        const QByteArray folder =
            m_underOtherTop ? m_folder->pathUnder(m_otherTop) : m_folder->displayPath();
        // An empty name means the folder itself; otherwise "f" in "/src/a" gives "/src/a/f".
        return displayName(m_name.isEmpty() ? folder : joinBytes(folder, m_name));
    }

    const std::shared_ptr<WalkFolder>& folder() const { return m_folder; }
    bool underOtherTop() const { return m_underOtherTop; }

private:
    const std::shared_ptr<WalkFolder> m_folder;
    const QByteArray m_name;
    const QByteArray m_otherTop;
    // Kept apart from the path, since an empty path alone could not tell whether another top was
    // given.
    const bool m_underOtherTop;
};

FsErrorPlacePtr keepingErrno(WalkFolder& folder, const QByteArray& name, const QByteArray* otherTop)
{
    // Allocating the place may change errno, which a caller may still need for the error it is
    // about to throw.
    const int e = errno;
    // The node must already be owned by a shared_ptr, or shared_from_this throws.
    auto place = std::make_shared<WalkFolderPlace>(folder.shared_from_this(), name, otherTop);
    errno = e;
    return place;
}

} // namespace

FsErrorPlacePtr placeIn(WalkFolder& folder, const QByteArray& name)
{
    return keepingErrno(folder, name, nullptr);
}

FsErrorPlacePtr placeUnder(const QByteArray& otherTop, WalkFolder& folder, const QByteArray& name)
{
    return keepingErrno(folder, name, &otherTop);
}

std::shared_ptr<WalkFolder> heldFolder(const FsErrorPlace& place)
{
    const auto* walkPlace = dynamic_cast<const WalkFolderPlace*>(&place);
    return walkPlace ? walkPlace->folder() : nullptr;
}

// No value means a place of another kind, which is different from false: a walk place under the
// walk's own top.
std::optional<bool> liesUnderOtherTop(const FsErrorPlace& place)
{
    const auto* walkPlace = dynamic_cast<const WalkFolderPlace*>(&place);
    if (!walkPlace)
        return std::nullopt;
    return walkPlace->underOtherTop();
}

} // namespace posix
