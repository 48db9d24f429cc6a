// Builds the benchmark's trees with plain POSIX calls, several folders at a time.
#include "BenchTrees.h"

#include "ChildProcess.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Makes reproducible trees from a seed and keeps them in a work folder that the benchmark has
// marked as its own. BenchWorkdir checks or writes the marker on construction; ensure then
// compares a tree's stamp file with the wanted parameters, and on a difference removes the tree,
// calls the builder and stamps the result. The builders create folders in order, draw sizes and
// contents from SeededRandom and write them with writeAll. Failures surface as std::runtime_error,
// also those from the writer threads.
const char* const markerName = ".kumoneri-bench";

// Reads errno, so it has to be called right after the failed call, before anything else can change
// it.
[[noreturn]] void failOn(const std::string& what, const std::string& path)
{
    throw std::runtime_error(what + " " + path + ": " + std::strerror(errno));
}

// splitmix64: small, fast and the same everywhere, so a seed always gives the same tree.
struct SeededRandom
{
    std::uint64_t state;
    std::uint64_t next()
    {
        std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    // The bound must not be zero; callers add 1 to a count or a maximum, which also makes that top
    // value possible.
    std::uint64_t below(std::uint64_t bound) { return next() % bound; }
};

// Fills whole 8-byte words; a rest of up to 7 bytes at the end would keep its old content, so the
// buffers here have sizes that are multiples of 8.
void fillRandom(std::vector<char>& buffer, SeededRandom& random)
{
    for (std::size_t i = 0; i + 8 <= buffer.size(); i += 8) {
        const std::uint64_t word = random.next();
        std::memcpy(buffer.data() + i, &word, 8);
    }
}

// write may take less than asked or be interrupted by a signal, so it goes on from where it
// stopped. A size of zero writes nothing and leaves an empty file.
void writeAll(int fd, const char* data, std::size_t size, const std::string& path)
{
    while (size > 0) {
        const ssize_t done = write(fd, data, size);
        if (done < 0) {
            if (errno == EINTR)
                continue;
            failOn("cannot write", path);
        }
        data += done;
        size -= static_cast<std::size_t>(done);
    }
}

bool exists(const std::string& path)
{
    struct stat st
    {
    };
    // lstat does not follow links, so a dangling symbolic link counts as existing.
    return lstat(path.c_str(), &st) == 0;
}

// Creates each parent in turn: "/var/tmp/x" gives "/var", "/var/tmp", then the whole path once no
// slash is left. Folders that exist are passed over.
void makeFolders(const std::string& path)
{
    for (std::size_t slash = 1; slash != std::string::npos;) {
        slash = path.find('/', slash + 1);
        const std::string part = path.substr(0, slash);
        if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST)
            failOn("cannot create", part);
    }
}

// A file that cannot be opened reads as empty text, which never equals a stamp because stamps end
// in a newline.
std::string readText(const std::string& path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeText(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::trunc);
    out << text;
    // Closed before the check, since a full disk may show only when the buffer is flushed.
    out.close();
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

} // namespace

// This text is also what ensure stores as the stamp, so a change to its wording makes existing
// trees be rebuilt.
std::string FolderTreeShape::describe() const
{
    std::ostringstream text;
    text << "files=" << files << " folders=" << folders << " chain_depth=" << chainDepth
         << " max_file_bytes=" << maxFileBytes << " seed=" << seed;
    return text.str();
}

std::uint64_t FolderTreeShape::depth() const
{
    if (folders == 0)
        return 0;
    if (chainDepth > 0)
        return std::min(chainDepth, folders);
    // Folder i (1-based) hangs below folder (i - 1) / 10: levels of 10, 100, 1000, ...
    std::uint64_t depth = 0;
    // For 2000 folders reached runs 10, 110, 1110, 11110, which is depth 4.
    for (std::uint64_t level = 10, reached = 0; reached < folders; level *= 10) {
        reached += level;
        ++depth;
    }
    return depth;
}

