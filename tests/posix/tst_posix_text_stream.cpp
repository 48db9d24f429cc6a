// Text streams on real files: the bytes written, the lines read back from what other programs
// write, and a replacement that never leaves the old file damaged.
#include "ChildProcess.h"
#include "FsTestHelpers.h"
#include "MountNamespace.h"
#include "TempTree.h"
#include "service/PosixFileSystem.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <cerrno>
#include <functional>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

using posix::PosixFileSystem;

using namespace Qt::StringLiterals;

namespace {

// Put into the list by readAll and named in the expected rows, so a failed line is compared at its
// own place among the lines that were read.
const QString tooLong = u"<too long>"_s;

// Reads lines until the stream says none is left; fails the test when that is not code 62. A
// line too long to read stands as tooLong, and reading goes on.
QStringList readAll(TextStream& stream)
{
    // ReadLine reports the end by throwing, so the loop needs no end condition of its own and an
    // empty line is an ordinary value that is kept.
    QStringList lines;
    for (;;) {
        try {
            lines << stream.ReadLine();
        } catch (const FsError& e) {
            // EOVERFLOW is tested before the code because it concerns one line, not the stream.
            // Going on relies on the stream having moved past that line: were the same line met
            // again, this loop would not end.
            if (e.sysErrno() == EOVERFLOW) {
                lines << tooLong;
                continue;
            }
            if (e.code() != FsError::PastEndOfFile)
                qWarning("%s", qPrintable(FsTest::describe(e)));
            // After any other error the lines read so far are dropped and one marker is returned.
            // No expected list holds it, so the caller's QCOMPARE fails.
            return e.code() == FsError::PastEndOfFile ? lines : QStringList{u"<error>"_s};
        }
    }
}

// Names in the folder other than the given ones: left-over temporary files.
QStringList strayNames(const QString& folder, const QStringList& expected)
{
    QStringList stray;
    // Hidden brings in names that begin with a dot, and System brings in dangling links, FIFOs and
    // sockets. Without these flags such left-overs would go unseen.
    const QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden |
                                                     QDir::System | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        if (!expected.contains(name))
            stray << name;
    }
    return stray;
}

// Runs `work` in a child of its own with a filesystem of 64 KiB (a tmpfs in the child's own
// mount namespace) at the folder `mount`; skips where none can be mounted.
ChildResult onSmallDisk(const QString& mount, const std::function<void()>& work)
{
    return runInChild([&] {
        const ScopedMount disk = ScopedMount::tmpfs(QFile::encodeName(mount), "size=64k");
        if (!disk.ok())
            throw ChildSkip(disk.error());
        work();
        return QByteArray();
    });
}

int modeOf(const QString& path)
{
    struct stat st;
    // The mask drops the file type but keeps the set-id and sticky bits beside the permissions. A
    // failed stat gives -1, which equals no mode.
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

} // namespace

class PosixTextStreamTest : public QObject
{
    Q_OBJECT

private slots:
    void writtenLinesAreUtf8WithCrLf();
    void linesReadFromBytes_data();
    void linesReadFromBytes();
    void openingFailures();
    void devicesAreRefusedAsTextFiles();
    void plainWriterReportsFullDisk();
    void replacementReplacesAndKeepsPermissions();
    void abandonedReplacementLeavesOldFile();
    void replacementOnFullDiskLeavesOldFile();
};

void PosixTextStreamTest::writtenLinesAreUtf8WithCrLf()
{
    TempTree tree;
    // The new text takes 9 + 13 + 2 + 29 = 53 bytes in UTF-8, so without truncation 47 of these
    // 100 bytes would still follow it.
    const QString file = tree.fileWithContent(u"kumoneri.ini"_s, QByteArray(100, 'o'));
    PosixFileSystem fs;
    auto stream = fs.CreateTextFile(file);
    for (const QString& line : {u"Size=1M"_s, u"Mode=移動"_s, QString(), u"容量設定が不正です"_s})
        stream->WriteLine(line);
    stream->Close();
    // No byte-order mark, CR LF after every line, and the old longer content truncated.
    QCOMPARE(TempTree::read(file),
             u"Size=1M\r\nMode=移動\r\n\r\n容量設定が不正です\r\n"_s.toUtf8());
    auto reader = fs.OpenTextFile(file);
    QCOMPARE(readAll(*reader),
             (QStringList{u"Size=1M"_s, u"Mode=移動"_s, QString(), u"容量設定が不正です"_s}));
}

