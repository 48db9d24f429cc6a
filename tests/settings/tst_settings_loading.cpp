// Loading "kumoneri.ini" at start: what the two boxes show for each kind of file, that an
// existing file is never changed, that a missing one is written with the default content, and
// that no failure is ever reported.
#include "BecomeNobody.h"
#include "ChildProcess.h"
#include "FakeSettingsBoxes.h"
#include "ImmutableGuard.h"
#include "PlantedSettingsLink.h"
#include "ScopedWorkingDirectory.h"
#include "SettingsFile.h"
#include "TempTree.h"
#include "service/PosixFileSystem.h"

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QtTest>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using posix::PosixFileSystem;
using posix::posixFileSystemFactory;

using namespace Qt::StringLiterals;

namespace {

const QByteArray defaultFileContent = "Size=1M\r\nMode=\xE7\xA7\xBB\xE5\x8B\x95\r\n"; // 移動

// The service a piece of work gets, except that its FileExists cannot give an answer.
class FileExistsUnanswered : public PosixFileSystem
{
public:
    bool FileExists(const QString& path) override
    {
        throw FsError(FsError::NotFound + 1000, 0, u"no answer"_s, path);
    }
};

QStringList entriesOf(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden |
                                  QDir::System);
}

// What a load in a child process saw, handed back to the test process.
struct LoadOutcome
{
    QString size;
    QString mode;
    QStringList warnings;
    QByteArray fileAfter;
    bool fileExistsAfter = false;

    QByteArray serialize() const
    {
        QByteArray bytes;
        QDataStream out(&bytes, QIODevice::WriteOnly);
        out << size << mode << warnings << fileAfter << fileExistsAfter;
        return bytes;
    }
    static LoadOutcome deserialize(const QByteArray& bytes)
    {
        LoadOutcome outcome;
        QDataStream in(bytes);
        in >> outcome.size >> outcome.mode >> outcome.warnings >> outcome.fileAfter >>
            outcome.fileExistsAfter;
        return outcome;
    }
};

// Loads in `folder` with the real service and reports what the boxes and the file show after.
LoadOutcome loadIn(const QString& folder)
{
    ScopedWorkingDirectory inFolder(folder);
    if (!inFolder.entered())
        throw std::runtime_error("cannot enter the test folder");
    FakeSettingsBoxes boxes;
    LoadSettings(boxes, posixFileSystemFactory());
    LoadOutcome outcome;
    outcome.size = boxes.size;
    outcome.mode = boxes.mode;
    outcome.warnings = boxes.warnings;
    const QString file = folder + u"/kumoneri.ini"_s;
    outcome.fileExistsAfter = QFileInfo::exists(file);
    // Only a regular file is read back: opening a FIFO would wait for a writer.
    if (QFileInfo(file).isFile())
        outcome.fileAfter = TempTree::read(file);
    return outcome;
}

} // namespace

class SettingsLoading : public QObject
{
    Q_OBJECT

private slots:
    void existingFileFillsBoxesAndStaysUnchanged_data();
    void existingFileFillsBoxesAndStaysUnchanged();
    void firstStartWritesDefaultFile();
    void firstStartInFolderThatRefusesNewFilesShowsDefaults();
    void unreadableFileKeepsStartTexts();
    void missingServiceKeepsStartTexts();
    void fileTestWithoutAnswerCountsAsPresent();
    void folderNamedLikeTheFileIsNotTakenForIt();
    void fifoNamedLikeTheFileDoesNotHoldUpTheStart();
    void linkNamedLikeTheFileIsReadOnlyWhenItLeadsToARegularFile_data();
    void linkNamedLikeTheFileIsReadOnlyWhenItLeadsToARegularFile();
    void hugeSingleLineLoadsWithLittleMemory();
    void linkIsReadOnlyWhenItIsTheCallersOrHasTheFilesOwner_data();
    void linkIsReadOnlyWhenItIsTheCallersOrHasTheFilesOwner();
};

