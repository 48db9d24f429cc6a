// Places given as text.
#include "FsErrorPlace.h"

#include "PathText.h"

namespace {

// Owns its strings and never changes them, so copies of an error on several threads can call
// path() without a lock.
class TextPlace final : public FsErrorPlace
{
public:
    TextPlace(QString folder, QString name, bool named)
        : m_folder(std::move(folder)), m_name(std::move(name)), m_named(named)
    {
    }
    QString path() const override { return m_named ? PathText::join(m_folder, m_name) : m_folder; }

private:
    const QString m_folder;
    const QString m_name;
    const bool m_named; // false: the place is m_folder itself
};

} // namespace

FsErrorPlacePtr textPlace(QString path)
{
    // With false, path() returns the text unchanged and the empty name is never joined to it.
    return std::make_shared<TextPlace>(std::move(path), QString(), false);
}

FsErrorPlacePtr textPlace(QString folder, QString name)
{
    return std::make_shared<TextPlace>(std::move(folder), std::move(name), true);
}
