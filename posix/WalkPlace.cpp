// A walk node and a name as the place of an error; the path is built in one pass over the chain,
// so that asking for the place of a deep folder costs its depth, not its depth squared.
#include "WalkPlace.h"

#include "PosixDir.h"
#include "TreeWalk.h"

#include <cerrno>
#include <vector>

namespace posix {

namespace {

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
        // The chain from the top down; the top stands for itself with its display path.
        std::vector<const WalkFolder*> chain;
        for (const WalkFolder* f = m_folder.get(); f->parent(); f = f->parent().get())
            chain.push_back(f);
        const WalkFolder& top = chain.empty() ? *m_folder : *chain.back()->parent();
        QByteArray path = m_underOtherTop ? m_otherTop : top.displayPath();
        qsizetype size = path.size() + m_name.size() + 1;
        for (const WalkFolder* f : chain)
            size += f->name.size() + 1;
        path.reserve(size);
        // As WalkFolder::displayPath() and joinBytes() put them together, in place.
        const auto append = [&path](const QByteArray& name) {
            if (!path.isEmpty() && !path.endsWith('/'))
                path.append('/');
            path.append(name);
        };
        for (auto f = chain.rbegin(); f != chain.rend(); ++f)
            append((*f)->name);
        if (!m_name.isEmpty()) {
            // An entry is joined even to an empty path, as joinBytes() does.
            if (!path.endsWith('/'))
                path.append('/');
            path.append(m_name);
        }
        return displayName(path);
    }

    const std::shared_ptr<WalkFolder>& folder() const { return m_folder; }
    bool underOtherTop() const { return m_underOtherTop; }

private:
    const std::shared_ptr<WalkFolder> m_folder;
    const QByteArray m_name;
    const QByteArray m_otherTop;
    const bool m_underOtherTop;
};

FsErrorPlacePtr keepingErrno(WalkFolder& folder, const QByteArray& name, const QByteArray* otherTop)
{
    const int e = errno;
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

std::optional<bool> liesUnderOtherTop(const FsErrorPlace& place)
{
    const auto* walkPlace = dynamic_cast<const WalkFolderPlace*>(&place);
    if (!walkPlace)
        return std::nullopt;
    return walkPlace->underOtherTop();
}

} // namespace posix
