// Moves onto a destination that stores some names under other names, as smbnetfs does: "a?b" is
// stored as "a", and looking "a?b" up again reaches "a". The destination is a tmpfs of the test's
// own; the change of names is made by this program's own openat, mkdirat and fstatat, which stand
// in front of the C library's for the entries of that tmpfs only (the source is never touched).
// Whatever the destination changed must stay in the source, said on the line, and the copy
// holds every entry under its own name or not at all.
#include "MountNamespace.h"
#include "OtherFilesystem.h"
#include "RunFixture.h"
#include "TempTree.h"
#include "TreeSnapshot.h"

#include <QTest>

#include <atomic>
#include <cstdarg>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;
using namespace RunFixture;

namespace {

// The device whose names are changed; 0: none.
std::atomic<dev_t> changedDevice{0};

// The name the destination stores for `name` in the folder dirFd: cut at its first "?" when
// the folder is on the changed device and the name is a single component.
std::string storedName(int dirFd, const char* name)
{
    const dev_t device = changedDevice.load();
    const char* mark = std::strchr(name, '?');
    if (device == 0 || !mark || mark == name || std::strchr(name, '/'))
        return name;
    struct stat folder;
    using Fstat = int (*)(int, struct stat*);
    static const auto realFstat = reinterpret_cast<Fstat>(::dlsym(RTLD_NEXT, "fstat"));
    if (realFstat(dirFd, &folder) != 0 || folder.st_dev != device)
        return name;
    return std::string(name, std::size_t(mark - name));
}

template <typename Function> Function next(const char* symbol)
{
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, symbol));
}

} // namespace

extern "C" {

int openat(int dirFd, const char* name, int flags, ...)
{
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list rest;
        va_start(rest, flags);
        mode = mode_t(va_arg(rest, int));
        va_end(rest);
    }
    static const auto real = next<int (*)(int, const char*, int, ...)>("openat");
    return real(dirFd, storedName(dirFd, name).c_str(), flags, mode);
}

int openat64(int dirFd, const char* name, int flags, ...)
{
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list rest;
        va_start(rest, flags);
        mode = mode_t(va_arg(rest, int));
        va_end(rest);
    }
    static const auto real = next<int (*)(int, const char*, int, ...)>("openat64");
    return real(dirFd, storedName(dirFd, name).c_str(), flags, mode);
}

int mkdirat(int dirFd, const char* name, mode_t mode)
{
    static const auto real = next<int (*)(int, const char*, mode_t)>("mkdirat");
    return real(dirFd, storedName(dirFd, name).c_str(), mode);
}

int fstatat(int dirFd, const char* name, struct stat* st, int flags)
{
    static const auto real = next<int (*)(int, const char*, struct stat*, int)>("fstatat");
    return real(dirFd, storedName(dirFd, name).c_str(), st, flags);
}

int fstatat64(int dirFd, const char* name, struct stat64* st, int flags)
{
    static const auto real = next<int (*)(int, const char*, struct stat64*, int)>("fstatat64");
    return real(dirFd, storedName(dirFd, name).c_str(), st, flags);
}

} // extern "C"

class NamesAShareChangesTest : public QObject
{
    Q_OBJECT

private slots:
    void changedNamesStayInTheSource_data();
    void changedNamesStayInTheSource();
};

void NamesAShareChangesTest::changedNamesStayInTheSource_data()
{
    // Files to make below the source ("dir/" ends a folder), which of them must stay there, how
    // many entries the line says stay, and the reason it gives first.
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QStringList>("staying");
    QTest::addColumn<int>("stayingCount");
    QTest::addColumn<QString>("reason");
    const QString notListed = u"置いた先の一覧にこの名前がない"_s;
    QTest::newRow("a name stored shorter") << QStringList{u"plain.txt"_s, u"why?.txt"_s}
                                           << QStringList{u"why?.txt"_s} << 1 << notListed;
    // The second name finds the first's stored name taken while the copy is made; the first is
    // found stored under another name when its folder is read back.
    QTest::newRow("two names stored as one")
        << QStringList{u"plain.txt"_s, u"a?1"_s, u"a?2"_s} << QStringList{u"a?1"_s, u"a?2"_s} << 2
        << u"File exists"_s;
    QTest::newRow("a folder stored shorter")
        << QStringList{u"plain.txt"_s, u"dir?x/"_s, u"dir?x/inner.txt"_s, u"dir?x/sub/deep.txt"_s}
        << QStringList{u"dir?x"_s} << 1 << notListed;
}

void NamesAShareChangesTest::changedNamesStayInTheSource()
{
    QFETCH(QStringList, entries);
    QFETCH(QStringList, staying);
    QFETCH(int, stayingCount);
    QFETCH(QString, reason);
    const QString otherBase = otherFilesystemBase();
    SKIP_WITHOUT_OTHER_FILESYSTEM(otherBase);

    // Given a source with names the destination stores under other names
    TempTree tree;
    TempTree destinationTree(otherBase);
    const QString src = tree.dir(u"photos"_s);
    for (const QString& entry : entries) {
        if (entry.endsWith(u'/'))
            tree.dir(u"photos/"_s + entry);
        else
            tree.fileWithContent(u"photos/"_s + entry, entry.toUtf8() + "\n");
    }
    const TreeSnapshot before = TreeSnapshot::take(bytesOf(src));
    struct stat destination;
    QVERIFY(::stat(bytesOf(destinationTree.root()).constData(), &destination) == 0);

    // When it is moved there
    FakeRunWindow window;
    window.destination = destinationTree.root();
    changedDevice.store(destination.st_dev);
    run(window, Module1::fromPaths({src}));
    changedDevice.store(0);

    // Then what the destination changed stays in the source, and the line says so and why
    const QString target = destinationTree.root() + u"/photos"_s;
    const QString report = window.sourceText;
    QVERIFY2(report.startsWith(target + u" ("_s + QString::number(before.stats().bytes) +
                               u"byte)コピー済、移動元を削除できない(移動先に置けない"_s +
                               QString::number(stayingCount) + u"項目が"_s + src +
                               u"に残っている: "_s),
             qPrintable(report));
    QVERIFY2(report.contains(u"に残っている: "_s + src + u"/"_s), qPrintable(report));
    QVERIFY2(report.contains(u": "_s + reason), qPrintable(report));
    const TreeSnapshot after = TreeSnapshot::take(bytesOf(src));
    const TreeSnapshot copy = TreeSnapshot::take(bytesOf(target));
    for (const SnapshotEntry& e : before.entries()) {
        const QString path = QFile::decodeName(e.path);
        bool stays = false;
        for (const QString& s : staying)
            stays = stays || path == s || path.startsWith(s + u"/"_s);
        if (stays) {
            // kept whole, and not in the copy under any name
            const SnapshotEntry* kept = after.find(e.path);
            QVERIFY2(kept && kept->sameAs(e), qPrintable(path));
        } else if (e.type != 'd') {
            // moved: in the copy with its bytes, gone from the source
            const SnapshotEntry* copied = copy.find(e.path);
            QVERIFY2(copied && copied->digest == e.digest, qPrintable(path));
            QVERIFY2(!after.find(e.path), qPrintable(path));
        }
    }
    // and the copy holds nothing under a name the source did not have
    for (const SnapshotEntry& e : copy.entries())
        QVERIFY2(before.find(e.path), e.path.constData());
}

int main(int argc, char** argv)
{
    QString why;
    enterPrivateMountNamespace(&why);
    NamesAShareChangesTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_names_a_share_changes.moc"
