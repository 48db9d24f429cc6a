// The folder the copies go to: made fresh for one run and removed with everything in it at the
// end. It records the pid of its run, so that a later run can remove what an interrupted one
// left (copies in /dev/shm hold memory) without touching the folder of a run still going.
#pragma once

#include <string>

class ScratchFolder
{
public:
    // Removes abandoned scratch folders in parent, then makes a new one there; throws on failure.
    explicit ScratchFolder(const std::string& parent);
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::string& path() const { return m_path; }

private:
    static void removeAbandoned(const std::string& parent);

    std::string m_path;
};
