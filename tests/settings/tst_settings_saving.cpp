// Saving "kumoneri.ini" when the window closes: the exact bytes written, and for every failure
// the one warning text and an old file that is left exactly as it was.
#include "BecomeNobody.h"
#include "ChildProcess.h"
#include "FakeSettingsBoxes.h"
#include "ImmutableGuard.h"
#include "MountNamespace.h"
#include "PlantedSettingsLink.h"
#include "ScopedWorkingDirectory.h"
#include "SettingsFile.h"
#include "TempTree.h"
#include "service/PosixFileSystem.h"
#include "sys/SystemErrors.h"

#include <QDataStream>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QtTest>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>

using posix::PosixFileSystem;
using posix::posixFileSystemFactory;
using posix::systemMessage;

using namespace Qt::StringLiterals;

namespace {

// Permission failures must produce this text and nothing else, so tests compare the whole warning
// with it. Other failures are matched with contains(), on the system's or the service's own
// message.
const QString writeFailedText = u"設定ファイルの書き込みに失敗"_s;
// Planted before a save. The failure tests try to save other values (1G or a long run of nines,
// with 移動), so finding these bytes afterwards proves that nothing was written over them.
const QByteArray oldContent = "Size=256K\r\nMode=コピー\r\n"_ba;

// Returns the names sorted, so they can be compared with a literal list. Hidden catches a leftover
// temporary file whose name starts with a dot; System is needed to list a dangling link or a
// device node, which some rows expect to see.
QStringList entriesOf(const QString& folder)
{
    QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot |
                                               QDir::Hidden | QDir::System);
    names.sort();
    return names;
}

// Where an injected failure strikes while the new file is written.
enum class FailAt { Creating, FirstLine, SecondLine, Closing };

// A replacement stream that fails at one chosen step and otherwise passes everything on.
class FailingTextStream : public TextStream
{
public:
    // Takes ownership of the real stream and keeps its own copy of the error, so the stream can
    // outlive the service that made it.
    FailingTextStream(std::unique_ptr<TextStream> real, FailAt at, FsError error)
        : m_real(std::move(real)), m_at(at), m_error(std::move(error))
    {
    }
    QString ReadLine() override { return m_real->ReadLine(); }
    void WriteLine(const QString& text) override
    {
        // Counted before the check, so the first call sees 1. With SecondLine the first line has
        // already gone to the real stream, which leaves a half-written replacement for the save to
        // get rid of; the failing line itself is not passed on.
        ++m_lines;
        if ((m_at == FailAt::FirstLine && m_lines == 1) ||
            (m_at == FailAt::SecondLine && m_lines == 2))
            throw m_error;
        m_real->WriteLine(text);
    }
    void Close() override
    {
        // Thrown before the real Close(), so the real stream has taken every line but is destroyed
        // without having been closed.
        if (m_at == FailAt::Closing)
            throw m_error;
        m_real->Close();
    }

private:
    std::unique_ptr<TextStream> m_real;
    FailAt m_at;
    FsError m_error;
    int m_lines = 0;
};

// The real service, with a failure injected into writing the replacement file.
class FailingWriteService : public PosixFileSystem
{
public:
    FailingWriteService(FailAt at, FsError error) : m_at(at), m_error(std::move(error)) {}
    // Creating throws before the real service is asked, so no replacement file exists at all. For
    // the other steps the real stream is made and wrapped. The qualified base call is needed: an
    // unqualified one would call this override again without end.
    std::unique_ptr<TextStream> CreateReplacementTextFile(const QString& path) override
    {
        if (m_at == FailAt::Creating)
            throw m_error;
        return std::make_unique<FailingTextStream>(PosixFileSystem::CreateReplacementTextFile(path),
                                                   m_at, m_error);
    }

private:
    FailAt m_at;
    FsError m_error;
};

// What a save in a child process left, handed back to the test process.
struct SaveOutcome
{
    QStringList warnings;
    QByteArray fileAfter;
    QStringList entries;

    // A child process shares no memory with the test afterwards, so the result has to travel as
    // bytes. The field order here must match deserialize(); a new field has to be added in both at
    // the same place.
    QByteArray serialize() const
    {
        QByteArray bytes;
        QDataStream out(&bytes, QIODevice::WriteOnly);
        out << warnings << fileAfter << entries;
        return bytes;
    }
    // Expects the complete output of serialize(). Callers run VERIFY_CHILD first, so that output
    // from a child that failed or skipped is not read as an outcome.
    static SaveOutcome deserialize(const QByteArray& bytes)
    {
        SaveOutcome outcome;
        QDataStream in(bytes);
        in >> outcome.warnings >> outcome.fileAfter >> outcome.entries;
        return outcome;
    }
};

