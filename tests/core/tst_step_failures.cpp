// A failure at each step of a transfer, by where it happened and what it was: what the run then
// does. Across filesystems a destination that cannot be written ends the run with the
// failed-write line, a copy that does not read back ends it whatever the reason, and a failed
// read, a name too long or memory that ran out ends only the entry; on one filesystem every
// failure ends only the entry; a failure after the copy got its name keeps the copy and the
// source. After every row nothing is lost: the failed source is whole where it was, the
// destination holds nothing partial, and the entry after it is done or untouched as the line
// says.
#include "RunFixture.h"

#include "MountNamespace.h"
#include "TempTree.h"
#include "TreeSnapshot.h"
#include "sys/SystemErrors.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTest>

#include <cerrno>
#include <utility>

using posix::errnoError;

using namespace Qt::Literals::StringLiterals;
using namespace RunFixture;

namespace {

// The step whose hook throws, for the first entry only.
enum class FailAt { CopyAside, Check, Publish, RemoveSource, Rename };
// What the run does then.
enum class Then { EndsRun, EndsEntry, KeepsCopy };

} // namespace

Q_DECLARE_METATYPE(FailAt)
Q_DECLARE_METATYPE(Then)
Q_DECLARE_METATYPE(FsError::Side)

class StepFailuresTest : public QObject
{
    Q_OBJECT

private slots:
    void failureAtAStep_data();
    void failureAtAStep();
};

void StepFailuresTest::failureAtAStep_data()
{
    QTest::addColumn<FailAt>("failAt");
    QTest::addColumn<int>("sysErrno");
    QTest::addColumn<FsError::Side>("side");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("acrossFilesystems");
    QTest::addColumn<Then>("then");

    using Side = FsError::Side;
    const QString move = u"移動"_s;
    const QString copy = u"コピー"_s;
    QTest::newRow("copy aside: destination not written")
        << FailAt::CopyAside << EIO << Side::Destination << move << true << Then::EndsRun;
    QTest::newRow("copy aside: source not read")
        << FailAt::CopyAside << EIO << Side::Source << move << true << Then::EndsEntry;
    QTest::newRow("copy aside: name too long")
        << FailAt::CopyAside << ENAMETOOLONG << Side::Destination << move << true
        << Then::EndsEntry;
    QTest::newRow("copy aside: out of memory")
        << FailAt::CopyAside << ENOMEM << Side::Destination << copy << true << Then::EndsEntry;
    QTest::newRow("copy aside on one filesystem")
        << FailAt::CopyAside << EIO << Side::Destination << copy << false << Then::EndsEntry;
    QTest::newRow("check: copy not read back")
        << FailAt::Check << EIO << Side::Destination << move << true << Then::EndsRun;
    QTest::newRow("check: out of memory")
        << FailAt::Check << ENOMEM << Side::Destination << copy << true << Then::EndsRun;
    QTest::newRow("check: name too long")
        << FailAt::Check << ENAMETOOLONG << Side::Destination << move << true << Then::EndsRun;
    QTest::newRow("rename to the free name: destination not written")
        << FailAt::Publish << EIO << Side::Destination << copy << true << Then::EndsRun;
    QTest::newRow("rename to the free name: name too long")
        << FailAt::Publish << ENAMETOOLONG << Side::Destination << move << true << Then::EndsEntry;
    QTest::newRow("rename to the free name on one filesystem")
        << FailAt::Publish << EIO << Side::Destination << copy << false << Then::EndsEntry;
    QTest::newRow("removal of the source refused")
        << FailAt::RemoveSource << EACCES << Side::Source << move << true << Then::KeepsCopy;
    QTest::newRow("removal of the source: out of memory")
        << FailAt::RemoveSource << ENOMEM << Side::Unknown << move << true << Then::KeepsCopy;
    QTest::newRow("move on one filesystem refused")
        << FailAt::Rename << EACCES << Side::Unknown << move << false << Then::EndsEntry;
    QTest::newRow("move on one filesystem: name too long")
        << FailAt::Rename << ENAMETOOLONG << Side::Destination << move << false << Then::EndsEntry;
}

