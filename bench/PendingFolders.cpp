// Built with plain mkdir/open/rename: the figures time the run, never these helpers.
#include "PendingFolders.h"

#include "BenchTrees.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Builds a set of small folders under one root, works out where a run moves each of them, and puts
// them back with plain renames. The constructor fills m_paths in creation order, and the position
// in that list is the index that movedPath, putBack and timeBareRenames share. putBack therefore
// fits only a run that took the folders in that order and left the destination otherwise empty.
// Failed system calls end in an exception.
constexpr std::uint64_t fileBytes = 100;
const std::string sameName = "same";

[[noreturn]] void fail(const std::string& what, const std::string& path)
{
    throw std::runtime_error(what + " " + path + ": " + std::strerror(errno));
}

void makeFolder(const std::string& path)
{
    if (mkdir(path.c_str(), 0755) != 0)
        fail("cannot create", path);
}

void makeFile(const std::string& path)
{
    // O_EXCL turns an already existing file into an error, so the folders are known to be built
    // afresh.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        fail("cannot create", path);
    const std::string bytes(fileBytes, 'k');
    const bool written = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(fileBytes);
    // Closed before the result is looked at, so the throw below does not leak the descriptor.
    close(fd);
    if (!written)
        fail("cannot write", path);
}

void renameFolder(const std::string& from, const std::string& to)
{
    if (rename(from.c_str(), to.c_str()) != 0)
        fail("cannot rename " + from + " to", to);
}

std::string numbered(std::uint64_t index)
{
    char text[32];
    // Pads to at least five digits: 7 gives 00007, while 100000 keeps all six.
    std::snprintf(text, sizeof text, "%05llu", static_cast<unsigned long long>(index));
    return text;
}

} // namespace

PendingFolders::PendingFolders(std::string root, std::uint64_t count, Names names)
    : m_root(std::move(root)), m_source(m_root + "/source"), m_destination(m_root + "/destination"),
      m_names(names)
{
    struct stat st
    {
    };
    // lstat also finds a root that is a dangling link, which would make the mkdir below fail.
    if (lstat(m_root.c_str(), &st) == 0)
        removeTree(m_root);
    makeFolder(m_root);
    makeFolder(m_source);
    makeFolder(m_destination);
    m_paths.reserve(count);
    for (std::uint64_t i = 0; i < count; ++i) {
        std::string folder;
        if (m_names == Names::Distinct) {
            folder = m_source + "/e" + numbered(i);
        } else {
            // Each folder gets a numbered parent, since equal names cannot share one.
            makeFolder(m_source + "/" + numbered(i));
            folder = m_source + "/" + numbered(i) + "/" + sameName;
        }
        makeFolder(folder);
        makeFile(folder + "/f");
        m_paths.push_back(folder);
    }
}

FileTotals PendingFolders::movedTotals() const
{
    return {fileBytes * m_paths.size(), m_paths.size()};
}

std::string PendingFolders::movedPath(std::uint64_t index) const
{
    if (m_names == Names::Distinct)
        return m_destination + "/e" + numbered(index);
    // The first folder finds the name free, so the counter lags the index by one: index 1 gives
    // same_000, index 2 gives same_001.
    if (index == 0)
        return m_destination + "/" + sameName;
    char counter[32];
    std::snprintf(counter, sizeof counter, "_%03llu", static_cast<unsigned long long>(index - 1));
    return m_destination + "/" + sameName + counter;
}

void PendingFolders::putBack() const
{
    // Stops at the first rename that fails, leaving the later folders in the destination.
    for (std::uint64_t i = 0; i < m_paths.size(); ++i)
        renameFolder(movedPath(i), m_paths[i]);
}

double PendingFolders::timeBareRenames(const std::string& folder) const
{
    // Fails if the folder already exists, so nothing in it can collide with the parked names.
    makeFolder(folder);
    std::vector<std::string> parked;
    parked.reserve(m_paths.size());
    // Target paths are built before the clock starts, so the timing holds no string work for them.
    // Numbers replace the folders' own names, which may all be equal.
    for (std::uint64_t i = 0; i < m_paths.size(); ++i)
        parked.push_back(folder + "/" + numbered(i));
    const auto start = std::chrono::steady_clock::now();
    for (std::uint64_t i = 0; i < m_paths.size(); ++i)
        renameFolder(m_paths[i], parked[i]);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    for (std::uint64_t i = 0; i < m_paths.size(); ++i)
        renameFolder(parked[i], m_paths[i]);
    if (rmdir(folder.c_str()) != 0)
        fail("cannot remove", folder);
    return seconds;
}