void SettingsLoading::existingFileFillsBoxesAndStaysUnchanged_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("size");
    QTest::addColumn<QString>("mode");

    // Written by the program itself.
    QTest::newRow("move mode, CR LF") << "Size=1M\r\nMode=移動\r\n"_ba << u"1M"_s << u"移動"_s;
    QTest::newRow("copy mode, CR LF")
        << "Size=256K\r\nMode=コピー\r\n"_ba << u"256K"_s << u"コピー"_s;
    // Edited by hand.
    QTest::newRow("LF line ends") << "Size=1G\nMode=コピー\n"_ba << u"1G"_s << u"コピー"_s;
    QTest::newRow("last line without line end")
        << "Size=2T\r\nMode=コピー"_ba << u"2T"_s << u"コピー"_s;
    QTest::newRow("third line ignored")
        << "Size=1K\r\nMode=コピー\r\nSize=9G\r\n"_ba << u"1K"_s << u"コピー"_s;
    QTest::newRow("byte-order mark skipped")
        << "\xEF\xBB\xBFSize=1M\r\nMode=コピー\r\n"_ba << u"1M"_s << u"コピー"_s;
    QTest::newRow("CR alone does not end a line")
        << "Size=1M\rMode=コピー\r"_ba << u"1M\rMode=コピー"_s << u"移動"_s;
    QTest::newRow("bytes that are not UTF-8") << "Size=\xFF\x80"
                                                 "1M\r\nMode=コピー\r\n"_ba
                                              << u"\uFFFD\uFFFD1M"_s << u"コピー"_s;
    QTest::newRow("NUL inside a value")
        << "Size=1\0M\r\nMode=コピー\r\n"_ba << u"1\0M"_s << u"コピー"_s;
    {
        // The reader takes the file in chunks of 64 KiB; this line's CR ends the first chunk
        // and its LF starts the second.
        const QByteArray longValue(65536 - 1 - 5, '7');
        QTest::newRow("line end across the reader's chunks")
            << "Size="_ba + longValue + "\r\nMode=コピー\r\n"_ba << QString::fromLatin1(longValue)
            << u"コピー"_s;
    }
    {
        // Lines are read up to 64 KiB, without their line end; a longer one fails its step.
        const QByteArray longestValue(64 * 1024 - 5, '7');
        QTest::newRow("longest size line") << "Size="_ba + longestValue + "\r\nMode=コピー\r\n"_ba
                                           << QString::fromLatin1(longestValue) << u"コピー"_s;
        QTest::newRow("size line too long: its box keeps its text")
            << "Size="_ba + longestValue + "7\r\nMode=コピー\r\n"_ba << u"512"_s << u"コピー"_s;
        // The failed read keeps the size line for the mode step, which the mode check mends.
        QTest::newRow("mode line too long")
            << "Size=1M\r\nMode="_ba + longestValue + "7\r\n"_ba << u"1M"_s << u"移動"_s;
    }
    // Empty or one-line files: a failed read keeps the previous line for the next step.
    QTest::newRow("empty file") << QByteArray() << u"512"_s << u"移動"_s;
    QTest::newRow("only the size line") << "Size=256K\r\n"_ba << u"256K"_s << u"移動"_s;
    QTest::newRow("only the mode line for copy")
        << "Mode=コピー\r\n"_ba << u"コピー"_s << u"コピー"_s;
    // Lines feed boxes by position; the key is never read.
    QTest::newRow("keys in the other order")
        << "Mode=コピー\r\nSize=1M\r\n"_ba << u"コピー"_s << u"移動"_s;
    QTest::newRow("other keys of five characters")
        << "abcde2T\r\nxxxxxコピー\r\n"_ba << u"2T"_s << u"コピー"_s;
    QTest::newRow("five Japanese characters before the value")
        << "容量の設定1M\r\n動作の種類コピー\r\n"_ba << u"1M"_s << u"コピー"_s;
    QTest::newRow("character outside the BMP counts once")
        << "Siz\xF0\x9D\x84\x9E=12\r\nMode=コピー\r\n"_ba << u"12"_s << u"コピー"_s;
    // Values are taken as they stand.
    QTest::newRow("size line of exactly five characters")
        << "Size=\r\nMode=移動\r\n"_ba << QString() << u"移動"_s;
    QTest::newRow("size value with blanks kept")
        << "Size= 5 K \r\nMode=移動\r\n"_ba << u" 5 K "_s << u"移動"_s;
    QTest::newRow("size value not judged")
        << "Size=lots\r\nMode=コピー\r\n"_ba << u"lots"_s << u"コピー"_s;
    // Lines too short to hold a key leave their box alone.
    QTest::newRow("short size line") << "Siz\r\nMode=コピー\r\n"_ba << u"512"_s << u"コピー"_s;
    QTest::newRow("empty size line") << "\r\nMode=コピー\r\n"_ba << u"512"_s << u"コピー"_s;
    QTest::newRow("four-character size line")
        << "Size\r\nMode=コピー\r\n"_ba << u"512"_s << u"コピー"_s;
    QTest::newRow("short mode line") << "Size=1M\r\nMod\r\n"_ba << u"1M"_s << u"移動"_s;
    // The mode check.
    QTest::newRow("mode line of exactly five characters")
        << "Size=1M\r\nMode=\r\n"_ba << u"1M"_s << u"移動"_s;
    QTest::newRow("mode with a trailing blank")
        << "Size=1M\r\nMode=コピー \r\n"_ba << u"1M"_s << u"移動"_s;
    QTest::newRow("mode in other words") << "Size=1M\r\nMode=copy\r\n"_ba << u"1M"_s << u"移動"_s;
    QTest::newRow("mode in half-width katakana")
        << "Size=1M\r\nMode=\xEF\xBD\xBA\xEF\xBE\x9F\xEF\xBD\xB0\r\n"_ba << u"1M"_s << u"移動"_s;
}

