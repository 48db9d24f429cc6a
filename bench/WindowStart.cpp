// Seen through xcb, so no polling delay enters the figures: the benchmark listens on the root
// window of its own display (SubstructureNotify) for each new top-level window, puts a DAMAGE
// object on it at once (long before the program can draw: it must still map the window and wait
// for its Expose), and takes the first DamageNotify of a mapped window as the first painted
// frame. Qt's windows have no background of their own (back pixmap None), so the server itself
// never draws into them: the first damage is the program's own drawing.
#include "WindowStart.h"

#include <xcb/damage.h>
#include <xcb/xcb.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <poll.h>
#include <set>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// A VirtualDisplay owns one Xvfb process from constructor to destructor, and each timeFirstWindow
// call opens its own connection to it, starts one program and loops over X events until that
// program has painted, ended or run out of time. The constructor does not throw when Xvfb fails
// but fills m_why, so isValid() has to be asked before timing. Every return or throw in the event
// loop comes after the program was reaped, so none is left to draw into the next measurement.
long residentKib(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        // For "VmRSS:   51200 kB", atol starts after the six characters of the key, skips the
        // blanks and stops at the unit, giving 51200.
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    }
    return 0;
}

// Waits after the kill so that no zombie stays; a wait interrupted by a signal is tried again.
void endChild(pid_t pid)
{
    kill(pid, SIGKILL);
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

// Disconnecting also makes the server free the damage objects and the event mask of this
// connection, so each timing starts without those of the last.
struct ConnectionCloser
{
    void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};

} // namespace

