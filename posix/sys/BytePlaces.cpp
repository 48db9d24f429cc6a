// A byte path, and a name in a folder's byte path, as places of errors.
#include "sys/BytePlaces.h"

#include "sys/BytePaths.h"

#include <cerrno>

namespace posix {

namespace {

class BytePathPlace final : public FsErrorPlace
{
public:
    BytePathPlace(const QByteArray& folder, const QByteArray& name, bool named)
        : m_folder(folder), m_name(name), m_named(named)
    {
    }
    QString path() const override
    {
        return displayName(m_named ? joinBytes(m_folder, m_name) : m_folder);
    }

private:
    const QByteArray m_folder;
    const QByteArray m_name;
    const bool m_named; // false: the place is m_folder itself
};

FsErrorPlacePtr keepingErrno(const QByteArray& folder, const QByteArray& name, bool named)
{
    const int e = errno;
    auto place = std::make_shared<BytePathPlace>(folder, name, named);
    errno = e;
    return place;
}

} // namespace

FsErrorPlacePtr placeOf(const QByteArray& path)
{
    return keepingErrno(path, QByteArray(), false);
}

FsErrorPlacePtr placeOf(const QByteArray& folder, const QByteArray& name)
{
    return keepingErrno(folder, name, true);
}

} // namespace posix