void SettingsLoading::existingFileFillsBoxesAndStaysUnchanged()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, size);
    QFETCH(QString, mode);

    TempTree tree;
    QVERIFY2(tree.isValid(), "no temporary folder");
    tree.fileWithContent(u"kumoneri.ini"_s, content);

    const LoadOutcome outcome = loadIn(tree.root());

    QCOMPARE(outcome.size, size);
    QCOMPARE(outcome.mode, mode);
    QVERIFY2(outcome.warnings.isEmpty(), qPrintable(outcome.warnings.join(u" | "_s)));
    QVERIFY2(outcome.fileAfter == content,
             qPrintable(u"the file changed to: "_s + QString::fromUtf8(outcome.fileAfter)));
    QCOMPARE(entriesOf(tree.root()), QStringList{u"kumoneri.ini"_s});
}

void SettingsLoading::firstStartWritesDefaultFile()
{
    TempTree tree;
    QVERIFY2(tree.isValid(), "no temporary folder");

    const LoadOutcome outcome = loadIn(tree.root());

    QCOMPARE(outcome.size, u"1M"_s);
    QCOMPARE(outcome.mode, u"移動"_s);
    QVERIFY2(outcome.warnings.isEmpty(), qPrintable(outcome.warnings.join(u" | "_s)));
    QVERIFY2(outcome.fileExistsAfter, "the default file was not written");
    QVERIFY2(outcome.fileAfter == defaultFileContent,
             qPrintable(u"the default file holds: "_s +
                        QString::fromLatin1(outcome.fileAfter.toPercentEncoding())));

    // The next start reads what the first one wrote.
    const LoadOutcome again = loadIn(tree.root());
    QCOMPARE(again.size, u"1M"_s);
    QCOMPARE(again.mode, u"移動"_s);
    QVERIFY(again.fileAfter == defaultFileContent);
}

void SettingsLoading::firstStartInFolderThatRefusesNewFilesShowsDefaults()
{
    TempTree tree;
    QVERIFY2(tree.isValid(), "no temporary folder");
    const QString folder = tree.dir(u"locked"_s);
    const ImmutableGuard locked(QFile::encodeName(folder));
    // Without root the mode bits do the same.
    const bool closedByMode =
        !locked.ok() && geteuid() != 0 && chmod(QFile::encodeName(folder).constData(), 0555) == 0;
    if (!locked.ok() && !closedByMode)
        QSKIP(qPrintable(u"cannot make a folder refuse new files here: "_s + locked.error()));

    const LoadOutcome outcome = loadIn(folder);
    if (closedByMode)
        chmod(QFile::encodeName(folder).constData(), 0755);

    QCOMPARE(outcome.size, u"1M"_s);
    QCOMPARE(outcome.mode, u"移動"_s);
    QVERIFY2(outcome.warnings.isEmpty(), qPrintable(outcome.warnings.join(u" | "_s)));
    QVERIFY2(!outcome.fileExistsAfter, "a file appeared in a folder that refuses new files");
}

