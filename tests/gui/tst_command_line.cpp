// The program's command line, run as a person runs it from a terminal: `--version` and `--help`
// print their text and exit without a display and without creating kumoneri.ini in the folder
// they are started in, in the language of the user's locale; any other argument is refused with
// the usage line and status 2; without a display the program says so and exits with status 1
// instead of aborting; with no arguments and a platform to show it on, the window starts.
#include "TempTree.h"

#include <QProcess>
#include <QtTest>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>

using namespace Qt::StringLiterals;

class CommandLineTest : public QObject
{
    Q_OBJECT

private slots:
    void answersWithoutDisplayOrSettingsFile_data();
    void answersWithoutDisplayOrSettingsFile();
    void fullStandardOutputIsAnErrorNamingIt();
    void otherArgumentsAreRefusedWithTheUsage_data();
    void otherArgumentsAreRefusedWithTheUsage();
    void withoutDisplayTheProgramSaysSoAndExits_data();
    void withoutDisplayTheProgramSaysSoAndExits();
    void noArgumentsStartTheWindow();
};

namespace {

const QString program = QString::fromUtf8(KUMONERI_PROGRAM);

enum class Language { English, Japanese };

// The environment of a terminal with no display at all (no X, no Wayland, no platform choice)
// and no locale: the caller's locale variables give way to locale's, each "NAME=value".
QProcessEnvironment withoutDisplay(const QStringList& locale = {})
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QString& name : {u"DISPLAY"_s, u"WAYLAND_DISPLAY"_s, u"QT_QPA_PLATFORM"_s, u"LANG"_s,
                                u"LANGUAGE"_s, u"LC_ALL"_s, u"LC_MESSAGES"_s})
        environment.remove(name);
    for (const QString& setting : locale)
        environment.insert(setting.section(u'=', 0, 0), setting.section(u'=', 1));
    return environment;
}

// The caller's own locale settings, as withoutDisplay takes them.
QStringList callersLocale()
{
    const QProcessEnvironment caller = QProcessEnvironment::systemEnvironment();
    QStringList locale;
    for (const QString& name : {u"LANG"_s, u"LANGUAGE"_s, u"LC_ALL"_s, u"LC_MESSAGES"_s}) {
        if (caller.contains(name))
            locale << name + u'=' + caller.value(name);
    }
    return locale;
}

// The locales a terminal may have and the language the program is to answer in.
// more adds the row's other columns.
void addLocaleRows(const char* what, const std::function<void(QTestData&)>& more)
{
    const struct
    {
        const char* name;
        QStringList locale;
        Language language;
    } rows[] = {
        {"no locale", {}, Language::English},
        {"C", {u"LANG=C.UTF-8"_s}, Language::English},
        {"German", {u"LANG=de_DE.UTF-8"_s}, Language::English},
        {"Japanese", {u"LANG=ja_JP.UTF-8"_s}, Language::Japanese},
        {"Japanese messages only",
         {u"LANG=C.UTF-8"_s, u"LC_MESSAGES=ja_JP.UTF-8"_s},
         Language::Japanese},
        {"LC_ALL over LANG", {u"LANG=ja_JP.UTF-8"_s, u"LC_ALL=C.UTF-8"_s}, Language::English},
    };
    for (const auto& row : rows) {
        more(QTest::addRow("%s, %s", what, row.name) << row.locale << row.language);
    }
}

QString settingsFileIn(const TempTree& folder)
{
    return folder.path(u"kumoneri.ini"_s);
}

struct Finished
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Runs the program in folder with environment until it ends; fails the test if it does not end
// by itself or ends by a signal (an abort).
Finished runToEnd(const TempTree& folder, const QProcessEnvironment& environment,
                  const QStringList& arguments)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(folder.root());
    process.start(program, arguments);
    Finished finished;
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        qWarning("the program did not end: %s", qPrintable(process.errorString()));
        return finished;
    }
    finished.out = process.readAllStandardOutput();
    finished.err = process.readAllStandardError();
    if (process.exitStatus() == QProcess::NormalExit)
        finished.exitCode = process.exitCode();
    else
        qWarning("the program crashed: %s", finished.err.constData());
    return finished;
}

// True when text is all in language: English text is ASCII; in Japanese text every line that
// says something holds Japanese.
bool isAllIn(Language language, const QByteArray& text)
{
    const QString decoded = QString::fromUtf8(text);
    const auto isAscii = [](const QString& line) {
        return std::all_of(line.begin(), line.end(), [](QChar c) { return c.unicode() < 0x80; });
    };
    if (language == Language::English)
        return isAscii(decoded);
    const QStringList lines = decoded.split(u'\n', Qt::SkipEmptyParts);
    return std::none_of(lines.begin(), lines.end(), isAscii);
}

