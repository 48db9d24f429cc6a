// The test toolkit itself: a forked child's ending always reaches the test as done, skipped or
// failed (never as a pass by accident), a child's mounts and privileges stay in the child, and
// an attribute set for a scope is really set and then cleared.
#include "BecomeNobody.h"
#include "ChildProcess.h"
#include "FsError.h"
#include "ImmutableGuard.h"
#include "MountNamespace.h"
#include "TempTree.h"
#include "TestPaths.h"

#include <QFile>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

using namespace Qt::StringLiterals;

namespace {

// The data rows carry only a key of this map, since a std::function cannot be fetched like a plain
// value. The test looks the work up with at(), which throws for an unknown key, so a row's name
// and the key here must match letter for letter.
const std::map<QString, std::function<QByteArray()>>& childEndings()
{
    static const std::map<QString, std::function<QByteArray()>> endings = {
        {u"returns bytes"_s, [] { return QByteArray("one\0two\xff", 8); }},
        {u"returns more than a pipe holds"_s, [] { return QByteArray(1 << 20, 'b'); }},
        {u"returns nothing"_s, [] { return QByteArray(); }},
        {u"skips"_s, []() -> QByteArray { throw ChildSkip(u"no small disk here"_s); }},
        {u"fails a check"_s, []() -> QByteArray { throw ChildFailure(u"expected 61, got 0"_s); }},
        {u"throws something else"_s,
         []() -> QByteArray { throw std::runtime_error("out of range"); }},
        {u"throws a file system error"_s,
         []() -> QByteArray {
             // The row for this ending looks for the path /mnt/full in the reported reason, so it
             // checks that more than the bare message crosses from the child to the test.
             throw FsError(FsError::DiskFull, ENOSPC, u"no room"_s, u"/mnt/full"_s);
         }},
        {u"is killed"_s,
         []() -> QByteArray {
             ::raise(SIGKILL);
             // Never reached, because SIGKILL cannot be caught or ignored. The return only gives
             // the lambda a value to end on.
             return "unreachable";
         }},
        {u"exits with a failure"_s,
         []() -> QByteArray {
             ::_exit(1);
             return "unreachable";
         }},
        {u"exits with success before answering"_s,
         []() -> QByteArray {
             ::_exit(0);
             // An exit status of 0 looks like success on its own. The matching row expects Failed
             // with "no answer", so the status alone must not count as a result.
             return "unreachable";
         }},
    };
    return endings;
}

// The link's text names the mount namespace, so two processes share one exactly when they read the
// same text.
QByteArray mountNamespaceOfThisProcess()
{
    char link[64] = {};
    // readlink adds no terminating null and cuts a longer text off silently, so the length comes
    // from its return value. On failure that is -1, which gives an empty array below.
    const ssize_t n = ::readlink("/proc/self/ns/mnt", link, sizeof link - 1);
    return n > 0 ? QByteArray(link, n) : QByteArray();
}

dev_t deviceOf(const QString& path)
{
    // Zeroed first because the result of stat is not looked at: a path that cannot be read gives
    // device 0 instead of whatever was on the stack.
    struct stat st = {};
    ::stat(bytesOf(path).constData(), &st);
    return st.st_dev;
}

} // namespace

// Qt Test runs the private slots in the order they are declared and feeds each one from the slot
// of the same name ending in _data, if there is one. The tests that need files make their own
// TempTree, so none depends on what another left on disk.
class TestSupportTest : public QObject
{
    Q_OBJECT

private slots:
    void childResultTellsHowTheWorkEnded_data()
    {
        QTest::addColumn<QString>("ending");
        // The enum travels as an int, so it needs no registration as a meta type; the row helper
        // casts it.
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("output");
        // Empty for the Done rows. As every string contains the empty one, those rows put no
        // demand on the reason.
        QTest::addColumn<QString>("whyContains");
        const auto row = [](const QString& ending, ChildResult::Status status,
                            const QByteArray& output, const QString& why) {
            QTest::newRow(qPrintable(ending)) << ending << int(status) << output << why;
        };
        // The length is given because the text holds a null byte: 3 + 1 + 3 + 1 = 8 bytes, where a
        // plain C string would end after "one". The last byte, 0xff, is not valid UTF-8, so a
        // detour through text would change it.
        row(u"returns bytes"_s, ChildResult::Done, QByteArray("one\0two\xff", 8), {});
        // 1 << 20 is 1048576 bytes, while a Linux pipe holds 65536 by default. A parent that
        // waited for the child to end before reading would hang here, with the child blocked in
        // its write.
        row(u"returns more than a pipe holds"_s, ChildResult::Done, QByteArray(1 << 20, 'b'), {});
        // An empty answer is still an answer. This row and the one that exits with 0 before
        // answering differ only in that, and must get different statuses.
        row(u"returns nothing"_s, ChildResult::Done, {}, {});
        row(u"skips"_s, ChildResult::Skipped, {}, u"no small disk here"_s);
        row(u"fails a check"_s, ChildResult::Failed, {}, u"expected 61, got 0"_s);
        row(u"throws something else"_s, ChildResult::Failed, {}, u"out of range"_s);
        row(u"throws a file system error"_s, ChildResult::Failed, {}, u"/mnt/full"_s);
        row(u"is killed"_s, ChildResult::Failed, {}, u"signal 9"_s);
        row(u"exits with a failure"_s, ChildResult::Failed, {}, u"exit status 1"_s);
        row(u"exits with success before answering"_s, ChildResult::Failed, {}, u"no answer"_s);
    }