void SettingsLoading::unreadableFileKeepsStartTexts()
{
    TempTree tree;
    QVERIFY2(tree.isValid(), "no temporary folder");
    const QByteArray content = "Size=1G\r\nMode=コピー\r\n"_ba;
    const QString file = tree.fileWithContent(u"kumoneri.ini"_s, content);
    // The user "nobody" must reach the folder, but not read the file.
    QVERIFY(QFile::setPermissions(tree.root(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                   QFileDevice::ExeOwner | QFileDevice::ExeGroup |
                                                   QFileDevice::ExeOther));
    QVERIFY(chmod(QFile::encodeName(file).constData(), 0) == 0);

    const ChildResult child = runInChild([&] {
        becomeNobody();
        return loadIn(tree.root()).serialize();
    });
    VERIFY_CHILD(child);
    const LoadOutcome outcome = LoadOutcome::deserialize(child.output);

    QCOMPARE(outcome.size, u"512"_s);
    QCOMPARE(outcome.mode, u"移動"_s);
    QVERIFY2(outcome.warnings.isEmpty(), qPrintable(outcome.warnings.join(u" | "_s)));
    QVERIFY(chmod(QFile::encodeName(file).constData(), 0600) == 0);
    QVERIFY2(TempTree::read(file) == content, "the unreadable file was changed");
}

void SettingsLoading::missingServiceKeepsStartTexts()
{
    TempTree tree;
    QVERIFY2(tree.isValid(), "no temporary folder");
    ScopedWorkingDirectory inFolder(tree.root());
    QVERIFY(inFolder.entered());

    FakeSettingsBoxes boxes;
    LoadSettings(boxes, []() -> std::unique_ptr<FileSystemService> {
        throw FsError(FsError::ServiceUnavailable, 0, u"the file system service is missing"_s);
    });

    QCOMPARE(boxes.size, u"512"_s);
    QCOMPARE(boxes.mode, u"移動"_s);
    QVERIFY2(boxes.warnings.isEmpty(), qPrintable(boxes.warnings.join(u" | "_s)));
    QVERIFY2(entriesOf(tree.root()).isEmpty(), "something was written without a service");
}

void SettingsLoading::fileTestWithoutAnswerCountsAsPresent()
{
    // Given a folder without the file and a service that cannot tell whether the file is there,
    // loading takes the reading branch: the open fails, no default file is written, and the
    // boxes keep their start texts.
    TempTree tree;
    QVERIFY2(tree.isValid(), "no temporary folder");
    ScopedWorkingDirectory inFolder(tree.root());
    QVERIFY(inFolder.entered());

    FakeSettingsBoxes boxes;
    LoadSettings(boxes, [] { return std::make_unique<FileExistsUnanswered>(); });

    QCOMPARE(boxes.size, u"512"_s);
    QCOMPARE(boxes.mode, u"移動"_s);
    QVERIFY2(entriesOf(tree.root()).isEmpty(), "the default file was written");

    // With the file there, the same service reads it.
    tree.fileWithContent(u"kumoneri.ini"_s, "Size=256K\r\nMode=コピー\r\n"_ba);
    FakeSettingsBoxes reading;
    LoadSettings(reading, [] { return std::make_unique<FileExistsUnanswered>(); });
    QCOMPARE(reading.size, u"256K"_s);
    QCOMPARE(reading.mode, u"コピー"_s);
}

void SettingsLoading::folderNamedLikeTheFileIsNotTakenForIt()
{
    // A folder is no settings file: loading tries to create the file, which fails, and shows
    // the default texts; the folder stays as it was.
    TempTree tree;
    QVERIFY2(tree.isValid(), "no temporary folder");
    tree.file(u"kumoneri.ini/inside"_s, 3);

    const LoadOutcome outcome = loadIn(tree.root());

    QCOMPARE(outcome.size, u"1M"_s);
    QCOMPARE(outcome.mode, u"移動"_s);
    QVERIFY2(outcome.warnings.isEmpty(), qPrintable(outcome.warnings.join(u" | "_s)));
    QVERIFY(QFileInfo(tree.path(u"kumoneri.ini"_s)).isDir());
    QCOMPARE(TempTree::read(tree.path(u"kumoneri.ini/inside"_s)), "xxx"_ba);
}

void SettingsLoading::fifoNamedLikeTheFileDoesNotHoldUpTheStart()
{
    // A FIFO is no settings file either, and opening one to write waits for a reader that never
    // comes: the start must go on with the default texts and leave the FIFO alone.
    TempTree tree;
    QVERIFY2(tree.isValid(), "no temporary folder");
    const QString fifo = tree.path(u"kumoneri.ini"_s);
    QVERIFY(mkfifo(QFile::encodeName(fifo).constData(), 0644) == 0);

    const ChildResult child = runInChild([&] {
        alarm(5); // a start held up this long counts as hung
        return loadIn(tree.root()).serialize();
    });
    QVERIFY2(child.status == ChildResult::Done, qPrintable(u"the start hung: "_s + child.why));
    const LoadOutcome outcome = LoadOutcome::deserialize(child.output);

    QCOMPARE(outcome.size, u"1M"_s);
    QCOMPARE(outcome.mode, u"移動"_s);
    QVERIFY2(outcome.warnings.isEmpty(), qPrintable(outcome.warnings.join(u" | "_s)));
    struct stat st;
    QVERIFY(lstat(QFile::encodeName(fifo).constData(), &st) == 0 && S_ISFIFO(st.st_mode));
}

void SettingsLoading::linkNamedLikeTheFileIsReadOnlyWhenItLeadsToARegularFile_data()
{
    QTest::addColumn<QString>("target"); // what the link named kumoneri.ini leads to
    QTest::addColumn<QString>("size");
    QTest::addColumn<QString>("mode");
    QTest::newRow("a regular file is read") << u"regular file"_s << u"256K"_s << u"コピー"_s;
    // Anything else counts as no file, and the default file cannot be created through the link.
    QTest::newRow("a dangling link") << u"nothing"_s << u"1M"_s << u"移動"_s;
    QTest::newRow("a device") << u"/dev/null"_s << u"1M"_s << u"移動"_s;
    QTest::newRow("a folder") << u"folder"_s << u"1M"_s << u"移動"_s;
}

void SettingsLoading::linkNamedLikeTheFileIsReadOnlyWhenItLeadsToARegularFile()
{
    QFETCH(QString, target);
    QFETCH(QString, size);
    QFETCH(QString, mode);

    TempTree tree;
    QVERIFY2(tree.isValid(), "no temporary folder");
    const QString home = tree.dir(u"home"_s);
    QString targetPath = tree.path(u"other/target"_s);
    tree.dir(u"other"_s);
    const QByteArray content = "Size=256K\r\nMode=コピー\r\n"_ba;
    if (target == u"regular file"_s)
        tree.fileWithContent(u"other/target"_s, content);
    if (target == u"folder"_s)
        tree.dir(u"other/target"_s);
    if (target.startsWith(u'/'))
        targetPath = target;
    const QString link = home + u"/kumoneri.ini"_s;
    QVERIFY(QFile::link(targetPath, link));
    struct stat before;
    QCOMPARE(lstat(QFile::encodeName(targetPath).constData(), &before) == 0,
             target != u"nothing"_s);

    const LoadOutcome outcome = loadIn(home);

    QCOMPARE(outcome.size, size);
    QCOMPARE(outcome.mode, mode);
    QVERIFY2(outcome.warnings.isEmpty(), qPrintable(outcome.warnings.join(u" | "_s)));
    QCOMPARE(QFileInfo(link).symLinkTarget(), targetPath);
    QCOMPARE(entriesOf(home), QStringList{u"kumoneri.ini"_s});
    struct stat after;
    const bool there = lstat(QFile::encodeName(targetPath).constData(), &after) == 0;
    if (target == u"nothing"_s) {
        QVERIFY2(!there, "the link's target was created");
        return;
    }
    QVERIFY(there && after.st_mode == before.st_mode && after.st_ino == before.st_ino);
    if (target == u"regular file"_s)
        QCOMPARE(TempTree::read(targetPath), content);
}

void SettingsLoading::hugeSingleLineLoadsWithLittleMemory()
{
    // Given a settings file of 1 GiB without a line end (a sparse file: no disk space needed)
    TempTree tree;
    QVERIFY2(tree.isValid(), "no temporary folder");
    constexpr off_t oneGiB = off_t(1) << 30;
    const QString file = tree.path(u"kumoneri.ini"_s);
    {
        const int fd =
            open(QFile::encodeName(file).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        QVERIFY(fd >= 0);
        const bool sized = ftruncate(fd, oneGiB) == 0;
        close(fd);
        QVERIFY(sized);
    }

    // When the program starts there, in a child whose peak memory is watched
    const ChildResult child = runInChild([&] {
        const auto peakKiB = [] {
            struct rusage usage;
            getrusage(RUSAGE_SELF, &usage);
            return qint64(usage.ru_maxrss);
        };
        const qint64 peakBefore = peakKiB();
        ScopedWorkingDirectory inFolder(tree.root());
        if (!inFolder.entered())
            throw std::runtime_error("cannot enter the test folder");
        FakeSettingsBoxes boxes;
        LoadSettings(boxes, posixFileSystemFactory());
        QByteArray bytes;
        QDataStream out(&bytes, QIODevice::WriteOnly);
        out << boxes.size << boxes.mode << boxes.warnings << (peakKiB() - peakBefore);
        return bytes;
    });
    VERIFY_CHILD(child);
    QString size, mode;
    QStringList warnings;
    qint64 grownKiB = 0;
    QDataStream in(child.output);
    in >> size >> mode >> warnings >> grownKiB;

    // Then the line fails its step, both boxes keep their texts, and memory hardly grew
    QCOMPARE(size, u"512"_s);
    QCOMPARE(mode, u"移動"_s);
    QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(u" | "_s)));
    QVERIFY2(grownKiB < 32 * 1024, qPrintable(u"peak memory grew by %1 KiB"_s.arg(grownKiB)));
    QCOMPARE(QFileInfo(file).size(), qint64(oneGiB));
}

