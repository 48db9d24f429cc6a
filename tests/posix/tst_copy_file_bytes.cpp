// Copying the bytes of one file by each of the ways a tree copy falls back to, so that the slower
// ways (taken only on some filesystem pairs) are known to keep bytes and holes too, and failures
// name the right side.
#include "ByteTree.h"
#include "FsError.h"
#include "TempTree.h"
#include "TestPaths.h"
#include "copy/TreeCopyData.h"
#include "sys/BytePaths.h"
#include "sys/BytePlaces.h"
#include "sys/UniqueFd.h"

#include <QFile>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using posix::ByteCopyMethod;
using posix::copyFileBytes;
using posix::displayName;
using posix::UniqueFd;

// Runs copyFileBytes() with each listed copy method on real files in a temporary folder. Each
// _data function fills a table, and Qt Test calls the test function of the same name once for each
// row. One test compares content, size and disk use after a successful copy; the other makes the
// copy fail on a chosen side and checks the error's cause, path and side. NameInFolders supplies
// the places for those errors.
Q_DECLARE_METATYPE(ByteCopyMethod)

namespace {

using Pieces = std::vector<std::pair<off_t, QByteArray>>;

// A file `name` in two folders given by their paths.
class NameInFolders final : public posix::CopyEntryPlaces
{
public:
    NameInFolders(const QByteArray& source, const QByteArray& destination, const QByteArray& name)
        : m_source(source), m_destination(destination), m_name(name)
    {
    }
    // Both places use the same file name, so a test whose two files are named differently has to
    // pass the name of the side it checks.
    FsErrorPlacePtr source() const override { return posix::placeOf(m_source, m_name); }
    FsErrorPlacePtr destination() const override { return posix::placeOf(m_destination, m_name); }

private:
    QByteArray m_source, m_destination, m_name;
};

} // namespace

// Must stand at global scope because it specializes a Qt template; the test table needs it to hold
// a column of this type.
Q_DECLARE_METATYPE(Pieces)

class CopyFileBytesTest : public QObject
{
    Q_OBJECT

private slots:
    void keepsBytesAndHoles_data()
    {
        QTest::addColumn<ByteCopyMethod>("method");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("sparse");
        QTest::addColumn<Pieces>("pieces"); // for a sparse file: its data, the rest holes
        const std::pair<const char*, ByteCopyMethod> methods[] = {
            {"copy_file_range", ByteCopyMethod::CopyFileRange},
            {"sendfile", ByteCopyMethod::SendFile},
            {"pread/pwrite", ByteCopyMethod::ReadWrite}};
        const qint64 mib = 1024 * 1024;
        for (const auto& [name, method] : methods) {
            const QByteArray n(name);
            QTest::newRow(n + ", one byte") << method << qint64(1) << false << Pieces{};
            QTest::newRow(n + ", dense, not a whole buffer")
                << method << qint64(5 * mib + 333) << false << Pieces{};
            // Data lies in the first 5000 bytes, in 70000 bytes from 8 MiB and in 3 bytes from 30
            // MiB + 7, an offset off any block boundary. From 30 MiB + 10 to 40 MiB there is only
            // a hole.
            QTest::newRow(n + ", holes between data and at the end")
                << method << qint64(40 * mib) << true
                << Pieces{{0, ByteTree::randomBytes(5000, 1)},
                          {8 * mib, ByteTree::randomBytes(70000, 2)},
                          {30 * mib + 7, ByteTree::randomBytes(3, 3)}};
            QTest::newRow(n + ", starts with a hole")
                << method << qint64(16 * mib + 1) << true << Pieces{{16 * mib, QByteArray("z")}};
            // There is no data to copy here, yet the copy must still reach the full size.
            QTest::newRow(n + ", only a hole") << method << qint64(16 * mib) << true << Pieces{};
        }
    }

