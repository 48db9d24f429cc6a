// The face the window's texts are drawn in, chosen from the Japanese faces installed.
#include "InterfaceFont.h"

#include <QFontDatabase>

using namespace Qt::StringLiterals;

namespace InterfaceFont {

// Debian's Japanese font packages hold these faces: fonts-noto-cjk Noto Sans CJK JP,
// fonts-ipafont-gothic IPAPGothic, fonts-vlgothic VL PGothic. Each of the last two also holds a
// face whose Latin letters are all one width (IPAGothic, VL Gothic), which would set the labels
// like a terminal; the proportional ones are named.
const QStringList japaneseFamilies = {u"Noto Sans CJK JP"_s, u"Noto Sans JP"_s, u"IPAPGothic"_s,
                                      u"VL PGothic"_s,       u"Yu Gothic UI"_s, u"Meiryo UI"_s,
                                      u"MS UI Gothic"_s};

QString firstInstalled(const QStringList& wanted, const QStringList& installed)
{
    for (const QString& family : wanted) {
        if (installed.contains(family, Qt::CaseInsensitive))
            return family;
    }
    return QString();
}

QFont make(const QFont& base)
{
    QFont font = base;
    const QString installed = firstInstalled(japaneseFamilies, QFontDatabase::families());
    if (!installed.isEmpty())
        font.setFamilies({installed});
    else
        font.setFamilies(japaneseFamilies + QStringList{base.family()});
    font.setPixelSize(11);
    return font;
}

} // namespace InterfaceFont
