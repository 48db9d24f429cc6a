// The pending folders of the whole-run figures: `count` small folders (one file each) in a
// source folder, to be moved by one run into an empty destination folder beside it, and put back
// afterwards with plain renames, so each timed run starts from the same trees.
#pragma once

#include "FileTotals.h"

#include <cstdint>
#include <string>
#include <vector>

class PendingFolders
{
public:
    enum class Names {
        Distinct, // source/e00000, source/e00001, ...: every folder keeps its own name
        Same,     // source/00000/same, source/00001/same, ...: one name for all of them
    };

    // Removes what an earlier run left in root and builds the folders afresh; throws on failure.
    PendingFolders(std::string root, std::uint64_t count, Names names);

    // The folders in the order they are handed to the run.
    const std::vector<std::string>& paths() const { return m_paths; }
    const std::string& destination() const { return m_destination; }
    // What find counts below the destination once every folder has been moved there.
    FileTotals movedTotals() const;

    // Where the run puts folder `index` (from 0): its own name, or for the same name the first
    // free one in order: same, same_000, same_001, ...
    std::string movedPath(std::uint64_t index) const;

    // Renames every folder from its place in the destination back to its pending path; throws
    // when one is missing there.
    void putBack() const;
    // Renames every pending folder into `folder` (on the same filesystem) and back again; returns
    // the seconds of the first half alone: the bare renames a run cannot beat.
    double timeBareRenames(const std::string& folder) const;

private:
    std::string m_root, m_source, m_destination;
    Names m_names;
    std::vector<std::string> m_paths;
};