    void keepsBytesAndHoles()
    {
        QFETCH(ByteCopyMethod, method);
        QFETCH(qint64, size);
        QFETCH(bool, sparse);
        QFETCH(Pieces, pieces);
        TempTree home;
        ByteTree t(bytesOf(home.root()));
        if (sparse)
            t.sparseFile("in", size, pieces);
        else
            t.file("in", ByteTree::randomBytes(size, 42));
        QVERIFY2(t.ok(), qPrintable(t.error()));

        const UniqueFd in(::open(t.path("in").constData(), O_RDONLY));
        const UniqueFd out(::open(t.path("out").constData(), O_WRONLY | O_CREAT | O_EXCL, 0600));
        QVERIFY(in.valid() && out.valid());
        struct stat st;
        QVERIFY(::fstat(in.get(), &st) == 0);
        const QByteArray folder = t.root();
        const QByteArray inName("in");
        try {
            ByteCopyMethod used = method;
            copyFileBytes(in.get(), out.get(), st, used, NameInFolders(folder, folder, inName));
            // The enumerators are compared as numbers, so their order from fast to slow matters:
            // falling back to a slower way passes, while a lower number than the row's method
            // fails.
            QVERIFY2(int(used) >= int(method), "the copy went back to a faster way");
        } catch (const FsError& e) {
            QFAIL(qPrintable(e.describe()));
        }

        // Holes read as zeros, so equal content alone does not prove that they were kept; the
        // block count below does that.
        QCOMPARE(TempTree::read(QFile::decodeName(t.path("out"))),
                 TempTree::read(QFile::decodeName(t.path("in"))));
        struct stat copied;
        QVERIFY(::stat(t.path("out").constData(), &copied) == 0);
        QCOMPARE(qint64(copied.st_size), size);
        if (sparse) {
            // Allows 64 KiB more than the source takes. With 4 KiB blocks, the three pieces in the
            // 40 MiB file take 2 + 18 + 1 blocks, or 84 KiB, for a limit of 148 KiB; a copy that
            // writes out the holes goes far beyond it.
            const qint64 allowed = qint64(st.st_blocks) * 512 + 64 * 1024;
            QVERIFY2(qint64(copied.st_blocks) * 512 <= allowed,
                     qPrintable(QStringLiteral("the copy allocates %1 bytes, the source %2")
                                    .arg(qint64(copied.st_blocks) * 512)
                                    .arg(qint64(st.st_blocks) * 512)));
        }
    }

    void failureNamesTheRightSide_data()
    {
        QTest::addColumn<ByteCopyMethod>("method");
        QTest::addColumn<bool>("shrunk"); // else: the destination is full
        const std::pair<const char*, ByteCopyMethod> methods[] = {
            {"copy_file_range", ByteCopyMethod::CopyFileRange},
            {"sendfile", ByteCopyMethod::SendFile},
            {"pread/pwrite", ByteCopyMethod::ReadWrite}};
        for (const auto& [name, method] : methods) {
            QTest::newRow(QByteArray(name) + ", source shrank since its size was taken")
                << method << true;
            QTest::newRow(QByteArray(name) + ", destination full") << method << false;
        }
    }

    void failureNamesTheRightSide()
    {
        QFETCH(ByteCopyMethod, method);
        QFETCH(bool, shrunk);
        TempTree home;
        ByteTree t(bytesOf(home.root()));
        t.file("in", ByteTree::randomBytes(300000, 7));
        QVERIFY2(t.ok(), qPrintable(t.error()));
        const UniqueFd in(::open(t.path("in").constData(), O_RDONLY));
        // Every write to /dev/full fails with ENOSPC, which gives a full destination without
        // filling a disk.
        const UniqueFd out(shrunk ? ::open(t.path("out").constData(), O_WRONLY | O_CREAT, 0600)
                                  : ::open("/dev/full", O_WRONLY));
        QVERIFY(in.valid() && out.valid());
        struct stat st;
        QVERIFY(::fstat(in.get(), &st) == 0);
        // The file keeps its 300000 bytes while st claims 400000, so the copy meets the end 100000
        // bytes early, as if the file had shrunk.
        if (shrunk)
            st.st_size += 100000; // the size the file had when it was looked at

        const QByteArray sourceFolder = t.root();
        const QByteArray destinationFolder("/dev");
        // The name belongs to the side expected to fail: "in" below the root, or "full" below
        // /dev.
        const QByteArray name = shrunk ? QByteArray("in") : QByteArray("full");
        try {
            ByteCopyMethod used = method;
            copyFileBytes(in.get(), out.get(), st, used,
                          NameInFolders(sourceFolder, destinationFolder, name));
            QFAIL("the copy did not fail");
        } catch (const FsError& e) {
            if (shrunk) {
                // Reaching the end of a file sets no errno, so ENODATA is a value the copy has to
                // supply itself.
                QCOMPARE(e.sysErrno(), ENODATA);
                QCOMPARE(e.path(), displayName(t.path("in")));
                QCOMPARE(e.side(), FsError::Side::Source);
            } else {
                QCOMPARE(e.code(), int(FsError::DiskFull));
                QCOMPARE(e.path(), QStringLiteral("/dev/full"));
                QCOMPARE(e.side(), FsError::Side::Destination);
            }
        }
    }
};

// Supplies a main() with a QCoreApplication, so the test needs no display. The moc file is
// included below because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(CopyFileBytesTest)
#include "tst_copy_file_bytes.moc"
