// The program's command line, run as a person runs it from a terminal: `--version` and `--help`
// print their text and exit without a display and without creating kumoneri.ini in the folder
// they are started in; any other command line starts the window as before.
#include "TempTree.h"

#include <QProcess>
#include <QtTest>

#include <cerrno>
#include <cstring>

using namespace Qt::StringLiterals;

class CommandLineTest : public QObject
{
    Q_OBJECT

private slots:
    void answersWithoutDisplayOrSettingsFile_data();
    void answersWithoutDisplayOrSettingsFile();
    void fullStandardOutputIsAnErrorNamingIt();
    void anyOtherCommandLineStartsTheWindow_data();
    void anyOtherCommandLineStartsTheWindow();
};

namespace {

const QString program = QString::fromUtf8(KUMONERI_PROGRAM);

// The environment of a terminal with no display at all: no X, no Wayland, no platform choice.
QProcessEnvironment withoutDisplay()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QString& name : {u"DISPLAY"_s, u"WAYLAND_DISPLAY"_s, u"QT_QPA_PLATFORM"_s})
        environment.remove(name);
    return environment;
}

QString settingsFileIn(const TempTree& folder)
{
    return folder.path(u"kumoneri.ini"_s);
}

} // namespace

void CommandLineTest::answersWithoutDisplayOrSettingsFile_data()
{
    QTest::addColumn<QString>("argument");
    QTest::addColumn<QByteArray>("firstLine");
    QTest::addColumn<QByteArray>("mentioned"); // somewhere in the text

    QTest::newRow("--version") << u"--version"_s << QByteArray("kumoneri " KUMONERI_VERSION_TEXT)
                               << QByteArray();
    QTest::newRow("--help") << u"--help"_s << QByteArray("使い方: kumoneri [--help | --version]")
                            << QByteArray("kumoneri.ini");
}

void CommandLineTest::answersWithoutDisplayOrSettingsFile()
{
    QFETCH(QString, argument);
    QFETCH(QByteArray, firstLine);
    QFETCH(QByteArray, mentioned);

    TempTree folder;
    QVERIFY(folder.isValid());
    QProcess process;
    process.setProcessEnvironment(withoutDisplay());
    process.setWorkingDirectory(folder.root());
    process.start(program, {argument});
    QVERIFY2(process.waitForFinished(60000), qPrintable(process.errorString()));

    const QByteArray out = process.readAllStandardOutput();
    const QByteArray err = process.readAllStandardError();
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QVERIFY2(process.exitCode() == 0, err.constData());
    QCOMPARE(err, QByteArray());
    QVERIFY2(out.endsWith('\n'), out.constData());
    QCOMPARE(out.split('\n').first(), firstLine);
    QVERIFY2(out.contains(mentioned), out.constData());
    QVERIFY2(!QFile::exists(settingsFileIn(folder)), "the settings file was created");
    QCOMPARE(QDir(folder.root()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList());
}

void CommandLineTest::fullStandardOutputIsAnErrorNamingIt()
{
    TempTree folder;
    QVERIFY(folder.isValid());
    QProcess process;
    process.setProcessEnvironment(withoutDisplay());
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

void CommandLineTest::anyOtherCommandLineStartsTheWindow_data()
{
    QTest::addColumn<QStringList>("arguments");

    QTest::newRow("none") << QStringList();
    QTest::newRow("other case") << QStringList{u"--Version"_s};
    QTest::newRow("one dash") << QStringList{u"-version"_s};
    QTest::newRow("with a value") << QStringList{u"--help=all"_s};
    QTest::newRow("not alone") << QStringList{u"--version"_s, u"--help"_s};
    QTest::newRow("after another") << QStringList{u"x"_s, u"--version"_s};
}

void CommandLineTest::anyOtherCommandLineStartsTheWindow()
{
    QFETCH(QStringList, arguments);

    TempTree folder;
    QVERIFY(folder.isValid());
    QProcess process;
    QProcessEnvironment environment = withoutDisplay();
    environment.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(folder.root());
    process.start(program, arguments);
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
