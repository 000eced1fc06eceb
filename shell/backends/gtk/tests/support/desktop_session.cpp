#include "desktop_session.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <thread>

extern char** environ;

namespace shell::gtk::testing {

namespace {

using Clock = std::chrono::steady_clock;

std::vector<char*> as_argv(const std::vector<std::string>& argv) {
    std::vector<char*> pointers;
    for (const std::string& arg : argv) {
        pointers.push_back(const_cast<char*>(arg.c_str()));
    }
    pointers.push_back(nullptr);
    return pointers;
}

// Reads from `fd` until a line break or the deadline; the text without it.
std::optional<std::string> read_line(int fd, int timeout_seconds) {
    std::string text;
    pollfd readable{fd, POLLIN, 0};
    const auto deadline = Clock::now() + std::chrono::seconds(timeout_seconds);
    while (text.find('\n') == std::string::npos && Clock::now() < deadline) {
        if (poll(&readable, 1, 200) > 0) {
            char buffer[256];
            const ssize_t got = read(fd, buffer, sizeof buffer);
            if (got <= 0) {
                break;
            }
            text.append(buffer, static_cast<std::size_t>(got));
        }
    }
    if (text.find('\n') == std::string::npos) {
        return std::nullopt;
    }
    text.erase(text.find('\n'));
    return text;
}

// Starts `argv` with the write end of a pipe as its argument's "{fd}" and
// reads the line it writes there.
std::optional<std::string> start_and_read_line(ChildProcess& child, std::vector<std::string> argv) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) {
        return std::nullopt;
    }
    for (std::string& arg : argv) {
        if (const auto at = arg.find("{fd}"); at != std::string::npos) {
            arg.replace(at, 4, std::to_string(pipe_fds[1]));
        }
    }
    child = ChildProcess::start(argv);
    close(pipe_fds[1]);
    auto line = read_line(pipe_fds[0], 20);
    close(pipe_fds[0]);
    return line;
}

}  // namespace

ChildProcess ChildProcess::start(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                                 const std::string& output_file) {
    ChildProcess child;
    std::vector<std::string> env_strings;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        env_strings.emplace_back(*entry);
    }
    for (const std::string& entry : environment) {
        const std::string name = entry.substr(0, entry.find('=') + 1);
        std::erase_if(env_strings, [&](const std::string& existing) { return existing.rfind(name, 0) == 0; });
        env_strings.push_back(entry);
    }
    auto args = as_argv(argv);
    auto env = as_argv(env_strings);
    const pid_t pid = fork();
    if (pid == 0) {
        // Its own process group, so a stop reaches its helpers too; and it
        // ends with the test process even when that one dies without stopping it.
        setpgid(0, 0);
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (!output_file.empty()) {
            const int out = open(output_file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            if (out >= 0) {
                dup2(out, STDOUT_FILENO);
                dup2(out, STDERR_FILENO);
                close(out);
            }
        }
        execvpe(args[0], args.data(), env.data());
        _exit(127);
    }
    child.pid_ = pid;
    return child;
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept : pid_(other.pid_), status_(other.status_) {
    other.pid_ = -1;
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        stop();
        pid_ = other.pid_;
        status_ = other.status_;
        other.pid_ = -1;
    }
    return *this;
}

ChildProcess::~ChildProcess() { stop(); }

bool ChildProcess::running() { return pid_ > 0 && wait_for_exit(0) == -1; }