// Saves the boxes' texts in `folder` and reports the warnings, the file and the folder after.
SaveOutcome saveIn(const QString& folder, FakeSettingsBoxes& boxes,
                   const FileSystemFactory& makeService = posixFileSystemFactory())
{
    // SaveSettings() is given no path, so the working directory decides which kumoneri.ini it
    // saves. The folder must be an absolute path, because it is used again below while already
    // inside it. The working directory belongs to the whole process, not to one thread.
    ScopedWorkingDirectory inFolder(folder);
    // Going on would save into whatever folder the process happens to be in. An exception is used
    // because QVERIFY returns without a value and so does not fit a function that returns one.
    if (!inFolder.entered())
        throw std::runtime_error("cannot enter the test folder");
    SaveSettings(boxes, makeService);
    // Read straight after the save and still inside the call, so a child process sees the file
    // with its own user and its own mounts.
    return {boxes.warnings, TempTree::read(folder + u"/kumoneri.ini"_s), entriesOf(folder)};
}

FakeSettingsBoxes boxesWith(const QString& size, const QString& mode)
{
    FakeSettingsBoxes boxes;
    boxes.size = size;
    boxes.mode = mode;
    return boxes;
}

// Makes bytes visible that a message would hide: a line end shows as %0D%0A, and a missing
// carriage return stands out.
QString percentEncoded(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toPercentEncoding());
}

} // namespace

// Most tests follow one pattern: plant a file or link, save through saveIn(), then check the
// warnings, the bytes and the names left in the folder. A slot ending in _data supplies the rows
// for the slot of the same name without it. Cases that need rights the process lacks are skipped,
// not failed.
class SettingsSaving : public QObject
{
    Q_OBJECT

private slots:
    void saveWritesTwoCrLfLinesThatLoadBack_data();
    void saveWritesTwoCrLfLinesThatLoadBack();
    void startThenCloseWritesWhatTheBoxesHold_data();
    void startThenCloseWritesWhatTheBoxesHold();
    void immutableFileIsLeftAsItWas();
    void fileTheUserMayNotReplaceIsLeftAsItWas_data();
    void fileTheUserMayNotReplaceIsLeftAsItWas();
    void fileRemovedWhileRunningShowsSystemTextAndWritesNothing();
    void fullDiskLeavesTheOldFile_data();
    void fullDiskLeavesTheOldFile();
    void failureWhileWritingLeavesTheOldFile_data();
    void failureWhileWritingLeavesTheOldFile();
    void missingServiceShowsItsTextAndLeavesTheFile();
    void linkNamedLikeTheFileIsFollowedToARegularFileOnly_data();
    void linkNamedLikeTheFileIsFollowedToARegularFileOnly();
    void linkIsFollowedOnlyWhenItIsTheCallersOrHasTheFilesOwner_data();
    void linkIsFollowedOnlyWhenItIsTheCallersOrHasTheFilesOwner();
    void linkSwappedMeanwhileNeverLeadsToAnotherUsersTarget();
};

// The columns are the two box texts, the exact bytes expected in the file, and what a later load
// puts in the boxes. The size comes back as typed in each row, while a mode other than コピー comes
// back as 移動.
void SettingsSaving::saveWritesTwoCrLfLinesThatLoadBack_data()
{
    QTest::addColumn<QString>("size");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QByteArray>("written");
    QTest::addColumn<QString>("loadedSize");
    QTest::addColumn<QString>("loadedMode");

    QTest::newRow("list values, move")
        << u"1M"_s << u"移動"_s << "Size=1M\r\nMode=移動\r\n"_ba << u"1M"_s << u"移動"_s;
    QTest::newRow("list values, copy")
        << u"1G"_s << u"コピー"_s << "Size=1G\r\nMode=コピー\r\n"_ba << u"1G"_s << u"コピー"_s;
    QTest::newRow("empty size box")
        << QString() << u"コピー"_s << "Size=\r\nMode=コピー\r\n"_ba << QString() << u"コピー"_s;
    // Blanks and the decimal point survive in both directions. The unknown mode is written as
    // typed, and only the load turns it into 移動.
    QTest::newRow("typed texts unchecked")
        << u" 1.5 m "_s << u"そのまま"_s << "Size= 1.5 m \r\nMode=そのまま\r\n"_ba << u" 1.5 m "_s
        << u"移動"_s;
    QTest::newRow("empty mode box")
        << u"512"_s << QString() << "Size=512\r\nMode=\r\n"_ba << u"512"_s << u"移動"_s;
    // Whatever a value holds, each stays on its one line and loads back as it was.
    QTest::newRow("pasted lines in the size box")
        << u"/home/a\n/home/b\r\n/home/c"_s << u"コピー"_s
        << "Size=/home/a\\n/home/b\\r\\n/home/c\r\nMode=コピー\r\n"_ba
        << u"/home/a\n/home/b\r\n/home/c"_s << u"コピー"_s;
    // The typed carriage return becomes a backslash and the letter r. The real CR and LF that
    // follow end the line.
    QTest::newRow("a lone carriage return")
        << u"1M\r"_s << u"移動"_s << "Size=1M\\r\r\nMode=移動\r\n"_ba << u"1M\r"_s << u"移動"_s;
    // The break is restored on loading, so the text is コピー plus a line feed. That is not equal to
    // コピー, and the mode falls back to 移動.
    QTest::newRow("a line break in the mode box")
        << u"1G"_s << u"コピー\n"_s << "Size=1G\r\nMode=コピー\\n\r\n"_ba << u"1G"_s << u"移動"_s;
    QTest::newRow("backslashes that would read as breaks")
        << u"C:\\new\\\\r\\"_s << u"移動"_s << "Size=C:\\\\new\\\\\\\\r\\\r\nMode=移動\r\n"_ba
        << u"C:\\new\\\\r\\"_s << u"移動"_s;
    // The backslash is doubled and the line feed becomes \n, so the file holds a, three
    // backslashes, n, b. With a single backslash kept, the load would find \\n and read it as a
    // backslash and the letter n.
    QTest::newRow("a backslash before a break")
        << u"a\\\nb"_s << u"移動"_s << "Size=a\\\\\\nb\r\nMode=移動\r\n"_ba << u"a\\\nb"_s
        << u"移動"_s;
    // Neither backslash stands before n, r or a break, so nothing is doubled and the bytes equal
    // the typed text.
    QTest::newRow("other backslashes are written as they are")
        << u"\\x1M\\"_s << u"移動"_s << "Size=\\x1M\\\r\nMode=移動\r\n"_ba << u"\\x1M\\"_s
        << u"移動"_s;
}