void SettingsLoading::linkIsReadOnlyWhenItIsTheCallersOrHasTheFilesOwner_data()
{
    PlantedSettingsLink::addOwnerRows();
}

void SettingsLoading::linkIsReadOnlyWhenItIsTheCallersOrHasTheFilesOwner()
{
    QFETCH(uint, linkOwner);
    QFETCH(uint, targetOwner);
    QFETCH(bool, followed);
    if (geteuid() != 0)
        QSKIP("needs root to give the link and its file their owners");

    // Given a kumoneri.ini link in the folder root works in, leading to a file of 0640
    TempTree tree;
    QVERIFY2(tree.isValid(), "no temporary folder");
    PlantedSettingsLink planted;
    const QByteArray content = followed ? "Size=256K\r\nMode=コピー\r\n"_ba
                                        : "Size=$y$j9T$secret:19700:0:99999:7:::\r\n"_ba;
    QVERIFY2(planted.plant(tree, linkOwner, targetOwner, content), strerror(errno));

    // When the window starts there
    const LoadOutcome outcome = loadIn(planted.home);

    // Then a link that may not be followed is not read: the defaults show, without a word,
    // and nothing is written through it; one that may be followed is read
    QCOMPARE(outcome.size, followed ? u"256K"_s : u"1M"_s);
    QCOMPARE(outcome.mode, followed ? u"コピー"_s : u"移動"_s);
    QVERIFY2(outcome.warnings.isEmpty(), qPrintable(outcome.warnings.join(u" | "_s)));
    QCOMPARE(entriesOf(planted.home), QStringList{u"kumoneri.ini"_s});
    QVERIFY2(planted.untouched(content), "the file behind the link was changed");
}

QTEST_GUILESS_MAIN(SettingsLoading)
#include "tst_settings_loading.moc"
