// Starts Kumoneri: the application's name, version and icon, Qt's own texts in Japanese, and the
// main window over the real file system.
#include "frmKumoneri.h"

#include "PosixFileSystem.h"

#include <QApplication>
#include <QFont>
#include <QIcon>
#include <QLibraryInfo>
#include <QTranslator>

using namespace Qt::StringLiterals;

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    // The name is what a window without a title of its own (the warning box) shows. No display
    // name is set: Qt would append it to every window's title.
    QApplication::setApplicationName(u"kumoneri"_s);
    QApplication::setApplicationVersion(QString::fromUtf8(KUMONERI_VERSION_TEXT));
    QApplication::setWindowIcon(QIcon(u":/icons/org.kumoneri.kumoneri.png"_s));
    // Lets a Wayland desktop match the window to its menu entry and icon.
    QApplication::setDesktopFileName(u"org.kumoneri.kumoneri"_s);

    // The controls are placed in fixed pixels; an 11-pixel Japanese face fills the label boxes
    // without cutting their texts. The Japanese face first, so that kanji take Japanese forms.
    QFont font = QApplication::font();
    font.setFamilies({u"Noto Sans CJK JP"_s, u"Noto Sans JP"_s, u"IPAGothic"_s, u"Yu Gothic UI"_s,
                      u"Meiryo UI"_s, u"MS UI Gothic"_s, font.family()});
    font.setPixelSize(11);
    QApplication::setFont(font);

    // The window speaks Japanese whatever the locale, and so do the buttons Qt labels itself.
    QTranslator qtTexts;
    if (qtTexts.load(u"qtbase_ja"_s, QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(&qtTexts);

    frmKumoneri form(posixFileSystemFactory());
    form.show();
    return QApplication::exec();
}
