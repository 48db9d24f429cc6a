// The map is seen through xcb: the benchmark listens for MapNotify on the root window of its own
// display (SubstructureNotify), so no polling delay enters the figure.
#include "WindowStart.h"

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
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

long residentKib(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    }
    return 0;
}

void endChild(pid_t pid)
{
    kill(pid, SIGKILL);
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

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
        // Xvfb writes the display number it took to descriptor 3 once it accepts clients.
        dup2(displayPipe[1], 3);
        const int devNull = open("/dev/null", O_RDWR);
        dup2(devNull, STDIN_FILENO);
        dup2(devNull, STDOUT_FILENO);
        dup2(devNull, STDERR_FILENO);
        execlp("Xvfb", "Xvfb", "-displayfd", "3", "-noreset", "-screen", "0", "1280x1024x24",
               "-nolisten", "tcp", static_cast<char*>(nullptr));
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
    if (xcb_connection_has_error(connection.get()))
        throw std::runtime_error("cannot connect to the virtual display " + m_name);
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection.get())).data;
    const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection.get(), screen->root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(connection.get());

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
        dup2(devNull, STDOUT_FILENO);
        execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }

    const int fd = xcb_get_file_descriptor(connection.get());
    for (;;) {
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection.get())) {
            const bool mapped =
                (event->response_type & 0x7f) == XCB_MAP_NOTIFY &&
                !reinterpret_cast<xcb_map_notify_event_t*>(event)->override_redirect;
            std::free(event);
            if (mapped) {
                WindowStartFigure figure;
                figure.seconds = std::chrono::duration<double>(Clock::now() - start).count();
                figure.rssKib = residentKib(pid);
                endChild(pid);
                return figure;
            }
        }
        if (xcb_connection_has_error(connection.get())) {
            endChild(pid);
            throw std::runtime_error("lost the virtual display " + m_name);
        }
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid)
            throw std::runtime_error(program + " ended before it showed a window");
        if (Clock::now() - start > std::chrono::minutes(1)) {
            endChild(pid);
            throw std::runtime_error(program + " showed no window within a minute");
        }
        pollfd waitFor{fd, POLLIN, 0};
        poll(&waitFor, 1, 100);
    }
}
