// Asks an X window "are you alive?" the way a window manager does (_NET_WM_PING), again and again
// until its title says that a run has ended, and counts the answers that came while the title
// still said that the run was under way. A window manager that gets no answer within a few seconds
// marks the window "not responding" and offers to kill it; the desktop test runs without a window
// manager, so something has to ask.
//
//   pingwindow [--timeout MS] [--deadline S] WINDOW-ID PREVIOUS-TITLE END-MARK
//
// PREVIOUS-TITLE is the title before the run (the last run's stamps, say): the run is under way
// once the title has changed from it and while it does not hold END-MARK, and it has ended once
// the changed title holds END-MARK. Pings go out every 200 ms from the start until the run has
// ended (or --deadline seconds, 120 by default, have passed). Each ping must be answered within
// --timeout ms (5000 by default, a window manager's patience). One line per ping goes to standard
// output, then a summary:
//   answered-during-run N
//   unanswered N
//   longest-wait-ms N
// Exit status: 0 when the title reached END-MARK and every ping was answered, 1 otherwise, 2 on
// a usage or display error.
#include <xcb/xcb.h>

#include <poll.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

struct FreeDeleter
{
    void operator()(void* pointer) const { std::free(pointer); }
};
template <typename T> using XcbReply = std::unique_ptr<T, FreeDeleter>;

xcb_atom_t atom(xcb_connection_t* connection, const char* name)
{
    XcbReply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name),
        nullptr));
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

struct Atoms
{
    xcb_atom_t protocols;
    xcb_atom_t ping;
    xcb_atom_t name;
    xcb_atom_t utf8;
};

// The window's title as the toolkit sets it (_NET_WM_NAME, UTF-8); empty when it has none.
std::string titleOf(xcb_connection_t* connection, xcb_window_t window, const Atoms& atoms)
{
    XcbReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, atoms.name, atoms.utf8, 0, 1024),
        nullptr));
    if (!reply)
        return {};
    return std::string(static_cast<const char*>(xcb_get_property_value(reply.get())),
                       static_cast<std::size_t>(xcb_get_property_value_length(reply.get())));
}

// Sends one ping stamped `stamp` and waits up to `timeout` for the answer carrying that stamp,
// which the window sends to the root window. False when no answer came in time.
bool pingAndWait(xcb_connection_t* connection, xcb_window_t window, const Atoms& atoms,
                 uint32_t stamp, Clock::duration timeout)
{
    xcb_client_message_event_t message;
    std::memset(&message, 0, sizeof message);
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = atoms.protocols;
    message.data.data32[0] = atoms.ping;
    message.data.data32[1] = stamp;
    message.data.data32[2] = window;
    xcb_send_event(connection, 0, window, XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char*>(&message));
    xcb_flush(connection);

    const Clock::time_point deadline = Clock::now() + timeout;
    pollfd descriptor{xcb_get_file_descriptor(connection), POLLIN, 0};
    for (;;) {
        while (XcbReply<xcb_generic_event_t> event{xcb_poll_for_event(connection)}) {
            if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE)
                continue;
            const auto* answer = reinterpret_cast<const xcb_client_message_event_t*>(event.get());
            if (answer->type == atoms.protocols && answer->data.data32[0] == atoms.ping &&
                answer->data.data32[1] == stamp && answer->data.data32[2] == window)
                return true;
        }
        if (xcb_connection_has_error(connection))
            return false;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return false;
        poll(&descriptor, 1, static_cast<int>(left.count()));
    }
}

} // namespace

int main(int argc, char* argv[])
{
    long timeoutMs = 5000;
    long deadlineSeconds = 120;
    int first = 1;
    for (; first + 1 < argc && std::strncmp(argv[first], "--", 2) == 0; first += 2) {
        if (std::strcmp(argv[first], "--timeout") == 0)
            timeoutMs = std::strtol(argv[first + 1], nullptr, 10);
        else if (std::strcmp(argv[first], "--deadline") == 0)
            deadlineSeconds = std::strtol(argv[first + 1], nullptr, 10);
        else
            break;
    }
    if (argc - first != 3 || timeoutMs <= 0 || deadlineSeconds <= 0) {
        std::fputs("usage: pingwindow [--timeout MS] [--deadline S] WINDOW-ID PREVIOUS-TITLE "
                   "END-MARK\n",
                   stderr);
        return 2;
    }
    const auto window = static_cast<xcb_window_t>(std::strtoul(argv[first], nullptr, 0));
    const std::string previousTitle = argv[first + 1];
    const std::string endMark = argv[first + 2];

    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) {
        std::fputs("pingwindow: cannot open the display\n", stderr);
        return 2;
    }
    const Atoms atoms{atom(connection, "WM_PROTOCOLS"), atom(connection, "_NET_WM_PING"),
                      atom(connection, "_NET_WM_NAME"), atom(connection, "UTF8_STRING")};
    // The answers go to the root window, to whoever listens there for its own or its children's
    // changes (toolkits differ in which of the two they name). Only listening, not redirecting:
    // that would make this program the window manager.
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection, screen->root, XCB_CW_EVENT_MASK, &mask);

    const auto changedWith = [&](const std::string& title, bool withEndMark) {
        return title != previousTitle && (title.find(endMark) != std::string::npos) == withEndMark;
    };
    int answeredDuringRun = 0;
    int unanswered = 0;
    Clock::duration longestWait{};
    bool ended = false;
    const Clock::time_point giveUp = Clock::now() + std::chrono::seconds(deadlineSeconds);
    for (uint32_t stamp = 1; Clock::now() < giveUp; ++stamp) {
        if (changedWith(titleOf(connection, window, atoms), true)) {
            ended = true;
            break;
        }
        const Clock::time_point sent = Clock::now();
        const bool answered =
            pingAndWait(connection, window, atoms, stamp, std::chrono::milliseconds(timeoutMs));
        const Clock::duration waited = Clock::now() - sent;
        if (waited > longestWait)
            longestWait = waited;
        // The title after the answer: an answer that only came once the run was over does not
        // show a living window during the run.
        const bool duringRun = answered && changedWith(titleOf(connection, window, atoms), false);
        if (duringRun)
            ++answeredDuringRun;
        if (!answered)
            ++unanswered;
        std::printf("ping %u %s %lld ms%s\n", stamp, answered ? "answered" : "unanswered",
                    static_cast<long long>(
                        std::chrono::duration_cast<std::chrono::milliseconds>(waited).count()),
                    duringRun ? " during the run" : "");
        std::fflush(stdout);
        if (xcb_connection_has_error(connection))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    std::printf("answered-during-run %d\nunanswered %d\nlongest-wait-ms %lld\n", answeredDuringRun,
                unanswered,
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(longestWait).count()));
    if (!ended)
        std::fputs("pingwindow: the title never showed the end of the run\n", stderr);
    xcb_disconnect(connection);
    return ended && unanswered == 0 ? 0 : 1;
}
