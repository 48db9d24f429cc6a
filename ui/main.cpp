// Starts Kumoneri: the command line, the application's name, version and icon, Qt's own texts in
// Japanese, and the main window over the real file system. `kumoneri --version` and `kumoneri
// --help` only print and exit, before anything of the toolkit starts, so that they work without a
// display and leave no settings file behind; any other argument is refused with the usage line.
// Without a display to show the window on, the program says so in the user's language and exits
// with status 1 instead of letting the toolkit abort.
#include "InterfaceFont.h"
#include "WindowIcon.h"
#include "frmKumoneri.h"

#include "service/PosixFileSystem.h"
#include "sys/DescriptorLimit.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QTranslator>

#include <sys/stat.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using posix::posixFileSystemFactory;

using namespace Qt::StringLiterals;

namespace {

// What the program says on the terminal, in one language each.
struct TerminalTexts
{
    const char* help;
    const char* unknownArgument; // followed by the argument, then the usage line
    const char* optionNotAlone;  // the same, for a known option given with another
    const char* usage;
    const char* noDisplayNamed;
    const char* displayUnreachable; // followed by the display's names and Qt's reasons
};

constexpr TerminalTexts englishTexts = {
    "Usage: kumoneri [--help | --version]\n"
    "Moves or copies the folders of at most a set size into one destination folder.\n"
    "\n"
    "Opens the window: drop the destination folder onto the upper box and the source folders\n"
    "onto the lower box, choose the size limit and whether to move or copy, and press Execute.\n"
    "The window's labels are in Japanese. The settings are kept in kumoneri.ini in the folder\n"
    "the program is started in.\n"
    "\n"
    "  --help     print this text and exit\n"
    "  --version  print the version and exit\n",
    "kumoneri: unknown argument: ",
    "kumoneri: --help and --version are given alone, not together: ",
    "Usage: kumoneri [--help | --version]\n",
    "kumoneri: there is no display to show the window on: neither DISPLAY nor WAYLAND_DISPLAY is "
    "set. Start Kumoneri from a desktop session.\n",
    "kumoneri: the window cannot be opened: no display could be reached",
};

constexpr TerminalTexts japaneseTexts = {
    "使い方: kumoneri [--help | --version]\n"
    "設定容量以下のフォルダを移動またはコピーします。\n"
    "\n"
    "ウィンドウを開きます。上の欄に移動先のフォルダを、下の欄に移動元のフォルダをドロップし、\n"
    "容量と動作（移動・コピー）を選んで「実行」を押してください。設定は、起動したフォルダの\n"
    "kumoneri.ini に保存されます。\n"
    "\n"
    "  --help     この説明を表示して終了します\n"
    "  --version  バージョンを表示して終了します\n",
    "kumoneri: 使えない引数です: ",
    "kumoneri: --help と --version はどちらか一つだけを指定してください: ",
    "使い方: kumoneri [--help | --version]\n",
    "kumoneri: ウィンドウを表示するディスプレイがありません（DISPLAY も WAYLAND_DISPLAY "
    "も設定されていません）。デスクトップのセッションから起動してください。\n",
    "kumoneri: ディスプレイに接続できないため、ウィンドウを開けません",
};

constexpr char versionText[] = "kumoneri " KUMONERI_VERSION_TEXT "\n";

// Japanese where the locale that names the language of messages is Japanese, English otherwise.
// The variables are read as the C library ranks them (LC_ALL over LC_MESSAGES over LANG), so the
// choice holds even where the locale itself is not installed.
const TerminalTexts& textsForUser()
{
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0')
            return std::strncmp(value, "ja", 2) == 0 ? japaneseTexts : englishTexts;
    }
    return englishTexts;
}

bool asksForAnswer(const char* argument)
{
    return std::strcmp(argument, "--help") == 0 || std::strcmp(argument, "--version") == 0;
}

// The argument to name when the command line is refused: the first one that is not an option,
// or the second of two options, which only answer alone.
const char* refusedArgument(int argc, char* argv[])
{
    for (int i = 1; i < argc; ++i) {
        if (!asksForAnswer(argv[i]))
            return argv[i];
    }
    return argv[2];
}

