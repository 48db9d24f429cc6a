// Every level is reached by openat from the one above, so no full path is ever formed.
#include "DeepChain.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace {

constexpr char bottomFile[] = "bottom.txt";

int openFolderAt(int at, const char* name)
{
    return ::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

} // namespace

// Holds at most two descriptors at a time, whatever the depth. A failure part way leaves the
// folders made so far in place; removeDeepChain can clear them.
QByteArray makeDeepChain(const QByteArray& root, const QByteArray& name, int levels,
                         const QByteArray& content)
{
    int at = openFolderAt(AT_FDCWD, root.constData());
    QByteArray relative;
    for (int i = 0; i < levels && at >= 0; ++i) {
        // mkdirat fails on a name that already exists, so next becomes -1 and the loop stops
        // instead of descending into an older chain.
        const int next =
            ::mkdirat(at, name.constData(), 0755) == 0 ? openFolderAt(at, name.constData()) : -1;
        ::close(at);
        at = next;
        relative += (relative.isEmpty() ? QByteArray() : QByteArray("/")) + name;
    }
    if (at < 0)
        return {};
    const int fd = ::openat(at, bottomFile, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    ::close(at);
    if (fd < 0)
        return {};
    const bool written = ::write(fd, content.constData(), size_t(content.size())) == content.size();
    ::close(fd);
    return written ? relative : QByteArray();
}

void removeDeepChain(const QByteArray& root, const QByteArray& name, int levels)
{
    // Unlike the making, this keeps a descriptor for each level until the end, so the limit on
    // open files bounds the depth.
    std::vector<int> folders{openFolderAt(AT_FDCWD, root.constData())};
    for (int i = 0; i < levels && folders.back() >= 0; ++i)
        folders.push_back(openFolderAt(folders.back(), name.constData()));
    if (folders.back() >= 0)
        ::unlinkat(folders.back(), bottomFile, 0);
    // rmdir needs an empty folder, so go from the deepest parent up. With three levels there are
    // four entries, and i runs 2, 1, 0.
    for (std::size_t i = folders.size() - 1; i-- > 0;) {
        if (folders[i] >= 0)
            ::unlinkat(folders[i], name.constData(), AT_REMOVEDIR);
    }
    for (int fd : folders) {
        if (fd >= 0)
            ::close(fd);
    }
}
