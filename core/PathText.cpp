// Path joining and trimming with the native separator.
#include "PathText.h"

#include <QList>

namespace PathText {

QString withoutTrailingSeparator(const QString& path)
{
    // The size test keeps the root whole. Only one separator goes, so "a//" becomes "a/".
    if (path.size() > 1 && path.endsWith(separator))
        return path.chopped(1);
    return path;
}

QString withTrailingSeparator(const QString& path)
{
    // An empty path gains a separator too, so join("", "a") gives "/a".
    if (path.endsWith(separator))
        return path;
    return path + separator;
}

QString join(const QString& folder, const QString& name)
{
    return withTrailingSeparator(folder) + name;
}

bool isPlain(const QString& path)
{
    if (path.contains(QChar(u'\0')))
        return false;
    // Components are compared whole, so "a..b" and "..." stay plain.
    for (const QStringView component : QStringView(path).split(separator)) {
        if (component == u"." || component == u"..")
            return false;
    }
    return true;
}

} // namespace PathText