void buildFolderTree(const std::string& path, const FolderTreeShape& shape)
{
    // Folder 0 is the top; every other folder's parent has a smaller index, so creating them
    // in index order always finds the parent there.
    std::vector<std::string> folderPaths(shape.folders + 1);
    folderPaths[0] = path;
    if (mkdir(path.c_str(), 0755) != 0)
        failOn("cannot create", path);
    for (std::uint64_t i = 1; i <= shape.folders; ++i) {
        std::uint64_t parent;
        // With a chain depth of 40, folder 1 hangs below the top, 2 below 1 and so on to 40;
        // folder 41 starts a new chain at the top.
        if (shape.chainDepth > 0)
            parent = (i - 1) % shape.chainDepth == 0 ? 0 : i - 1;
        else
            parent = (i - 1) / 10;
        folderPaths[i] = folderPaths[parent] + "/d" + std::to_string(i);
        if (mkdir(folderPaths[i].c_str(), 0755) != 0)
            failOn("cannot create", folderPaths[i]);
    }

    // Places and sizes are drawn up front, in one sequence, so the tree does not depend on how
    // many threads write it.
    SeededRandom random{shape.seed};
    struct PlannedFile
    {
        std::uint64_t folder, index, size;
    };
    std::vector<PlannedFile> planned(shape.files);
    // Braces evaluate left to right, so the folder is always drawn before the size; swapping them
    // would change the tree for a given seed. Files may land in the top folder, and sizes run from
    // 0 to maxFileBytes inclusive.
    for (std::uint64_t j = 0; j < shape.files; ++j)
        planned[j] = {random.below(shape.folders + 1), j, random.below(shape.maxFileBytes + 1)};
    // Groups files by folder so a writer opens each of its folders once; the stable sort keeps
    // files of one folder in index order.
    std::stable_sort(
        planned.begin(), planned.end(),
        [](const PlannedFile& a, const PlannedFile& b) { return a.folder < b.folder; });
    // An offset is below maxFileBytes and a size at most equal to it, so offset plus size stays
    // inside twice that length.
    std::vector<char> content(2 * shape.maxFileBytes + 8);
    fillRandom(content, random);

    const unsigned writers = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
    std::vector<std::thread> threads;
    // One slot per thread, so no lock is needed.
    std::vector<std::string> errors(writers);
    for (unsigned t = 0; t < writers; ++t) {
        // t is captured by value because the loop goes on changing it while the thread runs.
        threads.emplace_back([&, t] {
            try {
                int dirFd = -1;
                // A value that no folder index has, so the first file always opens its folder.
                std::uint64_t openFolder = ~0ULL;
                for (const PlannedFile& file : planned) {
                    // One writer owns all files of a folder: with 8 writers, folder 11 belongs to
                    // writer 3.
                    if (file.folder % writers != t)
                        continue;
                    if (file.folder != openFolder) {
                        if (dirFd >= 0)
                            close(dirFd);
                        const std::string& folderPath = folderPaths[file.folder];
                        dirFd = open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                        if (dirFd < 0)
                            failOn("cannot open", folderPath);
                        openFolder = file.folder;
                    }
                    // Built by appending: GCC 12 warns falsely (-Wrestrict) about "f" + string.
                    std::string name(1, 'f');
                    name += std::to_string(file.index);
                    name += ".dat";
                    // Opening relative to the folder spares the lookup of the whole path for each
                    // file, which counts in the deep tree. O_EXCL turns a leftover file into an
                    // error.
                    const int fd =
                        openat(dirFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
                    const std::string filePath = folderPaths[file.folder] + "/" + name;
                    if (fd < 0)
                        failOn("cannot create", filePath);
                    // Shifts the start by one byte per file so that neighbours differ without new
                    // random data: with 8192, file 8193 starts at byte 1. maxFileBytes must not be
                    // zero when there are files.
                    const std::size_t offset = file.index % shape.maxFileBytes;
                    writeAll(fd, content.data() + offset, file.size, filePath);
                    if (close(fd) != 0)
                        failOn("cannot close", filePath);
                }
                if (dirFd >= 0)
                    close(dirFd);
            } catch (const std::exception& error) {
                // An exception leaving the thread function would end the program, so its text is
                // kept and thrown again after the join.
                errors[t] = error.what();
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (const std::string& error : errors) {
        if (!error.empty())
            throw std::runtime_error(error);
    }
}

void buildLargeFiles(const std::string& path, std::uint64_t count, std::uint64_t totalMib,
                     std::uint64_t seed)
{
    if (mkdir(path.c_str(), 0755) != 0)
        failOn("cannot create", path);
    const std::uint64_t mib = 1024 * 1024;
    // count must not be zero. 1000 MiB over 10 files is 104857600 bytes each; a remainder of the
    // division is dropped.
    const std::uint64_t fileBytes = totalMib * mib / count;
    // The mixed-in constant gives the large files a different sequence from a folder tree with the
    // same seed.
    SeededRandom random{seed ^ 0x6c61726765ULL};
    std::vector<char> chunk(mib);
    for (std::uint64_t k = 0; k < count; ++k) {
        const std::string filePath = path + "/big" + std::to_string(k) + ".bin";
        const int fd = open(filePath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0)
            failOn("cannot create", filePath);
        for (std::uint64_t written = 0; written < fileBytes;) {
            // Refilled for each chunk, so no block repeats within or between files.
            fillRandom(chunk, random);
            const std::size_t size = static_cast<std::size_t>(std::min(mib, fileBytes - written));
            writeAll(fd, chunk.data(), size, filePath);
            written += size;
        }
        if (close(fd) != 0)
            failOn("cannot close", filePath);
    }
}

BenchWorkdir::BenchWorkdir(std::string path) : m_path(std::move(path))
{
    makeFolders(m_path);
    const std::string marker = pathOf(markerName);
    if (!exists(marker)) {
        // -A lists hidden entries but not "." and "..", so any output means the folder was in use.
        // A failed listing is refused as well.
        const ChildRun ls = runChild({"ls", "-A", m_path}, true);
        if (!ls.succeeded || !ls.output.empty())
            throw std::runtime_error("the work folder " + m_path +
                                     " holds files that this benchmark did not make; "
                                     "give an empty or new folder with --workdir");
        writeText(marker, "Trees built by kumoneri-bench; safe to remove.\n");
    }
}

bool BenchWorkdir::ensure(const std::string& name, const std::string& parameters,
                          const std::function<void(const std::string&)>& build)
{
    const std::string tree = pathOf(name);
    const std::string stamp = pathOf(name + ".stamp");
    if (exists(tree) && exists(stamp) && readText(stamp) == parameters + "\n")
        return false;
    // The stamp goes first and last: a build that was interrupted leaves no stamp behind.
    if (exists(stamp) && unlink(stamp.c_str()) != 0)
        failOn("cannot remove", stamp);
    // The builders insist on creating the top folder themselves, so remains of an older or broken
    // build must go first.
    if (exists(tree))
        removeTree(tree);
    build(tree);
    writeText(stamp, parameters + "\n");
    return true;
}

void BenchWorkdir::restoreParked(const std::string& name, const std::string& parkedPath)
{
    const std::string tree = pathOf(name);
    // Does nothing when no parked tree exists or when the tree is already in place, so an existing
    // tree is never replaced.
    if (exists(parkedPath) && !exists(tree) && rename(parkedPath.c_str(), tree.c_str()) != 0)
        failOn("cannot move back", parkedPath);
}

// A path that does not exist passes, because rm -f does not count it as an error. The "--" keeps a
// path with a leading dash from being read as an option, and mounts below the path are not
// entered.
void removeTree(const std::string& path)
{
    const std::vector<std::string> command = {"rm", "-rf", "--one-file-system", "--", path};
    const ChildRun rm = runChild(command, false);
    if (!rm.succeeded || exists(path))
        throw std::runtime_error(commandText(command) + " failed (" + rm.how + ")");
}