VirtualDisplay::VirtualDisplay()
{
    int displayPipe[2];
    if (pipe2(displayPipe, O_CLOEXEC) != 0) {
        m_why = std::string("pipe: ") + std::strerror(errno);
        return;
    }
    const pid_t pid = fork();
    if (pid < 0) {
        m_why = std::string("fork: ") + std::strerror(errno);
        close(displayPipe[0]);
        close(displayPipe[1]);
        return;
    }
    if (pid == 0) {
        // Xvfb writes the display number it took to descriptor 3 once it accepts clients. It
        // listens on its socket file only: the abstract socket of that name is shared by every
        // root of the machine (chroots, containers), which pick free numbers by their own /tmp.
        dup2(displayPipe[1], 3);
        const int devNull = open("/dev/null", O_RDWR);
        dup2(devNull, STDIN_FILENO);
        dup2(devNull, STDOUT_FILENO);
        dup2(devNull, STDERR_FILENO);
        execlp("Xvfb", "Xvfb", "-displayfd", "3", "-noreset", "-screen", "0", "1280x1024x24",
               "-nolisten", "tcp", "-nolisten", "local", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(displayPipe[1]);
    m_server = pid;
    std::string number;
    pollfd waitFor{displayPipe[0], POLLIN, 0};
    while (poll(&waitFor, 1, 30000) > 0) {
        char c = 0;
        if (read(displayPipe[0], &c, 1) != 1 || c == '\n')
            break;
        number += c;
    }
    close(displayPipe[0]);
    if (number.empty()) {
        m_why = "Xvfb did not start (is it installed?)";
        endChild(m_server);
        m_server = -1;
        return;
    }
    m_name = ":" + number;
}

VirtualDisplay::~VirtualDisplay()
{
    if (m_server > 0) {
        // SIGTERM, unlike SIGKILL, lets the server remove its lock file and socket.
        kill(m_server, SIGTERM);
        while (waitpid(m_server, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
}

WindowStartFigure VirtualDisplay::timeFirstWindow(const std::string& program,
                                                  const std::string& workingDir) const
{
    int screenNumber = 0;
    std::unique_ptr<xcb_connection_t, ConnectionCloser> connection(
        xcb_connect(m_name.c_str(), &screenNumber));
    xcb_connection_t* x = connection.get();
    // xcb_connect returns an object even when it fails, so the error has to be asked for; a null
    // test would not show it.
    if (xcb_connection_has_error(x))
        throw std::runtime_error("cannot connect to the virtual display " + m_name);
    const xcb_query_extension_reply_t* damage = xcb_get_extension_data(x, &xcb_damage_id);
    if (!damage || !damage->present)
        throw std::runtime_error("the virtual display " + m_name + " has no DAMAGE extension");
    // DAMAGE wants the version agreed before its other requests. Only the round trip matters, so
    // the reply is freed unread.
    std::free(xcb_damage_query_version_reply(
        x, xcb_damage_query_version(x, XCB_DAMAGE_MAJOR_VERSION, XCB_DAMAGE_MINOR_VERSION),
        nullptr));
    // The server assigns extension event numbers at run time, so the code is computed from the
    // base it reports.
    const std::uint8_t damageNotify = damage->first_event + XCB_DAMAGE_NOTIFY;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(x)).data;
    const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(x, screen->root, XCB_CW_EVENT_MASK, &mask);
    // A round trip, so that the event mask is in place before the program starts.
    std::free(xcb_get_input_focus_reply(x, xcb_get_input_focus(x), nullptr));

    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    if (pid == 0) {
        if (chdir(workingDir.c_str()) != 0)
            _exit(127);
        setenv("DISPLAY", m_name.c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        setenv("XDG_RUNTIME_DIR", workingDir.c_str(), 1); // private, mode 0700
        const int devNull = open("/dev/null", O_RDWR);
        dup2(devNull, STDIN_FILENO);
        // stderr is left alone, so the program's own error messages still show beside the
        // benchmark's.
        dup2(devNull, STDOUT_FILENO);
        execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }

    const auto since = [&] { return std::chrono::duration<double>(Clock::now() - start).count(); };
    WindowStartFigure figure;
    std::set<xcb_window_t> mapped;
    const int fd = xcb_get_file_descriptor(x);
    for (;;) {
        // Drains everything xcb has queued before sleeping: the poll at the bottom sees only
        // unread bytes on the socket and would miss events already taken in.
        while (xcb_generic_event_t* event = xcb_poll_for_event(x)) {
            // The top bit only marks events sent by another client, so it is masked off before
            // comparing.
            const std::uint8_t type = event->response_type & 0x7f;
            bool painted = false;
            if (type == XCB_CREATE_NOTIFY) {
                const auto* created = reinterpret_cast<xcb_create_notify_event_t*>(event);
                // At this level a notify comes when the damage stops being empty. Nothing here
                // empties it again, so a window reports its first drawing and then stays quiet.
                xcb_damage_create(x, xcb_generate_id(x), created->window,
                                  XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
                // xcb buffers requests; without the flush the damage object could reach the server
                // after the first frame.
                xcb_flush(x);
            } else if (type == XCB_MAP_NOTIFY) {
                const auto* map = reinterpret_cast<xcb_map_notify_event_t*>(event);
                // Override-redirect windows, such as menus and tooltips, bypass window management
                // and are not taken for the program's window; drawing into them is ignored too.
                if (!map->override_redirect) {
                    if (mapped.empty())
                        figure.mappedSeconds = since();
                    mapped.insert(map->window);
                }
            } else if (type == damageNotify) {
                const auto* drawn = reinterpret_cast<xcb_damage_notify_event_t*>(event);
                painted = mapped.count(drawn->drawable) > 0;
            }
            std::free(event);
            if (painted) {
                figure.paintedSeconds = since();
                // Must come before endChild, as the VmRSS line is gone once the process is dead.
                figure.rssKib = residentKib(pid);
                endChild(pid);
                return figure;
            }
        }
        if (xcb_connection_has_error(x)) {
            endChild(pid);
            throw std::runtime_error("lost the virtual display " + m_name);
        }
        int status = 0;
        // waitpid gives 0 while the program runs. When it gives pid the child is already reaped,
        // so endChild must not follow: the number may belong to another process by then.
        if (waitpid(pid, &status, WNOHANG) == pid)
            throw std::runtime_error(program + " ended before it painted a window");
        if (Clock::now() - start > std::chrono::minutes(1)) {
            endChild(pid);
            throw std::runtime_error(program + " painted no window within a minute");
        }
        pollfd waitFor{fd, POLLIN, 0};
        // An event wakes this at once, so the 100 ms adds nothing to the figures; it only bounds
        // how late an exit or the timeout is noticed.
        poll(&waitFor, 1, 100);
    }
}