void SettingsSaving::saveWritesTwoCrLfLinesThatLoadBack()
{
    QFETCH(QString, size);
    QFETCH(QString, mode);
    QFETCH(QByteArray, written);
    QFETCH(QString, loadedSize);
    QFETCH(QString, loadedMode);

    TempTree tree;
    QVERIFY2(tree.isValid(), "no temporary folder");
    // The file has to be there first: a save into a folder without it only warns, as
    // fileRemovedWhileRunningShowsSystemTextAndWritesNothing() shows.
    tree.fileWithContent(u"kumoneri.ini"_s, oldContent);

    FakeSettingsBoxes boxes = boxesWith(size, mode);
    const SaveOutcome outcome = saveIn(tree.root(), boxes);

    QVERIFY2(outcome.warnings.isEmpty(), qPrintable(outcome.warnings.join(u" | "_s)));
    QVERIFY2(outcome.fileAfter == written,
             qPrintable(u"written: "_s + percentEncoded(outcome.fileAfter)));
    // A single name proves that the replacement file took over the old name and that no temporary
    // file was left beside it.
    QVERIFY2(outcome.entries == QStringList{u"kumoneri.ini"_s},
             qPrintable(u"left in the folder: "_s + outcome.entries.join(u", "_s)));

    // The guard inside saveIn() ended with that call, so the folder is entered again for the load.
    // Fresh boxes are used so that the values can only come from the file.
    ScopedWorkingDirectory inFolder(tree.root());
    FakeSettingsBoxes next;
    LoadSettings(next, posixFileSystemFactory());
    QCOMPARE(next.size, loadedSize);
    QCOMPARE(next.mode, loadedMode);
}

void SettingsSaving::startThenCloseWritesWhatTheBoxesHold_data()
{
    QTest::addColumn<QByteArray>("fileBefore"); // null: no file at the start
    QTest::addColumn<QString>("sizeTyped");     // null: the size box left alone
    QTest::addColumn<QByteArray>("written");
    QTest::newRow("a third line is not written again")
        << "Size=1K\r\nMode=コピー\r\nNote=kept by hand\r\n"_ba << QString()
        << "Size=1K\r\nMode=コピー\r\n"_ba;
    // With no file, the load supplies the defaults 1M and 移動, and closing writes the same two
    // lines.
    QTest::newRow("first start, nothing changed")
        << QByteArray() << QString() << "Size=1M\r\nMode=移動\r\n"_ba;
    QTest::newRow("first start, then the size changed")
        << QByteArray() << u"256K"_s << "Size=256K\r\nMode=移動\r\n"_ba;
}

void SettingsSaving::startThenCloseWritesWhatTheBoxesHold()
{
    QFETCH(QByteArray, fileBefore);
    QFETCH(QString, sizeTyped);
    QFETCH(QByteArray, written);
    TempTree tree;
    QVERIFY2(tree.isValid(), "no temporary folder");
    // isNull(), not isEmpty(): a null array means no file is made, whereas an empty one would mean
    // a file of zero bytes.
    if (!fileBefore.isNull())
        tree.fileWithContent(u"kumoneri.ini"_s, fileBefore);
    ScopedWorkingDirectory inFolder(tree.root());
    QVERIFY(inFolder.entered());

    // When the window starts, the size is typed (or not) and the window closes
    FakeSettingsBoxes boxes;
    // Must come before the save. On a first start this is the step that creates kumoneri.ini with
    // the defaults, and without the file the save would end in a warning.
    LoadSettings(boxes, posixFileSystemFactory());
    if (!sizeTyped.isNull())
        boxes.size = sizeTyped;
    SaveSettings(boxes, posixFileSystemFactory());

    QVERIFY2(boxes.warnings.isEmpty(), qPrintable(boxes.warnings.join(u" | "_s)));
    const QByteArray after = TempTree::read(tree.path(u"kumoneri.ini"_s));
    QVERIFY2(after == written, qPrintable(u"written: "_s + percentEncoded(after)));
}

