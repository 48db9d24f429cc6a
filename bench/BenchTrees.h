// The trees the benchmark measures, built once in its work folder and reused while the stamp
// beside each tree records the same parameters. Sizes, places and contents follow from a seed,
// so two runs with the same flags measure the same bytes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

// Many small files spread at random over a tree of folders.
struct FolderTreeShape
{
    std::uint64_t files = 0;
    std::uint64_t folders = 0;    // below the top folder
    std::uint64_t chainDepth = 0; // 0: ten subfolders per folder; N: chains N folders deep
    std::uint64_t maxFileBytes = 8192;
    std::uint64_t seed = 0;

    // The parameters as one line, for the stamp file and the table.
    std::string describe() const;
    // How deep the deepest folder lies below the top folder.
    std::uint64_t depth() const;
};

// Creates path (which must not exist) and the tree below it.
void buildFolderTree(const std::string& path, const FolderTreeShape& shape);

// Creates path (which must not exist) holding `count` files of totalMib / count MiB each.
void buildLargeFiles(const std::string& path, std::uint64_t count, std::uint64_t totalMib,
                     std::uint64_t seed);

// The work folder. It only ever removes what it built itself, and refuses a folder that holds
// anything without its marker file.
class BenchWorkdir
{
public:
    // Creates the folder (and its parents) when missing; throws when it is not ours.
    explicit BenchWorkdir(std::string path);

    const std::string& path() const { return m_path; }
    std::string pathOf(const std::string& name) const { return m_path + "/" + name; }

    // Makes sure the tree `name` exists as `parameters` describe: reuses it when the stamp
    // says so, or else removes it and runs build(path). Returns true when it was built now.
    bool ensure(const std::string& name, const std::string& parameters,
                const std::function<void(const std::string&)>& build);

    // Puts back a tree that an interrupted move left in `parkedPath`.
    void restoreParked(const std::string& name, const std::string& parkedPath);

private:
    std::string m_path;
};

// Removes a folder tree with `rm -rf --one-file-system`; throws when anything is left.
void removeTree(const std::string& path);
