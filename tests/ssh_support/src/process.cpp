/*
 * Runs child processes for tests in two ways. run_process spawns a command with its three standard
 * streams on pipes, feeds it the request's input and collects stdout and stderr in one poll loop
 * until both output pipes close or the deadline passes, then waits for the exit status.
 * ChildProcess::spawn starts a long-lived child with stdin from /dev/null and stdout and stderr
 * going to one file, and the ChildProcess stops it with SIGTERM, then SIGKILL, when destroyed or
 * assigned over. Both build the child's environment from the current one with the caller's pairs
 * laid over it.
 */
#include "velquist/testing/process.hpp"
#include "velquist/unique_fd.hpp"

#include <cerrno>
#include <cstring>
#include <memory>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// The current process environment, walked entry by entry by child_environment.
extern char** environ;

namespace velquist::testing {
namespace {

// run_process passes posix_spawnp's return value here, because posix_spawnp reports its error as
// its result rather than through errno.
std::string system_error_text(const std::string& what, int code) { return what + ": " + std::strerror(code); }

// The environment for a child: ours, with the request's entries put over it.
std::vector<std::string> child_environment(const std::vector<std::pair<std::string, std::string>>& extra) {
    std::vector<std::string> entries;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        std::string text(*entry);
        bool replaced = false;
        for (const auto& [key, value] : extra) {
            // A key matches only when '=' follows it directly, so key "PATH" drops "PATH=/bin" but
            // keeps "PATHX=1". Dropped entries are added again after the loop, so {A=1, B=2} with
            // {(A,9)} becomes {B=2, A=9}; a key repeated in extra is appended once per copy.
            if (text.size() > key.size() && text.compare(0, key.size(), key) == 0 && text[key.size()] == '=') {
                replaced = true;
                break;
            }
        }
        if (!replaced) entries.push_back(std::move(text));
    }
    for (const auto& [key, value] : extra) entries.push_back(key + "=" + value);
    return entries;
}

// The pointers point into texts and end with the null argv and envp need, so they stay valid only
// while texts lives unchanged; this is why callers keep a local copy of argv alive across the
// spawn.
std::vector<char*> c_strings(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    pointers.reserve(texts.size() + 1);
    for (auto& text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Destroys the file actions on every return path, early error returns included; copying is deleted
// so they are destroyed exactly once.
class FileActions {
public:
    FileActions() { ::posix_spawn_file_actions_init(&actions_); }
    ~FileActions() { ::posix_spawn_file_actions_destroy(&actions_); }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
    posix_spawn_file_actions_t* get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
};


struct Pipe {
    UniqueFd read_end;
    UniqueFd write_end;
};

Expected<Pipe, std::string> make_pipe() {
    int fds[2];
    // Both ends are close-on-exec, so the child gets only what the dup2 actions place on 0, 1 and
    // 2.
    if (::pipe2(fds, O_CLOEXEC) != 0) return Unexpected{system_error_text("pipe2", errno)};
    return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// Keeps the single poll loop from stalling on one stream: a read or write that cannot proceed
// fails with EAGAIN, which the loop treats as "try again next round".
void set_non_blocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Writes to a pipe whose reader may be gone without letting SIGPIPE end the
// test process: the signal is blocked on this thread for the write, and a
// SIGPIPE it raised is taken off the pending set before unblocking.
ssize_t write_without_sigpipe(int fd, const char* data, std::size_t size) {
    sigset_t pipe_only, previous;
    ::sigemptyset(&pipe_only);
    ::sigaddset(&pipe_only, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe_only, &previous);
    ssize_t n = ::write(fd, data, size);
    // errno is saved before the mask and sigtimedwait calls can change it, and restored below so
    // the caller sees the write's own error.
    int saved = errno;
    if (n < 0 && saved == EPIPE) {
        // A zero timeout makes sigtimedwait only remove an already-pending SIGPIPE and never wait;
        // it is retried only on EINTR.
        timespec zero{};
        while (::sigtimedwait(&pipe_only, nullptr, &zero) < 0 && errno == EINTR) {
        }
    }
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    errno = saved;
    return n;
}

// Blocks until the child ends, retrying on EINTR. Only the field that matches how the child ended
// is set; the other keeps its value.
void reap(pid_t pid, ProcessResult& result) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
}

}  // namespace

std::string ProcessResult::describe() const {
    // timed_out is checked first because a timed-out child is killed with SIGKILL, so its signal
    // field is set as well.
    if (timed_out) return "timed out";
    if (signal != 0) return "signal " + std::to_string(signal);
    return "exit " + std::to_string(exit_code);
}

Expected<ProcessResult, std::string> run_process(const ProcessRequest& request) {
    if (request.argv.empty()) return Unexpected{std::string("run_process: empty argv")};
    VELQUIST_TRY(Pipe input, make_pipe());
    VELQUIST_TRY(Pipe output, make_pipe());
    VELQUIST_TRY(Pipe errors, make_pipe());

    // Closing everything from 3 up in the child also removes descriptors the test process holds
    // without close-on-exec.
    FileActions actions;
    ::posix_spawn_file_actions_adddup2(actions.get(), input.read_end.get(), 0);
    ::posix_spawn_file_actions_adddup2(actions.get(), output.write_end.get(), 1);
    ::posix_spawn_file_actions_adddup2(actions.get(), errors.write_end.get(), 2);
    ::posix_spawn_file_actions_addclosefrom_np(actions.get(), 3);

    std::vector<std::string> argv_texts = request.argv;
    auto argv = c_strings(argv_texts);
    auto env_texts = child_environment(request.environment);
    auto envp = c_strings(env_texts);

    pid_t pid = -1;
    int rc = ::posix_spawnp(&pid, argv[0], actions.get(), nullptr, argv.data(), envp.data());
    if (rc != 0) return Unexpected{system_error_text("spawn " + request.argv[0], rc)};

    // The parent drops the child's ends at once; if it kept an output write end, that pipe would
    // never report EOF and the loop would run until the deadline.
    input.read_end.reset();
    output.write_end.reset();
    errors.write_end.reset();
    set_non_blocking(input.write_end.get());
    set_non_blocking(output.read_end.get());
    set_non_blocking(errors.read_end.get());

    ProcessResult result;
    std::size_t written = 0;
    // With no input, stdin is closed right away so the child reads EOF. poll skips negative
    // descriptors, so closed ends simply drop out of the set.
    if (request.input.empty()) input.write_end.reset();
    auto deadline = std::chrono::steady_clock::now() + request.timeout;
    char buffer[16384];

    while (output.read_end.get() >= 0 || errors.read_end.get() >= 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // On timeout the child is killed and the loop ends with whatever output was read so far;
        // reap then collects the SIGKILL status.
        if (left.count() <= 0) {
            result.timed_out = true;
            ::kill(pid, SIGKILL);
            break;
        }
        pollfd fds[3] = {{output.read_end.get(), POLLIN, 0},
                         {errors.read_end.get(), POLLIN, 0},
                         {input.write_end.get(), POLLOUT, 0}};
        // Each poll waits at most 1000 ms, so the deadline is checked at least once a second; with
        // 2500 ms left, the wait is 1000.
        int ready = ::poll(fds, 3, static_cast<int>(std::min<long long>(left.count(), 1000)));
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) continue;
        UniqueFd* readers[2] = {&output.read_end, &errors.read_end};
        std::string* sinks[2] = {&result.out, &result.err};
        for (int i = 0; i < 2; ++i) {
            if (fds[i].revents == 0) continue;
            // revents also reports POLLHUP, so a closed pipe reaches read, returns 0 and closes
            // that reader; EAGAIN and EINTR leave it open for the next round.
            ssize_t n = ::read(readers[i]->get(), buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                readers[i]->reset();
            }
        }
        if (fds[2].revents != 0) {
            // Writing resumes at the written offset after partial writes. Once all input is
            // written, or the write fails hard (EPIPE when the child closed stdin), the end is
            // closed so the child sees EOF.
            ssize_t n = write_without_sigpipe(input.write_end.get(), request.input.data() + written,
                                              request.input.size() - written);
            if (n > 0) written += static_cast<std::size_t>(n);
            if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == request.input.size()) {
                input.write_end.reset();
            }
        }
    }
    // Closes stdin if the loop ended before all input was written, so a child still reading it
    // gets EOF while reap waits.
    input.write_end.reset();
    reap(pid, result);
    return result;
}