void PosixTextStreamTest::linesReadFromBytes_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("CR LF") << QByteArray("Size=1M\r\nMode=x\r\n")
                           << QStringList{u"Size=1M"_s, u"Mode=x"_s};
    QTest::newRow("LF") << QByteArray("Size=1M\nMode=x\n")
                        << QStringList{u"Size=1M"_s, u"Mode=x"_s};
    QTest::newRow("last line without line end")
        << QByteArray("Size=1M\r\nMode=x") << QStringList{u"Size=1M"_s, u"Mode=x"_s};
    // Only the CR right before the LF belongs to the line end; the one before it is text.
    QTest::newRow("only one CR dropped") << QByteArray("a\r\r\n") << QStringList{u"a\r"_s};
    // A line end closes a line and does not begin another: two line ends give two empty lines, not
    // three.
    QTest::newRow("empty lines") << QByteArray("\n\r\n") << QStringList{QString(), QString()};
    QTest::newRow("empty file") << QByteArray() << QStringList{};
    QTest::newRow("byte-order mark skipped")
        << QByteArray("\xEF\xBB\xBFSize=1M\r\n") << QStringList{u"Size=1M"_s};
    QTest::newRow("Japanese") << u"Mode=コピー\r\n"_s.toUtf8() << QStringList{u"Mode=コピー"_s};
    QTest::newRow("invalid bytes become replacement characters")
        << QByteArray("Mode=\xff\xfe!\n") << QStringList{u"Mode=\uFFFD\uFFFD!"_s};
    // The length is given because a QByteArray made from a plain C string would stop at the NUL.
    QTest::newRow("NUL byte") << QByteArray("a\0b\n", 4) << QStringList{QString(u"a\0b"_s)};
    // The reader takes 64 KiB at a time and hands out lines of up to 64 KiB.
    const QByteArray longest(64 * 1024, 'h');
    // The text is exactly 65536 bytes, so it fits the limit while its line end falls outside the
    // first 64 KiB. The line end must not count towards the length.
    QTest::newRow("longest line, across two buffers")
        << longest + "\r\nend" << QStringList{QString::fromLatin1(longest), u"end"_s};
    // With 65537 bytes the line fails, and reading "end" afterwards shows that the stream resumes
    // right after the LF.
    QTest::newRow("one byte too long fails that line alone")
        << longest + "h\nend" << QStringList{tooLong, u"end"_s};
    // This is 48 times 64 KiB plus 17 bytes, so the line end does not fall on a buffer border.
    const QByteArray huge(3 * 1024 * 1024 + 17, 'h');
    QTest::newRow("line of several buffers fails that line alone")
        << huge + "\r\nend" << QStringList{tooLong, u"end"_s};
    // Here the end of the file comes with no line end to skip to: the line must fail once, and the
    // next call must report the end.
    QTest::newRow("long last line without line end") << huge << QStringList{tooLong};
    // The short line takes 9 bytes, so the long one begins in the middle of a buffer.
    QTest::newRow("long line after a short one") << "Size=1M\r\n"_ba + huge + "\r\n"
                                                 << QStringList{u"Size=1M"_s, tooLong};
}

void PosixTextStreamTest::linesReadFromBytes()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, lines);
    TempTree tree;
    const QString file = tree.fileWithContent(u"kumoneri.ini"_s, bytes);
    PosixFileSystem fs;
    auto stream = fs.OpenTextFile(file);
    QCOMPARE(readAll(*stream), lines);
    // Once past the end, it stays there.
    try {
        // readAll has already met the end once, so this second call must throw the same code
        // again, still naming the file.
        stream->ReadLine();
        QFAIL("a line past the end");
    } catch (const FsError& e) {
        QVERIFY2(e.code() == FsError::PastEndOfFile && e.path() == file,
                 qPrintable(FsTest::describe(e)));
    }
}

void PosixTextStreamTest::openingFailures()
{
    TempTree tree;
    tree.dir(u"folder"_s);
    PosixFileSystem fs;
    // Gives the code of the FsError thrown by the call, or 0 when nothing is thrown, so an
    // unexpected success shows up as a mismatch.
    const auto codeOf = [](auto&& call) {
        try {
            call();
        } catch (const FsError& e) {
            return e.code();
        }
        return 0;
    };
    QCOMPARE(codeOf([&] { fs.OpenTextFile(tree.path(u"missing"_s)); }), int(FsError::NotFound));
    // An errno without a code of its own is expected as 1000 plus its value.
    QCOMPARE(codeOf([&] { fs.OpenTextFile(tree.path(u"folder"_s)); }), 1000 + EISDIR);
    QCOMPARE(codeOf([&] { fs.CreateTextFile(tree.path(u"missing/new"_s)); }),
             int(FsError::NotFound));
    // The missing folder must be reported when the stream is made, not only at Close.
    QCOMPARE(codeOf([&] { fs.CreateReplacementTextFile(tree.path(u"missing/new"_s)); }),
             int(FsError::NotFound));
}

void PosixTextStreamTest::devicesAreRefusedAsTextFiles()
{
    if (!QFile::exists(u"/dev/full"_s))
        QSKIP("no /dev/full here");
    // A device is no settings file: it is refused before a byte is written, where a FIFO would
    // have held the open until some reader came.
    PosixFileSystem fs;
    // Nothing is written here, so the refusal must come from the opening itself; /dev/null would
    // accept any write.
    for (const QString& device : {u"/dev/full"_s, u"/dev/null"_s}) {
        try {
            fs.CreateTextFile(device);
            QFAIL(qPrintable(u"a device was opened as a text file: "_s + device));
        } catch (const FsError& e) {
            QVERIFY2(e.path() == device, qPrintable(FsTest::describe(e)));
        }
    }
}