void SettingsSaving::immutableFileIsLeftAsItWas()
{
    TempTree tree;
    QVERIFY2(tree.isValid(), "no temporary folder");
    const QString file = tree.fileWithContent(u"kumoneri.ini"_s, oldContent);
    // Declared outside the block so that the guard is gone before the checks, which return early
    // on failure, and before the tree is removed. An immutable file cannot be deleted, not even by
    // root.
    SaveOutcome outcome;
    {
        const ImmutableGuard readOnly(QFile::encodeName(file));
        // Setting the flag takes a privilege and a file system that supports it, so a machine
        // without them skips the test.
        if (!readOnly.ok())
            QSKIP(qPrintable(readOnly.error()));
        FakeSettingsBoxes boxes = boxesWith(u"1G"_s, u"移動"_s);
        outcome = saveIn(tree.root(), boxes);
    }

    QCOMPARE(outcome.warnings, QStringList{writeFailedText});
    QVERIFY2(outcome.fileAfter == oldContent,
             qPrintable(u"the file now holds: "_s + percentEncoded(outcome.fileAfter)));
    QVERIFY2(outcome.entries == QStringList{u"kumoneri.ini"_s},
             qPrintable(u"left in the folder: "_s + outcome.entries.join(u", "_s)));
}

void SettingsSaving::fileTheUserMayNotReplaceIsLeftAsItWas_data()
{
    QTest::addColumn<int>("folderMode");
    QTest::addColumn<int>("fileMode");

    // The folder would let the file be removed; the file's own mode says it is read-only.
    QTest::newRow("read-only file") << 0777 << 0444;
    // A writable file in a folder the user may not change.
    QTest::newRow("protected folder") << 0555 << 0666;
}

void SettingsSaving::fileTheUserMayNotReplaceIsLeftAsItWas()
{
    QFETCH(int, folderMode);
    QFETCH(int, fileMode);

    TempTree tree;
    QVERIFY2(tree.isValid(), "no temporary folder");
    const QString folder = tree.dir(u"settings"_s);
    const QString file = tree.fileWithContent(u"settings/kumoneri.ini"_s, oldContent);
    // The child runs as another user, who needs search permission on each folder along the path.
    // 0711 lets that user pass through without listing the folder.
    QVERIFY(chmod(QFile::encodeName(tree.root()).constData(), 0711) == 0);
    QVERIFY(chmod(QFile::encodeName(file).constData(), mode_t(fileMode)) == 0);
    // The folder's mode is set after the file has been created in it, since 0555 would stop an
    // ordinary user from creating it.
    QVERIFY(chmod(QFile::encodeName(folder).constData(), mode_t(folderMode)) == 0);

    // The user is changed in a child, so this process keeps its own rights for the chmod below and
    // for removing the tree.
    const ChildResult child = runInChild([&] {
        becomeNobody();
        FakeSettingsBoxes boxes = boxesWith(u"1G"_s, u"移動"_s);
        return saveIn(folder, boxes).serialize();
    });
    // Comes before VERIFY_CHILD, which can end the test early: left at 0555, the folder would keep
    // an ordinary user from deleting the file in it.
    chmod(QFile::encodeName(folder).constData(), 0755);
    VERIFY_CHILD(child);
    const SaveOutcome outcome = SaveOutcome::deserialize(child.output);

    QCOMPARE(outcome.warnings, QStringList{writeFailedText});
    QVERIFY2(outcome.fileAfter == oldContent,
             qPrintable(u"the file now holds: "_s + percentEncoded(outcome.fileAfter)));
    QVERIFY2(outcome.entries == QStringList{u"kumoneri.ini"_s},
             qPrintable(u"left in the folder: "_s + outcome.entries.join(u", "_s)));
}

void SettingsSaving::fileRemovedWhileRunningShowsSystemTextAndWritesNothing()
{
    TempTree tree;
    QVERIFY2(tree.isValid(), "no temporary folder");
    FakeSettingsBoxes boxes = boxesWith(u"1G"_s, u"コピー"_s);

    // No file was planted, which is the state after someone deleted it while the window was open.
    // The save must not create it anew.
    const SaveOutcome outcome = saveIn(tree.root(), boxes);

    // Checked first because constFirst() on an empty list is not allowed; QCOMPARE leaves the test
    // when the count is wrong.
    QCOMPARE(outcome.warnings.size(), 1);
    const QString& warning = outcome.warnings.constFirst();
    QVERIFY2(warning.contains(systemMessage(ENOENT)) && warning.contains(u"kumoneri.ini"_s),
             qPrintable(u"the warning reads: "_s + warning));
    QVERIFY2(outcome.entries.isEmpty(),
             qPrintable(u"written anyway: "_s + outcome.entries.join(u", "_s)));

    // The next start writes the default content.
    ScopedWorkingDirectory inFolder(tree.root());
    FakeSettingsBoxes next;
    LoadSettings(next, posixFileSystemFactory());
    QCOMPARE(next.size, u"1M"_s);
    QCOMPARE(TempTree::read(tree.path(u"kumoneri.ini"_s)), "Size=1M\r\nMode=移動\r\n"_ba);
}