bool folderIsEmpty(const TempTree& folder)
{
    return QDir(folder.root())
        .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)
        .isEmpty();
}

} // namespace

void CommandLineTest::answersWithoutDisplayOrSettingsFile_data()
{
    QTest::addColumn<QStringList>("locale");
    QTest::addColumn<Language>("language");
    QTest::addColumn<QString>("argument");
    QTest::addColumn<QByteArray>("firstLine");

    addLocaleRows("--help", [](QTestData& row) { row << u"--help"_s << QByteArray(); });
    QTest::newRow("--version") << QStringList() << Language::English << u"--version"_s
                               << QByteArray("kumoneri " KUMONERI_VERSION_TEXT);
    QTest::newRow("--version, Japanese")
        << QStringList{u"LANG=ja_JP.UTF-8"_s} << Language::English << u"--version"_s
        << QByteArray("kumoneri " KUMONERI_VERSION_TEXT);
}

void CommandLineTest::answersWithoutDisplayOrSettingsFile()
{
    QFETCH(QStringList, locale);
    QFETCH(Language, language);
    QFETCH(QString, argument);
    QFETCH(QByteArray, firstLine);

    TempTree folder;
    QVERIFY(folder.isValid());
    const Finished finished = runToEnd(folder, withoutDisplay(locale), {argument});

    QVERIFY2(finished.exitCode == 0, finished.err.constData());
    QCOMPARE(finished.err, QByteArray());
    QVERIFY2(finished.out.endsWith('\n'), finished.out.constData());
    QVERIFY2(isAllIn(language, finished.out), finished.out.constData());
    if (!firstLine.isEmpty())
        QCOMPARE(finished.out.split('\n').first(), firstLine);
    if (argument == u"--help"_s) {
        // Both languages give the same usage and name the settings file and both options.
        for (const char* named :
             {"kumoneri [--help | --version]", "kumoneri.ini", "  --help ", "  --version "})
            QVERIFY2(finished.out.contains(named), finished.out.constData());
        // The summary under the usage names both modes, in either language.
        const QByteArray summary = finished.out.split('\n').value(1);
        const QByteArray bothModes =
            language == Language::Japanese ? "移動またはコピー" : "Moves or copies";
        QVERIFY2(summary.contains(bothModes), summary.constData());
    }
    QVERIFY2(folderIsEmpty(folder), "the program left something in its working folder");
}

void CommandLineTest::fullStandardOutputIsAnErrorNamingIt()
{
    TempTree folder;
    QVERIFY(folder.isValid());
    QProcess process;
    // The reason is compared with this process's words for it: the same locale.
    process.setProcessEnvironment(withoutDisplay(callersLocale()));
    process.setWorkingDirectory(folder.root());
    process.setStandardOutputFile(u"/dev/full"_s);
    process.start(program, {u"--help"_s});
    QVERIFY2(process.waitForFinished(60000), qPrintable(process.errorString()));

    const QString err = QString::fromLocal8Bit(process.readAllStandardError());
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 1);
    QVERIFY2(err.contains(u"standard output"_s), qPrintable(err));
    QVERIFY2(err.contains(QString::fromLocal8Bit(std::strerror(ENOSPC))), qPrintable(err));
}

void CommandLineTest::otherArgumentsAreRefusedWithTheUsage_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("named");
    QTest::addColumn<bool>("known"); // an option of the program, refused for its company

    QTest::newRow("misspelt") << QStringList{u"--verison"_s} << QByteArray("'--verison'") << false;
    QTest::newRow("other case") << QStringList{u"--Version"_s} << QByteArray("'--Version'")
                                << false;
    QTest::newRow("one dash") << QStringList{u"-version"_s} << QByteArray("'-version'") << false;
    QTest::newRow("with a value") << QStringList{u"--help=all"_s} << QByteArray("'--help=all'")
                                  << false;
    QTest::newRow("a folder") << QStringList{u"/home"_s} << QByteArray("'/home'") << false;
    QTest::newRow("Qt's own option")
        << QStringList{u"-platform"_s, u"offscreen"_s} << QByteArray("'-platform'") << false;
    QTest::newRow("help and more")
        << QStringList{u"--help"_s, u"extra"_s} << QByteArray("'extra'") << false;
    QTest::newRow("both options") << QStringList{u"--version"_s, u"--help"_s}
                                  << QByteArray("'--help'") << true;
    QTest::newRow("both options, the other way")
        << QStringList{u"--help"_s, u"--version"_s} << QByteArray("'--version'") << true;
}