void StepFailuresTest::failureAtAStep()
{
    QFETCH(FailAt, failAt);
    QFETCH(int, sysErrno);
    QFETCH(FsError::Side, side);
    QFETCH(QString, mode);
    QFETCH(bool, acrossFilesystems);
    QFETCH(Then, then);

    const QString otherBase = acrossFilesystems ? otherFilesystemBase() : QString();
    if (acrossFilesystems)
        SKIP_WITHOUT_OTHER_FILESYSTEM(otherBase);

    // Given two sources and a destination, on another filesystem or on the same one
    TempTree tree;
    TempTree destinationTree(otherBase);
    const auto [album, later] = makeTwoSources(tree);
    const QString dst = acrossFilesystems ? destinationTree.dir(u"dst"_s) : tree.dir(u"dst"_s);
    const TreeSnapshot albumBefore = TreeSnapshot::take(bytesOf(album));
    const TreeSnapshot laterBefore = TreeSnapshot::take(bytesOf(later));

    // When that step fails for the first of them
    FsError error = errnoError(sysErrno, album);
    error.onSide(side);
    bool failed = false;
    const auto failFirst = [&] {
        if (!std::exchange(failed, true))
            throw error;
    };
    FakeRunWindow window;
    window.destination = dst;
    window.mode = mode;
    run(window, Module1::fromPaths({album, later}), [&](InjectingFileSystem& fs) {
        switch (failAt) {
        case FailAt::CopyAside:
            fs.beforeCopy = [&](const QString&, const QString&) { failFirst(); };
            break;
        case FailAt::Check:
            fs.beforeCheck = [&](const QString&) { failFirst(); };
            break;
        case FailAt::Publish:
            fs.beforePublish = [&](const QString&) { failFirst(); };
            break;
        case FailAt::RemoveSource:
            fs.beforeDelete = [&](const QString&) { failFirst(); };
            break;
        case FailAt::Rename:
            fs.beforeMove = [&](const QString&, const QString&) { failFirst(); };
            break;
        }
    });

    // Then the report says what the table says, and nothing is lost: the failed source is whole
    // where it was, and the destination holds only what the lines say is there
    const bool moves = mode == u"移動"_s;
    const QString reason = u"("_s + error.describe() + u")"_s;
    const QString laterDone = dst + u"/later (2byte)"_s + mode + u"済\r\n"_s;
    QCOMPARE(TreeSnapshot::take(bytesOf(album)).differenceFrom(albumBefore), QString());
    switch (then) {
    case Then::EndsRun:
        QCOMPARE(window.sourceText, mode + u"先に (album) が書き込めませんでした。"_s + reason);
        QCOMPARE(namesIn(dst), QStringList());
        QCOMPARE(TreeSnapshot::take(bytesOf(later)).differenceFrom(laterBefore), QString());
        return;
    case Then::EndsEntry:
        QCOMPARE(window.sourceText,
                 album + u" (13byte) "_s + mode + u"できない"_s + reason + u"\r\n"_s + laterDone);
        break;
    case Then::KeepsCopy:
        QCOMPARE(window.sourceText, dst + u"/album (13byte)コピー済、"_s + mode +
                                        u"元を削除できない("_s + error.describe() +
                                        u"。コピーは完全、"_s + mode + u"元の残りは"_s + album +
                                        u"にある)\r\n"_s + laterDone);
        QCOMPARE(TreeSnapshot::take(bytesOf(dst + u"/album"_s)).differenceFrom(albumBefore),
                 QString());
        break;
    }
    QCOMPARE(TreeSnapshot::take(bytesOf(dst + u"/later"_s)).differenceFrom(laterBefore), QString());
    QCOMPARE(QFileInfo::exists(later), !moves);
    QCOMPARE(namesIn(dst), then == Then::KeepsCopy ? (QStringList{u"album"_s, u"later"_s})
                                                   : QStringList{u"later"_s});
}

int main(int argc, char** argv)
{
    // Private mounts must be set up while the process has one thread.
    enterPrivateMountNamespace();
    QCoreApplication app(argc, argv);
    StepFailuresTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_step_failures.moc"