int ChildProcess::wait_for_exit(int timeout_ms) {
    if (pid_ <= 0) {
        return status_;
    }
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        int status = 0;
        const pid_t done = waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            pid_ = -1;
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return status_;
        }
        if (done < 0 || Clock::now() >= deadline) {
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void ChildProcess::stop() {
    if (pid_ <= 0) {
        return;
    }
    // The whole process group: the child and whatever it started (web processes).
    const pid_t group = pid_;
    kill(-group, SIGTERM);
    kill(pid_, SIGTERM);
    // A killed process holds its files, and the locks on them, until the
    // system has torn it down, which on a busy machine takes its time: the
    // waits after a kill are long, and end as soon as it is gone.
    if (wait_for_exit(3000) == -1) {
        kill(-group, SIGKILL);
        kill(pid_, SIGKILL);
        wait_for_exit(60000);
    }
    // What it started may outlive it for a moment, still writing into the
    // test's folders or holding a lock that the next start of the program
    // takes; the test goes on once they are gone too.
    const auto deadline = Clock::now() + std::chrono::seconds(3);
    while (process_group_has_live_members(group) && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (process_group_has_live_members(group)) {
        kill(-group, SIGKILL);
        const auto killed_deadline = Clock::now() + std::chrono::seconds(60);
        while (process_group_has_live_members(group) && Clock::now() < killed_deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
}

bool process_group_has_live_members(pid_t group, pid_t except) {
    DIR* proc = opendir("/proc");
    if (proc == nullptr) {
        return false;
    }
    bool found = false;
    while (const dirent* entry = readdir(proc)) {
        const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
        if (pid <= 0 || pid == except) {
            continue;
        }
        // read(), not a stream: the process may end meanwhile, and libstdc++'s
        // file streams throw on the read error that follows.
        const int file = open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
        if (file < 0) {
            continue;
        }
        char buffer[1024];
        const ssize_t got = read(file, buffer, sizeof buffer);
        close(file);
        if (got <= 0) {
            continue;
        }
        const std::string text(buffer, static_cast<std::size_t>(got));
        // "pid (name) state ppid pgrp ...": the name may hold blanks, so read after its ')'.
        const std::size_t name_end = text.rfind(')');
        if (name_end == std::string::npos) {
            continue;
        }
        std::istringstream fields(text.substr(name_end + 1));
        char state = 0;
        pid_t parent = 0;
        pid_t process_group = 0;
        fields >> state >> parent >> process_group;
        // Zombies have ended; only their parent's wait is missing.
        if (process_group == group && state != 'Z' && state != 'X') {
            found = true;
            break;
        }
    }
    closedir(proc);
    return found;
}

std::unique_ptr<DesktopSession> DesktopSession::start(bool window_manager, std::string& error) {
    std::unique_ptr<DesktopSession> session(new DesktopSession());
    // No accessibility bus: nothing in these tests reads it.
    setenv("NO_AT_BRIDGE", "1", 1);
    // Xvfb picks a free display itself and writes its number. Without
    // -noreset it resets whenever its last client leaves, and a client that
    // connects meanwhile (openbox while wmctrl polls) is turned away.
    const auto number = start_and_read_line(session->server_, {"Xvfb", "-displayfd", "{fd}", "-screen", "0",
                                                               "1280x1024x24", "-nolisten", "tcp", "-noreset"});
    if (!number) {
        error = "Xvfb did not report its display";
        return nullptr;
    }
    session->display_ = ":" + *number;
    setenv("DISPLAY", session->display_.c_str(), 1);
    // The bus after the display: services it starts on demand (a notification
    // daemon) inherit its environment.
    // A private session bus, as dbus-run-session would give.
    const auto bus = start_and_read_line(
        session->bus_, {"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address={fd}"});
    if (!bus) {
        error = "dbus-daemon did not report its address";
        return nullptr;
    }
    setenv("DBUS_SESSION_BUS_ADDRESS", bus->c_str(), 1);
    if (window_manager) {
        session->window_manager_ = ChildProcess::start({"openbox", "--sm-disable"}, {}, "/dev/null");
        // openbox announces itself by owning the WM_S0 selection; wmctrl -m succeeds once it does.
        for (int attempt = 0; attempt < 100; ++attempt) {
            if (run_command({"wmctrl", "-m"}, 2000).exit_code == 0) {
                return session;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        error = "openbox did not start";
        return nullptr;
    }
    return session;
}

DesktopSession::~DesktopSession() {
    window_manager_.stop();
    server_.stop();
    bus_.stop();
}

bool DesktopSession::screenshot(const std::string& png_path) const {
    return run_command({"import", "-window", "root", png_path}).exit_code == 0;
}

CommandResult run_command(const std::vector<std::string>& argv, int timeout_ms) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) {
        return {};
    }
    auto args = as_argv(argv);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(pipe_fds[1], STDOUT_FILENO);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDERR_FILENO);
        close(pipe_fds[0]);
        close(pipe_fds[1]);
        execvp(args[0], args.data());
        _exit(127);
    }
    close(pipe_fds[1]);
    CommandResult result;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    pollfd readable{pipe_fds[0], POLLIN, 0};
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            kill(pid, SIGKILL);
            break;
        }
        if (poll(&readable, 1, static_cast<int>(left)) > 0) {
            char buffer[4096];
            const ssize_t got = read(pipe_fds[0], buffer, sizeof buffer);
            if (got <= 0) {
                break;
            }
            result.output.append(buffer, static_cast<std::size_t>(got));
        }
    }
    close(pipe_fds[0]);
    // A command may close its output and go on running; the limit holds for that too.
    int status = 0;
    for (;;) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            break;
        }
        if ((done < 0 && errno != EINTR) || Clock::now() >= deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return result;
}

std::string make_scratch_folder(const std::string& prefix) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/" + prefix + "-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        return {};
    }
    return pattern;
}

}  // namespace shell::gtk::testing