    void childResultTellsHowTheWorkEnded()
    {
        QFETCH(QString, ending);
        QFETCH(int, status);
        QFETCH(QByteArray, output);
        QFETCH(QString, whyContains);

        const ChildResult result = runInChild(childEndings().at(ending));

        // The status is checked first and printed with the reason, because a wrong status explains
        // any mismatch in the output that would follow.
        QVERIFY2(result.status == status,
                 qPrintable(u"status %1: "_s.arg(result.status) + result.why));
        QCOMPARE(result.output, output);
        QVERIFY2(result.why.contains(whyContains), qPrintable(result.why));
        // This runs in the parent, which must not take itself for a child after any of the
        // endings.
        QVERIFY(!inForkedChild());
    }

    void childGivesUpRootAndTheTestKeepsIt()
    {
        if (::geteuid() != 0)
            QSKIP("needs root to give up");
        // Given a file only its owner, root, may read
        TempTree tree;
        const QString secret = tree.fileWithContent(u"secret"_s, "root only\n");
        QVERIFY(::chmod(bytesOf(secret).constData(), 0600) == 0);
        // QTemporaryDir creates its folder for the owner alone. Without this, another user would
        // be stopped at the folder, and "denied" would say nothing about the file's own mode.
        QVERIFY(::chmod(bytesOf(tree.root()).constData(), 0755) == 0);

        const ChildResult child = runInChild([&] {
            becomeNobody();
            // access() judges by the real user and group, not the effective ones, so "denied" also
            // shows that the real ids were given up.
            const bool readable = ::access(bytesOf(secret).constData(), R_OK) == 0;
            gid_t groups[1];
            // getgroups returns the number of supplementary groups, or -1 when more than the one
            // slot would be needed. Only 0 means that none of root's groups stayed.
            return QByteArray::number(::geteuid()) + ' ' + QByteArray::number(::getegid()) + ' ' +
                   QByteArray::number(::getgroups(1, groups)) + (readable ? " read" : " denied");
        });

        VERIFY_CHILD(child);
        QCOMPARE(child.output, QByteArray("65534 65534 0 denied"));
        // Ids belong to a process, so the parent must still be root after its child has given root
        // up.
        QCOMPARE(::geteuid(), uid_t(0));
    }

    void childMountsStayInTheChild()
    {
        // Given the test process in its own private namespace already (so that a child that
        // merely inherited the answer would mount into the test's namespace)
        QString why;
        if (!enterPrivateMountNamespace(&why))
            QSKIP(qPrintable(why));
        TempTree tree;
        const QString mountPoint = tree.dir(u"mnt"_s);

        // When a child mounts a tmpfs there and writes into it
        const ChildResult child = runInChild([&] {
            // The mount lives until the lambda returns, so the file, the device check and the
            // namespace reading below all happen while it is in place.
            const ScopedMount disk = ScopedMount::tmpfs(bytesOf(mountPoint), "size=64k");
            // QSKIP and QVERIFY leave by a bare return, which does not fit a lambda that returns
            // bytes. The exceptions carry the reason to the parent instead.
            if (!disk.ok())
                throw ChildSkip(disk.error());
            tree.fileWithContent(u"mnt/inside"_s, "child\n");
            // A mounted tmpfs has a device number of its own. Equal numbers mean that the file
            // above went into the shared folder, and the check in the parent would then fail for a
            // misleading reason.
            if (deviceOf(mountPoint) == deviceOf(tree.root()))
                throw ChildFailure(u"the tmpfs is not mounted"_s);
            return mountNamespaceOfThisProcess();
        });

        // Then the child had a namespace of its own, and the test sees the folder as it was
        VERIFY_CHILD(child);
        // Checked before the comparison, because an empty answer from a failed readlink would
        // differ from the parent's namespace and pass.
        QVERIFY(!child.output.isEmpty());
        QVERIFY2(child.output != mountNamespaceOfThisProcess(), child.output.constData());
        QVERIFY(!QFile::exists(tree.path(u"mnt/inside"_s)));
    }

    void scopedMountsLastForTheScope_data()
    {
        QTest::addColumn<bool>("bind");
        QTest::newRow("tmpfs") << false;
        QTest::newRow("bind mount") << true;
    }

