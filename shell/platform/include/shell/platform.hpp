#pragma once
// What the shell and the program ask of the operating system, in one place:
// random bytes, the process's arguments and folders, thread ids and names, a
// thread with a chosen stack, the per-user folders and an advisory file lock.
// Each function has one form per system (src/posix, src/win32); nothing
// outside this library calls the system for these.

#include "velquist/expected.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace shell::platform {

using velquist::Expected;
using velquist::Ok;
using velquist::Unexpected;

// A failure reported by the system: errno on POSIX, an HRESULT on Windows,
// with the system's own text for it.
struct OsError {
    int code = 0;
    std::string message;
};

// "<message> (os error <code>)", the form in which system failures reach users.
std::string describe(const OsError& error);

// The error `code` (errno or HRESULT) with the system's text for it.
OsError os_error(int code);

// ---- Random bytes -----------------------------------------------------------

// Fills `buffer` from the system's cryptographic random source. Interrupted
// waits are retried.
Expected<Ok, OsError> fill_random(std::span<std::byte> buffer);

// `bytes` random bytes as lower-case hexadecimal (2 * bytes characters).
Expected<std::string, OsError> random_hex(std::size_t bytes);

// ---- The process --------------------------------------------------------------

// The running process's arguments, the program's path first, each turned
// into UTF-8 (invalid sequences replaced). Empty when they cannot be read.
std::vector<std::string> process_arguments();

// The working folder in UTF-8 (invalid sequences replaced); empty when it
// cannot be read (removed, or not reachable).
std::string current_directory();

// The running program's file, links resolved.
Expected<std::filesystem::path, OsError> executable_path();

// The system's id of the running process.
std::uint64_t current_process_id();

// ---- Threads ------------------------------------------------------------------

// The system's id of the calling thread.
std::uint64_t current_thread_id();

// True on the process's first thread, where the event loop must live.
bool on_main_thread();

// The calling thread's name; empty when it has none.
std::string current_thread_name();

// Names the calling thread, for reports and debuggers. Linux keeps the first
// 15 bytes; a name the system refuses changes nothing.
void set_current_thread_name(std::string_view name);

// A thread with a stack of a chosen size and a name, running one function.
// It is joined at the latest when the handle goes. An exception that leaves
// the function ends the process, so the function catches what it expects.
class StackThread {
public:
    // Starts `work` on a new thread with a stack of at least `stack_bytes`
    // bytes, named `name` (see set_current_thread_name). The system's error
    // when the thread cannot be created; `work` has then not run.
    static Expected<StackThread, OsError> start(std::size_t stack_bytes, std::string name, std::function<void()> work);

    StackThread(StackThread&& other) noexcept;
    StackThread& operator=(StackThread&& other) noexcept;
    StackThread(const StackThread&) = delete;
    StackThread& operator=(const StackThread&) = delete;
    ~StackThread();

    bool joinable() const noexcept { return native_ != nullptr; }
    // Waits for the function to return; nothing when already joined.
    void join();

private:
    // The system's handle of the thread; freed only once it was joined.
    struct Native;
    struct NativeDeleter {
        void operator()(Native* native) const noexcept;
    };
    explicit StackThread(std::unique_ptr<Native, NativeDeleter> native) noexcept;
    std::unique_ptr<Native, NativeDeleter> native_;
};

// ---- Per-user folders -----------------------------------------------------------

// Looks up one environment variable; nothing when it is unset. Tests pass
// their own instead of changing the process's environment.
using Environment = std::function<std::optional<std::string>(std::string_view name)>;

// The running process's environment.
Environment process_environment();

enum class UserFolder {
    data,     // $XDG_DATA_HOME, else ~/.local/share
    state,    // $XDG_STATE_HOME, else ~/.local/state
    config,   // $XDG_CONFIG_HOME, else ~/.config
    cache,    // $XDG_CACHE_HOME, else ~/.cache
    runtime,  // $XDG_RUNTIME_DIR, else a private folder in the temporary folder
};

// The user's folder of the kind with `identifier` joined, by the XDG base
// directory rules: a variable that is unset, empty or relative counts as
// unset; HOME must be an absolute path. Without XDG_RUNTIME_DIR the runtime
// folder is "<TMPDIR or /tmp>/<identifier>-<uid>", created with mode 0700
// and refused unless it is a folder of the user that no one else can reach.
// Only that folder is created here; callers create the others as needed.
// `identifier` must be one path component (no '/', not "." or "..").
Expected<std::filesystem::path, OsError> user_folder(UserFolder folder, std::string_view identifier,
                                                     const Environment& environment = process_environment());

// The machine-wide configuration folders, most important first:
// $XDG_CONFIG_DIRS (':'-separated, relative entries ignored), else /etc/xdg.
std::vector<std::filesystem::path> config_dirs(const Environment& environment = process_environment());

// ---- File lock ----------------------------------------------------------------

// An exclusive advisory lock on a file, held by this process until the
// handle goes. Locks are per open file: a second try_acquire on the same path
// fails even within one process. Not inherited by started programs.
class FileLock {
public:
    // Opens `path` (created with mode 0600 when missing) and takes the lock
    // without waiting. Nothing when another holder has it.
    static Expected<std::optional<FileLock>, OsError> try_acquire(const std::filesystem::path& path);

    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock();

    const std::filesystem::path& path() const noexcept { return path_; }

private:
    FileLock(std::filesystem::path path, std::intptr_t handle) noexcept;
    // Closes the handle, which drops the lock; the system's form.
    void release() noexcept;

    std::filesystem::path path_;
    std::intptr_t handle_ = -1;  // a descriptor on POSIX, a HANDLE on Windows
};

// ---- Replacing a file ---------------------------------------------------------

// Gives `path` the contents `bytes` so that the file is always either whole
// old or whole new, even when the process is killed or the system stops
// meanwhile: the bytes go to a temporary file in the same folder, reach the
// disk, and that file then takes the place of the old one. On failure the old
// file is untouched. The folder must exist.
enum class FileReaders {
    owner,     // only the user (POSIX mode 0600)
    everyone,  // every user may read it, whatever the umask (POSIX 0644)
};
Expected<Ok, OsError> replace_file(const std::filesystem::path& path, std::string_view bytes,
                                   FileReaders readers = FileReaders::owner);

}  // namespace shell::platform