void CommandLineTest::otherArgumentsAreRefusedWithTheUsage()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, named);
    QFETCH(bool, known);

    for (const Language language : {Language::English, Language::Japanese}) {
        const QStringList locale =
            language == Language::Japanese ? QStringList{u"LANG=ja_JP.UTF-8"_s} : QStringList();
        TempTree folder;
        QVERIFY(folder.isValid());
        // A platform is there to start on: the refusal must come before the window.
        QProcessEnvironment environment = withoutDisplay(locale);
        environment.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
        const Finished finished = runToEnd(folder, environment, arguments);

        QCOMPARE(finished.exitCode, 2);
        QCOMPARE(finished.out, QByteArray());
        const QList<QByteArray> lines = finished.err.split('\n');
        QCOMPARE(lines.size(), 3); // the refusal, the usage, and the end of the last line
        QVERIFY2(lines[0].startsWith("kumoneri: ") && lines[0].endsWith(named),
                 finished.err.constData());
        QVERIFY2(lines[1].endsWith(" kumoneri [--help | --version]"), finished.err.constData());
        // A known option is not called unknown: the line says that it answers alone.
        const bool japanese = language == Language::Japanese;
        const QByteArray unknown = japanese ? "使えない引数" : "unknown argument";
        const QByteArray alone = japanese ? "どちらか一つだけ" : "are given alone";
        QVERIFY2(lines[0].contains(known ? alone : unknown), finished.err.constData());
        QVERIFY2(!lines[0].contains(known ? unknown : alone), finished.err.constData());
        QVERIFY2(isAllIn(language, QByteArray(finished.err).replace(named, "")),
                 finished.err.constData());
        QVERIFY2(folderIsEmpty(folder), "the window started");
    }
}

void CommandLineTest::withoutDisplayTheProgramSaysSoAndExits_data()
{
    QTest::addColumn<QStringList>("locale");
    QTest::addColumn<Language>("language");
    QTest::addColumn<QStringList>("display");

    addLocaleRows("none named", [](QTestData& row) { row << QStringList(); });
    // Named, but nothing listens there; no platform can then be started.
    const QStringList unreachable[] = {{u"DISPLAY=:4093"_s}, {u"WAYLAND_DISPLAY=kumoneri-none"_s}};
    for (const QStringList& display : unreachable) {
        QTest::addRow("%s", qPrintable(display.first()))
            << QStringList() << Language::English << display;
        QTest::addRow("%s, Japanese", qPrintable(display.first()))
            << QStringList{u"LANG=ja_JP.UTF-8"_s} << Language::Japanese << display;
    }
}

void CommandLineTest::withoutDisplayTheProgramSaysSoAndExits()
{
    QFETCH(QStringList, locale);
    QFETCH(Language, language);
    QFETCH(QStringList, display);

    TempTree folder;
    QVERIFY(folder.isValid());
    const Finished finished = runToEnd(folder, withoutDisplay(locale + display), {});

    QCOMPARE(finished.exitCode, 1);
    QCOMPARE(finished.out, QByteArray());
    QVERIFY2(finished.err.startsWith("kumoneri: "), finished.err.constData());
    QVERIFY2(!finished.err.contains("Reinstalling"), finished.err.constData());
    // The program's own words are in the user's language; what Qt adds as its reason is not.
    const QByteArray ownWords = finished.err.left(finished.err.indexOf('\n'));
    QVERIFY2(isAllIn(language, ownWords), finished.err.constData());
    for (const QString& setting : display)
        QVERIFY2(ownWords.contains(setting.toUtf8()), finished.err.constData());
    QVERIFY2(folderIsEmpty(folder), "the program left something in its working folder");
}

void CommandLineTest::noArgumentsStartTheWindow()
{
    TempTree folder;
    QVERIFY(folder.isValid());
    QProcess process;
    QProcessEnvironment environment = withoutDisplay();
    environment.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(folder.root());
    process.start(program, QStringList());
    QVERIFY2(process.waitForStarted(60000), qPrintable(process.errorString()));

    // The window's start creates the missing settings file; the program then stays open.
    QTRY_VERIFY_WITH_TIMEOUT(
        QFile::exists(settingsFileIn(folder)) || process.state() == QProcess::NotRunning, 60000);
    const bool stillOpen = process.state() == QProcess::Running;
    process.kill();
    process.waitForFinished(60000);
    QVERIFY2(stillOpen, process.readAllStandardOutput() + process.readAllStandardError());
    QVERIFY(QFile::exists(settingsFileIn(folder)));
    QCOMPARE(process.readAllStandardOutput(), QByteArray());
}

QTEST_GUILESS_MAIN(CommandLineTest)
#include "tst_command_line.moc"
