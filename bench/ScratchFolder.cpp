// Scratch folders are named kumoneri-bench-XXXXXX and hold owner.pid, the pid of their run.
#include "ScratchFolder.h"

#include "BenchTrees.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <stdexcept>
#include <unistd.h>
#include <vector>

namespace {

// Creates a uniquely named folder for one run, writes the run's pid into it and deletes the tree
// on destruction. Before that, it sweeps the parent for folders of the same naming whose recorded
// process no longer exists.
const std::string prefix = "kumoneri-bench-";
const std::string ownerFile = "owner.pid";

} // namespace

ScratchFolder::ScratchFolder(const std::string& parent)
{
    removeAbandoned(parent);
    std::string pattern = parent + "/" + prefix + "XXXXXX";
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("cannot create a folder in " + parent + ": " +
                                 std::strerror(errno));
    m_path = pattern;
    // Until this pid is written, another run's sweep finds no owner and leaves the folder alone.
    std::ofstream(m_path + "/" + ownerFile) << getpid() << "\n";
}

ScratchFolder::~ScratchFolder()
{
    // An exception leaving a destructor would end the program, so a failed removal is only
    // printed.
    try {
        removeTree(m_path);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "kumoneri-bench: %s\n", error.what());
    }
}

void ScratchFolder::removeAbandoned(const std::string& parent)
{
    DIR* dir = opendir(parent.c_str());
    if (!dir)
        return;
    // Collected first and removed after closedir, so the directory does not change while it is
    // being read.
    std::vector<std::string> abandoned;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        // Exactly six characters must follow the prefix: 15 + 6 = 21 in all, so a longer name such
        // as kumoneri-bench-start-XXXXXX is passed over.
        if (name.rfind(prefix, 0) != 0 || name.size() != prefix.size() + 6)
            continue;
        const std::string folder = parent + "/" + name;
        pid_t owner = 0;
        // Zero and negative pids are rejected because kill would take them as process groups.
        if (!(std::ifstream(folder + "/" + ownerFile) >> owner) || owner <= 0)
            continue;
        // Signal 0 only tests for existence. EPERM means the process lives under another user, so
        // ESRCH alone marks a folder as abandoned.
        if (kill(owner, 0) != 0 && errno == ESRCH)
            abandoned.push_back(folder);
    }
    closedir(dir);
    for (const std::string& folder : abandoned) {
        std::fprintf(stderr, "[bench] removing %s, left by an interrupted run\n", folder.c_str());
        removeTree(folder);
    }
}