bool isSet(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

// True when WAYLAND_DISPLAY names a socket that is there: a path, or a name in XDG_RUNTIME_DIR.
bool waylandSocketExists()
{
    const char* name = std::getenv("WAYLAND_DISPLAY");
    const char* runtimeFolder = std::getenv("XDG_RUNTIME_DIR");
    std::string path;
    if (name[0] == '/')
        path = name;
    else if (runtimeFolder != nullptr && *runtimeFolder != '\0')
        path = std::string(runtimeFolder) + '/' + name;
    struct stat status
    {
    };
    return !path.empty() && ::stat(path.c_str(), &status) == 0 && S_ISSOCK(status.st_mode);
}

// Says that no display could be reached, naming the displays that were tried and Qt's reasons.
void printDisplayUnreachable(const std::vector<QString>& reasons)
{
    const auto value = [](const char* name) {
        const char* text = std::getenv(name);
        return text != nullptr ? text : "";
    };
    std::fprintf(stderr, "%s (DISPLAY=%s WAYLAND_DISPLAY=%s)\n", textsForUser().displayUnreachable,
                 value("DISPLAY"), value("WAYLAND_DISPLAY"));
    for (const QString& reason : reasons)
        std::fprintf(stderr, "  %s\n", reason.toLocal8Bit().constData());
    std::fflush(stderr);
}

// Writes answer to standard output; a closed or full standard output must not pass for an
// answer. The system's reason for a failure is given in the user's language.
int printAnswer(const char* answer)
{
    std::setlocale(LC_ALL, "");
    const bool written = std::fputs(answer, stdout) >= 0;
    if (std::fflush(stdout) == 0 && written)
        return 0;
    std::perror("kumoneri: standard output");
    return 1;
}

// The toolkit's messages while it connects to the display. They are held back: if no platform
// can be started, the program's own message replaces them and Qt's fatal one ("Reinstalling the
// application may fix this problem"), which would abort; otherwise they are passed on unchanged.
struct HeldMessage
{
    QtMsgType type;
    std::string category;
    QString text;
};
std::vector<HeldMessage> heldStartMessages;
QtMessageHandler passOnHandler = nullptr;

void holdStartMessage(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (type != QtFatalMsg) {
        heldStartMessages.push_back(
            {type, context.category != nullptr ? context.category : "default", text});
        return;
    }
    std::vector<QString> reasons;
    for (const HeldMessage& held : heldStartMessages)
        reasons.push_back(held.text);
    printDisplayUnreachable(reasons);
    std::_Exit(1);
}

void passOnHeldStartMessages()
{
    qInstallMessageHandler(passOnHandler);
    for (const HeldMessage& held : heldStartMessages) {
        const QMessageLogContext context(nullptr, 0, nullptr, held.category.c_str());
        passOnHandler(held.type, context, held.text);
    }
    heldStartMessages.clear();
}

} // namespace

int main(int argc, char* argv[])
{
    const TerminalTexts& texts = textsForUser();
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0)
        return printAnswer(versionText);
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0)
        return printAnswer(texts.help);
    if (argc > 1) {
        const char* refused = refusedArgument(argc, argv);
        std::fprintf(stderr, "%s'%s'\n%s",
                     asksForAnswer(refused) ? texts.optionNotAlone : texts.unknownArgument, refused,
                     texts.usage);
        return 2;
    }

    // A platform named by the caller (QT_QPA_PLATFORM, e.g. offscreen) needs no display.
    if (!isSet("QT_QPA_PLATFORM") && !isSet("DISPLAY")) {
        if (!isSet("WAYLAND_DISPLAY")) {
            std::fputs(texts.noDisplayNamed, stderr);
            return 1;
        }
        // Wayland's client library would print its own complaint before Qt's.
        if (!waylandSocketExists()) {
            printDisplayUnreachable({});
            return 1;
        }
    }

    posix::DescriptorLimit::raiseToHardLimit();
    passOnHandler = qInstallMessageHandler(holdStartMessage);
    QApplication app(argc, argv);
    passOnHeldStartMessages();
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