    void scopedMountsLastForTheScope()
    {
        QFETCH(bool, bind);
        // Declared outside the inner block so that the mount is gone before the tree is removed.
        TempTree tree;
        const QString mountPoint = tree.dir(u"mnt"_s);
        tree.fileWithContent(u"shown/seen"_s, "seen\n");
        {
            const ScopedMount mount =
                bind ? ScopedMount::bind(bytesOf(tree.path(u"shown"_s)), bytesOf(mountPoint))
                     : ScopedMount::tmpfs(bytesOf(mountPoint), "size=64k");
            if (!mount.ok())
                QSKIP(qPrintable(mount.error()));
            // The bind mount's source lies in the same tree and so has the same device number;
            // only its content can show that it is there. The tmpfs is empty, so its device number
            // tells.
            if (bind)
                QCOMPARE(TempTree::read(tree.path(u"mnt/seen"_s)), QByteArray("seen\n"));
            else
                QVERIFY(deviceOf(mountPoint) != deviceOf(tree.root()));
        }
        // This catches a tmpfs left behind. A bind mount has the same device number either way,
        // which is why the next check looks for its file.
        QCOMPARE(deviceOf(mountPoint), deviceOf(tree.root()));
        QVERIFY2(!QFile::exists(tree.path(u"mnt/seen"_s)), "the mount outlived its scope");
    }

    void failedMountNamesItsTarget()
    {
        TempTree tree;
        const QString missing = tree.path(u"missing"_s);
        const ScopedMount mount = ScopedMount::tmpfs(bytesOf(missing), "size=64k");
        QVERIFY(!mount.ok());
        QString noNamespace;
        // Where no private namespace can be had, the mount fails for that reason before the
        // missing folder matters, so the same reason is expected.
        if (!enterPrivateMountNamespace(&noNamespace)) {
            QCOMPARE(mount.error(), noNamespace);
            return;
        }
        QVERIFY2(mount.error().contains(missing) &&
                     mount.error().contains(QString::fromLocal8Bit(std::strerror(ENOENT))),
                 qPrintable(mount.error()));
    }

    void attributeHoldsForTheScope_data()
    {
        QTest::addColumn<int>("attribute");
        QTest::addColumn<int>("rewriteErrno"); // opening the file to write it anew
        QTest::addColumn<int>("appendErrno");  // opening it to add at the end
        QTest::newRow("immutable") << int(ImmutableGuard::Immutable) << EPERM << EPERM;
        // The kernel refuses a truncating open of an append-only file but allows one with
        // O_APPEND; 0 stands for an open that succeeds.
        QTest::newRow("append-only") << int(ImmutableGuard::AppendOnly) << EPERM << 0;
    }

    void attributeHoldsForTheScope()
    {
        QFETCH(int, attribute);
        QFETCH(int, rewriteErrno);
        QFETCH(int, appendErrno);
        TempTree tree;
        const QByteArray file = bytesOf(tree.fileWithContent(u"kept"_s, "kept\n"));
        // Gives the errno of a failed open and 0 for one that works, so that both outcomes fit in
        // one column.
        const auto errnoOfOpen = [&](int flags) {
            const int fd = ::open(file.constData(), flags | O_CLOEXEC);
            if (fd < 0)
                return errno;
            ::close(fd);
            return 0;
        };
        {
            const ImmutableGuard guard(file, ImmutableGuard::Attribute(attribute));
            if (!guard.ok())
                QSKIP(qPrintable(guard.error()));

            // Even root may not replace or remove the file
            QCOMPARE(errnoOfOpen(O_WRONLY | O_TRUNC), rewriteErrno);
            QCOMPARE(errnoOfOpen(O_WRONLY | O_APPEND), appendErrno);
            // errno is read only after unlink has failed, since a successful call leaves an old
            // value in it. Both attributes forbid removal, so this needs no column.
            QVERIFY(::unlink(file.constData()) != 0 && errno == EPERM);
        }
        // and when the scope ends it may again
        QCOMPARE(errnoOfOpen(O_WRONLY | O_TRUNC), 0);
        QCOMPARE(::unlink(file.constData()), 0);
    }

    void failedAttributeNamesThePath()
    {
        TempTree tree;
        const QByteArray missing = bytesOf(tree.path(u"missing"_s));
        // The attribute is left to its default, as the path fails whichever one is asked for.
        const ImmutableGuard guard(missing);
        QVERIFY(!guard.ok());
        QVERIFY2(guard.error().contains(QFile::decodeName(missing)) &&
                     guard.error().contains(QString::fromLocal8Bit(std::strerror(ENOENT))),
                 qPrintable(guard.error()));
    }
};

// Runs on a QCoreApplication, so these tests need no display.
QTEST_GUILESS_MAIN(TestSupportTest)
#include "tst_test_support.moc"
