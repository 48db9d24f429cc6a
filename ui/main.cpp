// Starts Kumoneri: the application's name, version and icon, Qt's own texts in Japanese, and the
// main window over the real file system. `kumoneri --version` and `kumoneri --help` only print and
// exit, before anything of the toolkit starts, so that they work without a display and leave no
// settings file behind.
#include "InterfaceFont.h"
#include "WindowIcon.h"
#include "frmKumoneri.h"

#include "DescriptorLimit.h"
#include "PosixFileSystem.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QTranslator>

#include <clocale>
#include <cstdio>
#include <cstring>

using namespace Qt::StringLiterals;

namespace {

constexpr char versionText[] = "kumoneri " KUMONERI_VERSION_TEXT "\n";

constexpr char helpText[] =
    "使い方: kumoneri [--help | --version]\n"
    "設定容量以下のフォルダを移動します。\n"
    "\n"
    "Opens the window: drop the destination folder onto the upper box and the source folders\n"
    "onto the lower box, choose the size limit and the mode (移動 moves, コピー copies), and\n"
    "press 実行. The settings are kept in kumoneri.ini in the folder the program is started in.\n"
    "\n"
    "  --help     print this text and exit\n"
    "  --version  print the version and exit\n";

// The text for a command line that only asks about the program, or nullptr when the window is
// to start. Only the one argument alone is answered: anything else starts the window as it
// always has, Qt's own options included.
const char* answerWithoutWindow(int argc, char* argv[])
{
    if (argc != 2)
        return nullptr;
    if (std::strcmp(argv[1], "--version") == 0)
        return versionText;
    if (std::strcmp(argv[1], "--help") == 0)
        return helpText;
    return nullptr;
}

} // namespace

int main(int argc, char* argv[])
{
    if (const char* answer = answerWithoutWindow(argc, argv)) {
        // The system's reason for a failure below is given in the user's language, as the window
        // would give it.
        std::setlocale(LC_ALL, "");
        // A closed or full standard output must not pass for an answer.
        const bool written = std::fputs(answer, stdout) >= 0;
        if (std::fflush(stdout) == 0 && written)
            return 0;
        std::perror("kumoneri: standard output");
        return 1;
    }

    DescriptorLimit::raiseToHardLimit();
    QApplication app(argc, argv);
    // The name is what a window without a title of its own (the warning box) shows. No display
    // name is set: Qt would append it to every window's title.
    QApplication::setApplicationName(u"kumoneri"_s);
    QApplication::setApplicationVersion(QString::fromUtf8(KUMONERI_VERSION_TEXT));
    QApplication::setWindowIcon(kumoneriWindowIcon());
    // Lets a Wayland desktop match the window to its menu entry and icon.
    QApplication::setDesktopFileName(u"org.kumoneri.kumoneri"_s);

    // The controls are placed in fixed pixels; an 11-pixel Japanese face fills the label boxes
    // without cutting their texts.
    QApplication::setFont(InterfaceFont::make(QApplication::font()));

    // The window speaks Japanese whatever the locale, and so do the buttons Qt labels itself.
    QTranslator qtTexts;
    if (qtTexts.load(u"qtbase_ja"_s, QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(&qtTexts);

    frmKumoneri form(posixFileSystemFactory());
    form.show();
    return QApplication::exec();
}
