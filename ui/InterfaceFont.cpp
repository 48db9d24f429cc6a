#include "InterfaceFont.h"

#include <QFontDatabase>

using namespace Qt::StringLiterals;

namespace InterfaceFont {

const QStringList japaneseFamilies = {u"Noto Sans CJK JP"_s, u"Noto Sans JP"_s, u"IPAGothic"_s,
                                      u"Yu Gothic UI"_s,     u"Meiryo UI"_s,    u"MS UI Gothic"_s};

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