// Every other request field keeps its default from ProcessRequest.
Expected<ProcessResult, std::string> run_command(std::vector<std::string> argv, std::string input) {
    ProcessRequest request;
    request.argv = std::move(argv);
    request.input = std::move(input);
    return run_process(request);
}

Expected<ChildProcess, std::string> ChildProcess::spawn(
    const std::vector<std::string>& argv_in, const std::filesystem::path& output_path,
    const std::vector<std::pair<std::string, std::string>>& environment) {
    if (argv_in.empty()) return Unexpected{std::string("spawn: empty argv")};
    FileActions actions;
    ::posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
    // An empty path sends output to /dev/null. Otherwise the file is created with mode 0600 and
    // appended to. The dup2 must come after the open of fd 1, so stderr lands in the same file.
    std::string output = output_path.empty() ? std::string("/dev/null") : output_path.string();
    ::posix_spawn_file_actions_addopen(actions.get(), 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    ::posix_spawn_file_actions_adddup2(actions.get(), 1, 2);
    ::posix_spawn_file_actions_addclosefrom_np(actions.get(), 3);

    std::vector<std::string> argv_texts = argv_in;
    auto argv = c_strings(argv_texts);
    auto env_texts = child_environment(environment);
    auto envp = c_strings(env_texts);
    pid_t pid = -1;
    int rc = ::posix_spawnp(&pid, argv[0], actions.get(), nullptr, argv.data(), envp.data());
    if (rc != 0) return Unexpected{system_error_text("spawn " + argv_in[0], rc)};
    return ChildProcess(pid);
}

// The moved-from object gets pid -1, so its destructor's stop() does nothing.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        // The child this object already owned is stopped and reaped before it takes over the
        // other's.
        stop();
        pid_ = std::exchange(other.pid_, -1);
    }
    return *this;
}

ChildProcess::~ChildProcess() { stop(); }

// Also reaps the child: once waitpid reports it ended, or ECHILD says it is not ours, pid_ becomes
// -1, so later calls and stop() return at once.
bool ChildProcess::running() {
    if (pid_ <= 0) return false;
    int status = 0;
    pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_ || (done < 0 && errno == ECHILD)) {
        pid_ = -1;
        return false;
    }
    return true;
}

// Sends SIGTERM, then checks every 10 ms until grace runs out; a 500 ms grace allows about 50
// checks. A child still running then gets SIGKILL and a blocking wait.
void ChildProcess::stop(std::chrono::milliseconds grace) noexcept {
    if (!running()) return;
    ::kill(pid_, SIGTERM);
    auto deadline = std::chrono::steady_clock::now() + grace;
    while (std::chrono::steady_clock::now() < deadline) {
        if (!running()) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
}

}  // namespace velquist::testing