void SettingsSaving::fullDiskLeavesTheOldFile_data()
{
    QTest::addColumn<QString>("mountOptions");
    QTest::addColumn<bool>("fillData");

    // 64k is sixteen pages of 4096 bytes. The old file takes one and the filler takes the rest,
    // while the new size text alone needs 20000 bytes, about five pages.
    QTest::newRow("no room for the new bytes") << u"size=64k"_s << true;
    // The tmpfs root and the old file take the only two inodes.
    QTest::newRow("no inode for the new file") << u"size=1m,nr_inodes=2"_s << false;
}

void SettingsSaving::fullDiskLeavesTheOldFile()
{
    QFETCH(QString, mountOptions);
    QFETCH(bool, fillData);

    TempTree tree;
    QVERIFY2(tree.isValid(), "no temporary folder");
    const QString folder = tree.dir(u"disk"_s);

    // The save and the reading of its result both happen while the mount exists. Once it is gone,
    // the folder would show none of the files written on the tmpfs.
    const ChildResult child = runInChild([&] {
        const ScopedMount disk =
            ScopedMount::tmpfs(QFile::encodeName(folder), mountOptions.toLatin1());
        if (!disk.ok())
            throw ChildSkip(disk.error());
        // Given the old settings on a disk with no room left,
        const QString settingsFolder = folder;
        QFile old(settingsFolder + u"/kumoneri.ini"_s);
        // The write only reaches QFile's buffer, so flush() is part of the check. It has to
        // succeed before the filler uses up the space.
        if (!old.open(QIODevice::WriteOnly) || old.write(oldContent) != oldContent.size() ||
            !old.flush())
            throw ChildFailure(u"cannot write the old file on the new tmpfs"_s);
        old.close();
        if (fillData) {
            const int fd = open(QFile::encodeName(settingsFolder + u"/filler"_s).constData(),
                                O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
            // Each write asks for one page, and the loop ends at the first write that stores
            // nothing. If the open failed, the loop is skipped and the entry check at the end
            // reports the missing filler.
            const QByteArray block(4096, 'f');
            while (fd >= 0 && write(fd, block.constData(), size_t(block.size())) > 0) {
            }
            if (fd >= 0)
                close(fd);
        }
        // when the close writes a long size text,
        FakeSettingsBoxes boxes = boxesWith(QString(20000, u'9'), u"移動"_s);
        return saveIn(settingsFolder, boxes).serialize();
    });
    VERIFY_CHILD(child);
    const SaveOutcome outcome = SaveOutcome::deserialize(child.output);

    // then the warning gives the system's reason and the old settings are still there.
    QCOMPARE(outcome.warnings.size(), 1);
    // Running out of blocks and running out of inodes both give ENOSPC, so one check serves both
    // rows.
    QVERIFY2(outcome.warnings.constFirst().contains(systemMessage(ENOSPC)),
             qPrintable(u"the warning reads: "_s + outcome.warnings.constFirst()));
    QVERIFY2(outcome.fileAfter == oldContent,
             qPrintable(u"the file now holds: "_s + percentEncoded(outcome.fileAfter.left(200))));
    // entriesOf() sorts, and filler comes before kumoneri.ini, hence the prepend.
    QStringList expectedEntries{u"kumoneri.ini"_s};
    if (fillData)
        expectedEntries.prepend(u"filler"_s);
    QVERIFY2(outcome.entries == expectedEntries,
             qPrintable(u"left in the folder: "_s + outcome.entries.join(u", "_s)));
}

// permissionText says which warning is due: true for the fixed permission text, false for the
// injected error's own message. The rows cover each FailAt step at least once.
void SettingsSaving::failureWhileWritingLeavesTheOldFile_data()
{
    QTest::addColumn<FailAt>("failAt");
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("permissionText");

    QTest::newRow("creating refused") << FailAt::Creating << int(FsError::PermissionDenied) << true;
    QTest::newRow("creating, other failure") << FailAt::Creating << int(FsError::DiskFull) << false;
    QTest::newRow("first line refused")
        << FailAt::FirstLine << int(FsError::PermissionDenied) << true;
    QTest::newRow("second line, other failure")
        << FailAt::SecondLine << int(FsError::DiskFull) << false;
    QTest::newRow("final flush, other failure") << FailAt::Closing << 1000 + EIO << false;
}

void SettingsSaving::failureWhileWritingLeavesTheOldFile()
{
    QFETCH(FailAt, failAt);
    QFETCH(int, code);
    QFETCH(bool, permissionText);

    TempTree tree;
    QVERIFY2(tree.isValid(), "no temporary folder");
    tree.fileWithContent(u"kumoneri.ini"_s, oldContent);
    // The code is part of the message, so a match shows that this error reached the warning. With
    // EIO as 5, the last row gives "injected failure 1005".
    const FsError injected(code, 0, u"injected failure %1"_s.arg(code), u"kumoneri.ini"_s);

    FakeSettingsBoxes boxes = boxesWith(u"1G"_s, u"移動"_s);
    // The factory builds a new service on each call. Capturing by reference works because saveIn()
    // is finished before the captured values go out of scope.
    const SaveOutcome outcome = saveIn(tree.root(), boxes, [&] {
        return std::make_unique<FailingWriteService>(failAt, injected);
    });

    QCOMPARE(outcome.warnings.size(), 1);
    if (permissionText) {
        QCOMPARE(outcome.warnings.constFirst(), writeFailedText);
    } else {
        QVERIFY2(outcome.warnings.constFirst().contains(injected.message()),
                 qPrintable(u"the warning reads: "_s + outcome.warnings.constFirst()));
    }
    QVERIFY2(outcome.fileAfter == oldContent,
             qPrintable(u"the file now holds: "_s + percentEncoded(outcome.fileAfter)));
    QVERIFY2(outcome.entries == QStringList{u"kumoneri.ini"_s},
             qPrintable(u"left in the folder: "_s + outcome.entries.join(u", "_s)));
}

void SettingsSaving::missingServiceShowsItsTextAndLeavesTheFile()
{
    TempTree tree;
    QVERIFY2(tree.isValid(), "no temporary folder");
    tree.fileWithContent(u"kumoneri.ini"_s, oldContent);
    const QString serviceText = u"the file system service cannot be created"_s;

    FakeSettingsBoxes boxes = boxesWith(u"1G"_s, u"移動"_s);
    // The return type is spelled out because a lambda that only throws would be deduced to return
    // void, which does not fit the factory type.
    const SaveOutcome outcome =
        saveIn(tree.root(), boxes, [&]() -> std::unique_ptr<FileSystemService> {
            throw FsError(FsError::ServiceUnavailable, 0, serviceText);
        });

    // The text must stand alone in the warning: the comparison is for equality, not for containing
    // it.
    QCOMPARE(outcome.warnings, QStringList{serviceText});
    QVERIFY(outcome.fileAfter == oldContent);
    QCOMPARE(outcome.entries, QStringList{u"kumoneri.ini"_s});
}

// The target column is also the switch that the test compares to decide what to set up, so its
// texts must match those comparisons letter for letter.
void SettingsSaving::linkNamedLikeTheFileIsFollowedToARegularFileOnly_data()
{
    QTest::addColumn<QString>("target"); // what the link named kumoneri.ini leads to
    QTest::addColumn<int>("failure");    // the errno the warning names; 0 for a good save
    QTest::newRow("a regular file: replaced in its own folder") << u"regular file"_s << 0;
    QTest::newRow("a dangling link: nothing is created") << u"nothing"_s << ENOENT;
    QTest::newRow("a device node, as root") << u"device node"_s << EINVAL;
    QTest::newRow("a folder") << u"folder"_s << EISDIR;
    QTest::newRow("another user's file") << u"another user's file"_s << EACCES;
}

void SettingsSaving::linkNamedLikeTheFileIsFollowedToARegularFileOnly()
{
    QFETCH(QString, target);
    QFETCH(int, failure);
    const bool asAnotherUser = target == u"another user's file"_s;
    // Making a device node and changing to another user both need root. The other rows run as any
    // user.
    if ((asAnotherUser || target == u"device node"_s) && geteuid() != 0)
        QSKIP("needs root");

    // Given a folder of the user's whose kumoneri.ini is a link into a folder of root's
    TempTree tree;
    QVERIFY2(tree.isValid(), "no temporary folder");
    QVERIFY(chmod(QFile::encodeName(tree.root()).constData(), 0711) == 0);
    const QString home = tree.dir(u"home"_s);
    // Anyone may create files in this folder, so a refusal in the row for another user cannot come
    // from the folder that holds the link.
    QVERIFY(chmod(QFile::encodeName(home).constData(), 0777) == 0);
    const QString other = tree.dir(u"other"_s);
    const QString targetPath = tree.path(u"other/target"_s);
    if (target == u"regular file"_s || asAnotherUser)
        tree.fileWithContent(u"other/target"_s, oldContent);
    if (target == u"folder"_s)
        tree.dir(u"other/target"_s);
    // Device 1,3 is the null device on Linux. It accepts writes without an error, so a save that
    // went through it would look like a success.
    const dev_t nullDevice = makedev(1, 3);
    if (target == u"device node"_s &&
        mknod(QFile::encodeName(targetPath).constData(), S_IFCHR | 0666, nullDevice) != 0)
        QSKIP("cannot make a device node here");
    const QString link = home + u"/kumoneri.ini"_s;
    QVERIFY(QFile::link(targetPath, link));
    // Taken once the target is in place, so the later comparison finds a temporary file left
    // beside the target as well as a target created behind a dangling link.
    const QStringList otherBefore = entriesOf(other);

    // When the window closes, as another user for that row
    const ChildResult child = runInChild([&] {
        if (asAnotherUser)
            becomeNobody();
        FakeSettingsBoxes boxes = boxesWith(u"1G"_s, u"移動"_s);
        return saveIn(home, boxes).serialize();
    });
    VERIFY_CHILD(child);
    const SaveOutcome outcome = SaveOutcome::deserialize(child.output);

    // Then the link stays a link to where it led, and nothing else appears in either folder
    QCOMPARE(QFileInfo(link).symLinkTarget(), targetPath);
    QCOMPARE(outcome.entries, QStringList{u"kumoneri.ini"_s});
    QCOMPARE(entriesOf(other), otherBefore);
    struct stat st;
    // lstat() looks at the target path itself without following a link. st is filled in only when
    // this succeeds, so the checks below test targetThere before reading it.
    const bool targetThere = lstat(QFile::encodeName(targetPath).constData(), &st) == 0;
    if (failure == 0) {
        // and a regular file behind it gets the new content,
        QCOMPARE(outcome.warnings, QStringList{});
        QCOMPARE(TempTree::read(targetPath), "Size=1G\r\nMode=移動\r\n"_ba);
        return;
    }
    // or the one warning names the reason, and what the link leads to is as it was.
    QCOMPARE(outcome.warnings.size(), 1);
    const QString& warning = outcome.warnings.constFirst();
    // EACCES is the one reason reported with the fixed text; the others must carry the system's
    // message for that errno.
    if (failure == EACCES)
        QCOMPARE(warning, writeFailedText);
    else
        QVERIFY2(warning.contains(systemMessage(failure)),
                 qPrintable(u"the warning reads: "_s + warning));
    if (target == u"nothing"_s)
        QVERIFY2(!targetThere, "the link's target was created");
    // Type and device number are both compared, so a regular file or a different node put in its
    // place would be noticed.
    if (target == u"device node"_s)
        QVERIFY(targetThere && S_ISCHR(st.st_mode) && st.st_rdev == nullDevice);
    if (target == u"folder"_s)
        QVERIFY(targetThere && S_ISDIR(st.st_mode));
    if (asAnotherUser)
        QCOMPARE(TempTree::read(targetPath), oldContent);
}

void SettingsSaving::linkIsFollowedOnlyWhenItIsTheCallersOrHasTheFilesOwner_data()
{
    // The rows come from the shared helper. Its columns have to be called linkOwner, targetOwner
    // and followed, and have the types fetched below.
    PlantedSettingsLink::addOwnerRows();
}

void SettingsSaving::linkIsFollowedOnlyWhenItIsTheCallersOrHasTheFilesOwner()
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
    const QByteArray secret = "Size=$y$j9T$secret:19700:0:99999:7:::\r\nMode=root\r\n"_ba;
    QVERIFY2(planted.plant(tree, linkOwner, targetOwner, secret), strerror(errno));

    // When the window closes
    FakeSettingsBoxes boxes = boxesWith(u"1G"_s, u"コピー"_s);
    // Runs in this process without a child, so the caller whose ownership of the link counts is
    // root.
    const SaveOutcome outcome = saveIn(planted.home, boxes);

    // Then a link that may not be followed is refused with the usual warning, and the file it
    // leads to keeps its bytes and times; one that may be followed leads to the new settings,
    // in a file that stays its owner's
    QCOMPARE(outcome.entries, QStringList{u"kumoneri.ini"_s});
    QCOMPARE(entriesOf(tree.path(u"other"_s)), QStringList{u"target"_s});
    // A refused link gives the same text as a permission failure, and untouched() is asked about
    // the target, not the link.
    if (!followed) {
        QCOMPARE(outcome.warnings, QStringList{writeFailedText});
        QVERIFY2(planted.untouched(secret), "the file behind the link was changed");
        return;
    }
    QCOMPARE(outcome.warnings, QStringList{});
    QCOMPARE(TempTree::read(planted.target), "Size=1G\r\nMode=コピー\r\n"_ba);
    struct stat after;
    // The new content must not cost the file its owner or its mode. The mask 07777 drops the file
    // type bits, leaving the permissions to compare with 0640.
    QVERIFY(stat(QFile::encodeName(planted.target).constData(), &after) == 0);
    QCOMPARE(uint(after.st_uid), targetOwner);
    QCOMPARE(after.st_mode & 07777, mode_t(0640));
    // The save must replace the file behind the link, not put a regular file where the link was.
    QCOMPARE(QFileInfo(planted.link).symLinkTarget(), planted.target);
}

