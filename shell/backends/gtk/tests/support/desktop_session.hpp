#pragma once
// A private X display (Xvfb), optionally with a window manager (openbox),
// and a private session bus, for tests that show real windows. Everything is started here and stopped
// by process id when the session ends.

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

namespace shell::gtk::testing {

// A child process, killed (SIGTERM, then SIGKILL) and reaped on destruction.
class ChildProcess {
public:
    // Starts `argv` with `environment` added to ours; -1 pid when it cannot start.
    static ChildProcess start(const std::vector<std::string>& argv, const std::vector<std::string>& environment = {},
                              const std::string& output_file = "");
    ChildProcess() = default;
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    pid_t pid() const { return pid_; }
    bool running();
    // Waits up to `timeout_ms` for the process to end; its exit code, or -1
    // when it is still running, or 128 + signal when a signal ended it.
    int wait_for_exit(int timeout_ms);
    void stop();

private:
    pid_t pid_ = -1;
    int status_ = -1;
};

// Whether a process that has not ended, other than `except`, is in the
// process group `group`.
bool process_group_has_live_members(pid_t group, pid_t except = -1);

class DesktopSession {
public:
    // Starts a session bus, Xvfb on a free display and, when asked, openbox
    // on it; sets DBUS_SESSION_BUS_ADDRESS and DISPLAY for this process. The error says what failed.
    static std::unique_ptr<DesktopSession> start(bool window_manager, std::string& error);
    ~DesktopSession();

    const std::string& display() const { return display_; }
    // Saves a picture of the whole screen as PNG (ImageMagick's import).
    bool screenshot(const std::string& png_path) const;

private:
    DesktopSession() = default;
    std::string display_;
    ChildProcess bus_;
    ChildProcess server_;
    ChildProcess window_manager_;
};

// Runs a command to its end; its exit code and standard output.
struct CommandResult {
    int exit_code = -1;
    std::string output;
};
CommandResult run_command(const std::vector<std::string>& argv, int timeout_ms = 20000);

// A new empty folder under the system's temporary folder.
std::string make_scratch_folder(const std::string& prefix);

}  // namespace shell::gtk::testing
