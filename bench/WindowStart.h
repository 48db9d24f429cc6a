// The start of a window program as a user feels it: the time from exec to the first frame it
// paints into its window (and, for comparison, to the window's map), and the program's resident
// memory at that moment. The programs run on a private virtual X display (Xvfb) that this
// object starts and stops.
#pragma once

#include <string>

struct WindowStartFigure
{
    double mappedSeconds = 0;  // from just before fork/exec to the MapNotify of its first window
    double paintedSeconds = 0; // to the first drawing into a mapped window of it (DamageNotify)
    long rssKib = 0;           // VmRSS of the program when it had painted
};

class VirtualDisplay
{
public:
    // Starts Xvfb on a free display number; isValid() is false (with why()) when it cannot.
    VirtualDisplay();
    ~VirtualDisplay();
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    bool isValid() const { return m_server > 0 && !m_name.empty(); }
    const std::string& why() const { return m_why; }

    // Runs program (no arguments) in the folder workingDir on this display, waits until it has
    // painted into its first mapped top-level window, reads its memory and kills it. Throws
    // when it exits first or paints nothing within a minute.
    WindowStartFigure timeFirstWindow(const std::string& program,
                                      const std::string& workingDir) const;

private:
    int m_server = -1;  // Xvfb's pid
    std::string m_name; // ":N"
    std::string m_why;
};