void SettingsSaving::linkSwappedMeanwhileNeverLeadsToAnotherUsersTarget()
{
    if (geteuid() != 0)
        QSKIP("needs root to give the links their owners");

    // Given a folder root works in, where kumoneri.ini is swapped, over and over and in one step
    // each time, between root's own link to root's settings and another user's link to a file of
    // root's that the user may not read
    TempTree tree;
    QVERIFY2(tree.isValid(), "no temporary folder");
    PlantedSettingsLink planted;
    const QByteArray secret = "Size=$y$j9T$secret:19700:0:99999:7:::\r\nMode=root\r\n"_ba;
    QVERIFY2(planted.plant(tree, nobodyUid, 0, secret), strerror(errno));
    // A save through root's own link may change this file, so its content is not checked at the
    // end.
    const QString own = tree.fileWithContent(u"other/settings"_s, oldContent);
    const QByteArray ownBytes = QFile::encodeName(own);
    const QByteArray secretBytes = QFile::encodeName(planted.target);
    const QByteArray linkBytes = QFile::encodeName(planted.link);
    // Each new link is prepared under this name and then renamed over kumoneri.ini.
    const QByteArray newLink = QFile::encodeName(planted.home + u"/next"_s);
    // These three are shared between the threads and therefore atomic. The test sets stop; the
    // racer counts its swaps and reports its end, so that the waiting below does not go on for a
    // racer that gave up.
    std::atomic<bool> stop{false};
    std::atomic<bool> racerEnded{false};
    std::atomic<int> swaps{0};
    // Nothing that can return early, such as QVERIFY, may stand between here and join():
    // destroying a thread that is still joinable ends the whole program.
    std::thread racer([&] {
        // Starts with root's own link and then alternates. The unlink result is ignored because
        // normally there is no leftover name to remove.
        for (bool toSecret = false; !stop; toSecret = !toSecret) {
            ::unlink(newLink.constData());
            // The order matters. The link gets its owner under the spare name, and only then does
            // rename() put it in place in one step, so kumoneri.ini is never missing and never has
            // the wrong owner. lchown() changes the link, not the file behind it.
            if (::symlink((toSecret ? secretBytes : ownBytes).constData(), newLink.constData()) !=
                    0 ||
                ::lchown(newLink.constData(), toSecret ? nobodyUid : 0,
                         toSecret ? nogroupGid : 0) != 0 ||
                ::rename(newLink.constData(), linkBytes.constData()) != 0)
                break;
            ++swaps;
        }
        racerEnded = true;
    });
    // On a busy machine the racer may get no turn for a while: each start waits until it has
    // swapped the link since the last one (a minute at most in all, for a racer that stopped).
    QElapsedTimer waited;
    waited.start();
    // The timer is started once, so the 60000 ms are shared by all rounds. When they run out, the
    // rounds go on without waiting, and the swap count checked later decides whether the test was
    // meaningful.
    const auto waitForASwapAfter = [&](int swapsSeen) {
        while (swaps == swapsSeen && !racerEnded && waited.elapsed() < 60000)
            std::this_thread::yield();
    };

    // When the window starts and closes there many times meanwhile
    QStringList seen;
    int swapsAtLastStart = 0;
    // Each round waits for at least one new swap, so with a working racer 300 rounds bring about
    // 300 swaps or more, well above the 100 required below.
    for (int i = 0; i < 300; ++i) {
        waitForASwapAfter(swapsAtLastStart);
        swapsAtLastStart = swaps;
        FakeSettingsBoxes boxes;
        {
            // The inner block leaves the folder again before saveIn() enters it with a guard of
            // its own.
            ScopedWorkingDirectory inHome(planted.home);
            LoadSettings(boxes, posixFileSystemFactory());
        }
        // Recorded before the size is overwritten, since these are the texts the load took from
        // whichever file it reached.
        seen << boxes.size << boxes.mode;
        boxes.size = u"1G"_s;
        // The returned outcome is not needed: the boxes are passed by reference, so warnings from
        // the load and from the save are both in boxes.warnings.
        saveIn(planted.home, boxes);
        seen << boxes.warnings;
    }
    // stop has to be set before join(), or the racer would keep swapping and join() would not
    // return.
    stop = true;
    racer.join();

    // Then root never reads the other user's target nor writes through that user's link: the
    // boxes show only root's settings or the defaults, and the target keeps its bytes and times
    QVERIFY2(swaps > 100, "the racer did not run");
    // Both words occur in the planted content, in its size line and its mode line, so a leak
    // through either box or through a warning is found.
    for (const QString& text : std::as_const(seen))
        QVERIFY2(!text.contains(u"secret"_s) && !text.contains(u"root"_s), qPrintable(text));
    struct stat now;
    QVERIFY(stat(secretBytes.constData(), &now) == 0);
    QCOMPARE(TempTree::read(planted.target), secret);
    // The modification time is compared down to the nanosecond, because rewriting the target with
    // identical bytes would pass the content check alone.
    QCOMPARE(now.st_mtim.tv_sec, planted.targetBefore.st_mtim.tv_sec);
    QCOMPARE(now.st_mtim.tv_nsec, planted.targetBefore.st_mtim.tv_nsec);
    // The extra parentheses keep the macro from splitting the list at its comma. settings sorts
    // before target, and any other name would be a leftover replacement file.
    QCOMPARE(entriesOf(tree.path(u"other"_s)), (QStringList{u"settings"_s, u"target"_s}));
}

// The boxes are fakes, so no display is needed. The class with Q_OBJECT is defined in a .cpp file,
// which is why its generated moc code is included after it.
QTEST_GUILESS_MAIN(SettingsSaving)
#include "tst_settings_saving.moc"