void PosixTextStreamTest::plainWriterReportsFullDisk()
{
    // Given a filesystem of 64 KiB
    TempTree tree;
    const QString mount = tree.dir(u"small"_s);
    const QString file = mount + u"/kumoneri.ini"_s;
    VERIFY_CHILD(onSmallDisk(mount, [&] {
        // When the plain writer gets more lines than fit
        const QByteArray line = QByteArray(1000, 'x') + "\r\n";
        PosixFileSystem fs;
        int written = 0;
        std::optional<FsError> failure;
        try {
            auto stream = fs.CreateTextFile(file);
            for (; written < 200; ++written)
                stream->WriteLine(QString::fromLatin1(line.chopped(2)));
            stream->Close();
        } catch (const FsError& e) {
            failure = e;
        }

        // Then the WriteLine that met the full disk says so, naming the file and the system's
        // reason, and every line it took before is in the file
        if (!failure)
            throw ChildFailure(u"200 lines of 1002 bytes were written to 64 KiB"_s);
        if (failure->code() != FsError::DiskFull || failure->sysErrno() != ENOSPC ||
            failure->path() != file)
            throw ChildFailure(u"expected a full disk at the file, got "_s +
                               FsTest::describe(*failure));
        const QByteArray content = TempTree::read(file);
        if (written == 0 || content.size() < written * line.size() ||
            content.size() >= (written + 1) * line.size() ||
            content.left(written * line.size()) != line.repeated(written))
            throw ChildFailure(
                u"%1 lines were taken, the file holds %2 bytes"_s.arg(written).arg(content.size()));
    }));
}

void PosixTextStreamTest::replacementReplacesAndKeepsPermissions()
{
    TempTree tree;
    const QString file = tree.fileWithContent(u"kumoneri.ini"_s, "Size=9G\r\nMode=old\r\n");
    ::chmod(QFile::encodeName(file).constData(), 0640);
    PosixFileSystem fs;
    auto stream = fs.CreateReplacementTextFile(file);
    stream->WriteLine(u"Size=1M"_s);
    stream->WriteLine(u"Mode=移動"_s);
    // Until Close the path still shows the old text; Close is the step that puts the new text in
    // its place.
    QCOMPARE(TempTree::read(file), QByteArray("Size=9G\r\nMode=old\r\n"));
    stream->Close();
    QCOMPARE(TempTree::read(file), u"Size=1M\r\nMode=移動\r\n"_s.toUtf8());
    QCOMPARE(modeOf(file), 0640);
    QCOMPARE(strayNames(tree.root(), {u"kumoneri.ini"_s}), QStringList{});
}

void PosixTextStreamTest::abandonedReplacementLeavesOldFile()
{
    TempTree tree;
    const QString file = tree.fileWithContent(u"kumoneri.ini"_s, "Size=9G\r\n");
    const QString fresh = tree.path(u"fresh.ini"_s);
    PosixFileSystem fs;
    {
        // Neither stream is closed, so leaving the block destroys both with their lines
        // unpublished.
        auto replacing = fs.CreateReplacementTextFile(file);
        replacing->WriteLine(u"Size=1M"_s);
        auto creating = fs.CreateReplacementTextFile(fresh);
        creating->WriteLine(u"Size=1M"_s);
    }
    QCOMPARE(TempTree::read(file), QByteArray("Size=9G\r\n"));
    // Only the old file is expected, so this also proves that fresh.ini was never created.
    QCOMPARE(strayNames(tree.root(), {u"kumoneri.ini"_s}), QStringList{});
}

void PosixTextStreamTest::replacementOnFullDiskLeavesOldFile()
{
    // Given the settings on a filesystem of 64 KiB with a little room left
    TempTree tree;
    const QString mount = tree.dir(u"small"_s);
    const QString file = mount + u"/kumoneri.ini"_s;
    VERIFY_CHILD(onSmallDisk(mount, [&] {
        QFile old(file);
        if (!old.open(QIODevice::WriteOnly) || old.write("Size=9G\r\n") != 9 || !old.flush())
            throw ChildFailure(u"cannot write the old settings"_s);
        old.close();

        // When the replacement gets more lines than fit
        PosixFileSystem fs;
        int code = 0;
        try {
            auto stream = fs.CreateReplacementTextFile(file);
            for (int i = 0; i < 200; ++i)
                stream->WriteLine(QString(1000, u'x'));
            stream->Close();
        } catch (const FsError& e) {
            code = e.code();
        }

        // Then the failure is a full disk, and the old file is as it was, alone
        if (code != FsError::DiskFull)
            throw ChildFailure(u"expected code 61, got %1"_s.arg(code));
        if (TempTree::read(file) != "Size=9G\r\n")
            throw ChildFailure(u"the old settings changed"_s);
        const QStringList stray = strayNames(mount, {u"kumoneri.ini"_s});
        if (!stray.isEmpty())
            throw ChildFailure(u"left behind: "_s + stray.join(u", "_s));
    }));
}

QTEST_GUILESS_MAIN(PosixTextStreamTest)
#include "tst_posix_text_stream.moc"
