// fork + exec + wait4, with the clock read around the whole life of the child.
#include "ChildProcess.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Starts a program with fork and execvp, drains its output if asked, and reaps it with wait4,
// which also yields its memory use. runChild throws when the pipe, the fork or the wait fails; a
// program that cannot be started shows up as exit status 127, set by failChild in the child. The
// output is read to its end before the wait, since a child blocked on a full pipe would never
// exit.
[[noreturn]] void failChild(const char* what, const char* name)
{
    const int saved = errno;
    const std::string text = std::string(what) + " " + name + ": " + std::strerror(saved) + "\n";
    (void)!write(STDERR_FILENO, text.data(), text.size());
    // Unlike exit, _exit does not flush the stdio buffers copied from the parent, whose text would
    // then appear twice.
    _exit(127);
}

} // namespace

std::string commandText(const std::vector<std::string>& argv)
{
    std::string text;
    for (const std::string& arg : argv) {
        if (!text.empty())
            text += ' ';
        text += arg;
    }
    return text;
}

ChildRun runChild(const std::vector<std::string>& argv, bool captureOutput)
{
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    // execvp finds the end of the arguments by this null pointer.
    args.push_back(nullptr);

    int pipeFds[2] = {-1, -1};
    // O_CLOEXEC keeps both pipe ends out of the started program; the copy that dup2 makes for
    // standard output does not carry the flag and stays open.
    if (captureOutput && pipe2(pipeFds, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));

    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid < 0) {
        // Saved before the two closes, which may change errno.
        const int saved = errno;
        if (captureOutput) {
            close(pipeFds[0]);
            close(pipeFds[1]);
        }
        throw std::runtime_error(std::string("fork: ") + std::strerror(saved));
    }
    if (pid == 0) {
        const int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
        if (devNull < 0)
            failChild("cannot open", "/dev/null");
        dup2(devNull, STDIN_FILENO);
        dup2(captureOutput ? pipeFds[1] : devNull, STDOUT_FILENO);
        execvp(args[0], args.data());
        failChild("cannot run", args[0]);
    }

    ChildRun run;
    if (captureOutput) {
        // The parent's own write end has to go, or read would never report the end of the output.
        close(pipeFds[1]);
        char buffer[65536];
        for (;;) {
            const ssize_t got = read(pipeFds[0], buffer, sizeof buffer);
            if (got > 0) {
                run.output.append(buffer, static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                break;
            }
        }
        close(pipeFds[0]);
    }
    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, 0, &usage) < 0) {
        if (errno != EINTR)
            throw std::runtime_error(std::string("wait4: ") + std::strerror(errno));
    }
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.maxRssKib = usage.ru_maxrss;
    if (WIFEXITED(status)) {
        run.succeeded = WEXITSTATUS(status) == 0;
        run.how = "exit status " + std::to_string(WEXITSTATUS(status));
    } else {
        run.how = "killed by signal " + std::to_string(WTERMSIG(status));
    }
    return run;
}
