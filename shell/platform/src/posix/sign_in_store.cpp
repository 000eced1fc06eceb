// The sign-in store on XDG desktops (the Desktop Application Autostart
// Specification): an entry is the desktop entry file "<name>.desktop" in a
// root's autostart folder, and its approval is that file's own switch
// (X-GNOME-Autostart-enabled=false, or Hidden=true, turns it off).

#include "shell/platform/sign_in_store.hpp"

#include "desktop_entry.hpp"
#include "velquist/unique_fd.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace shell::platform {
namespace {

namespace fs = std::filesystem;
using velquist::UniqueFd;

// Nobody writes sign-in entries this large; a bigger file is not ours.
constexpr std::size_t MAX_ENTRY_BYTES = 1 << 20;

constexpr std::string_view SWITCH_KEY = "X-GNOME-Autostart-enabled";
constexpr std::string_view HIDDEN_KEY = "Hidden";

StoreError store_error(int code) {
    StoreFailure kind = StoreFailure::other;
    if (code == ENOENT) kind = StoreFailure::not_found;
    // A folder on a file system that takes no writes (the machine's
    // configuration as a read-only image) refuses this user like one it
    // may not write.
    if (code == EACCES || code == EPERM || code == EROFS) kind = StoreFailure::access_denied;
    return StoreError{kind, os_error(code)};
}

StoreError store_error(OsError error) {
    StoreError out = store_error(error.code);
    out.error = std::move(error);
    return out;
}

Unexpected<StoreError> failed(int code) { return Unexpected{store_error(code)}; }

// Creates `folder` and its missing parents with `mode`.
StoreResult<Ok> make_folders(const fs::path& folder, mode_t mode) {
    fs::path prefix;
    for (const fs::path& part : folder) {
        prefix /= part;
        if (::mkdir(prefix.c_str(), mode) == 0) continue;
        if (errno != EEXIST) return failed(errno);
        struct stat status {};
        if (::stat(prefix.c_str(), &status) != 0) return failed(errno);
        if (!S_ISDIR(status.st_mode)) return failed(ENOTDIR);
    }
    return Ok{};
}

StoreResult<std::string> read_entry_file(const fs::path& file) {
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return failed(errno);
    std::string text;
    char buffer[8192];
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return failed(errno);
        if (got == 0) return text;
        text.append(buffer, static_cast<std::size_t>(got));
        if (text.size() > MAX_ENTRY_BYTES) return failed(EFBIG);
    }
}

// Replaces `file` with `text` in one step: a session that reads the folder
// at the same moment sees the old file or the new one, never a part. The
// entry is readable by every user (the machine's list is read by all sessions).
StoreResult<Ok> write_atomically(const fs::path& file, std::string_view text) {
    auto replaced = replace_file(file, text, FileReaders::everyone);
    if (!replaced) return Unexpected{store_error(std::move(replaced).error())};
    return Ok{};
}

bool switched_off(const desktop_entry::Group& group) {
    const auto enabled = group.find(SWITCH_KEY);
    const auto hidden = group.find(HIDDEN_KEY);
    return (enabled != group.end() && desktop_entry::is_false(enabled->second)) ||
           (hidden != group.end() && desktop_entry::is_true(hidden->second));
}

// `text` with the main group's switch keys replaced by the switch on.
std::string with_switch_on(std::string_view text) {
    std::string out;
    bool in_main = false;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (!line.empty() && line.front() == '[') {
            const bool opens_main = line.starts_with("[Desktop Entry]");
            out.append(line).push_back('\n');
            if (opens_main) out.append(SWITCH_KEY).append("=true\n");
            in_main = opens_main;
            continue;
        }
        if (in_main) {
            std::string_view key = line.substr(0, line.find('='));
            while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.remove_suffix(1);
            while (!key.empty() && (key.front() == ' ' || key.front() == '\t')) key.remove_prefix(1);
            if (key == SWITCH_KEY || key == HIDDEN_KEY) continue;
        }
        out.append(line).push_back('\n');
    }
    return out;
}

class AutostartFolders final : public SignInStore {
public:
    explicit AutostartFolders(Environment environment) : environment_(std::move(environment)) {}

    StoreResult<Ok> create_run_list(SignInRoot root) const override {
        VELQUIST_TRY(const fs::path folder, autostart_folder(root));
        // What the machine lists, every user must be able to read.
        return make_folders(folder, root == SignInRoot::machine ? 0755 : 0700);
    }

    StoreResult<Ok> open_run_list(SignInRoot root) const override {
        VELQUIST_TRY(const fs::path folder, autostart_folder(root));
        struct stat status {};
        if (::stat(folder.c_str(), &status) != 0) return failed(errno);
        if (!S_ISDIR(status.st_mode)) return failed(ENOTDIR);
        return Ok{};
    }

    StoreResult<Ok> set_run_entry(SignInRoot root, std::string_view name, const LaunchCommand& command) const override {
        VELQUIST_TRY(const fs::path file, entry_file(root, name));
        const std::optional<std::string> exec = desktop_entry::exec_value(command);
        if (!exec) return failed(EILSEQ);
        std::string text = "[Desktop Entry]\nType=Application\n";
        text.append("Name=").append(desktop_entry::escape_string(name)).append("\n");
        text.append("Exec=").append(*exec).append("\n");
        text.append(SWITCH_KEY).append("=true\n");
        return write_atomically(file, text);
    }

    StoreResult<Ok> delete_run_entry(SignInRoot root, std::string_view name) const override {
        VELQUIST_TRY(const fs::path file, entry_file(root, name));
        if (::unlink(file.c_str()) != 0) return failed(errno);
        return Ok{};
    }

    StoreResult<RunEntryKind> query_run_entry(SignInRoot root, std::string_view name) const override {
        VELQUIST_TRY(const auto group, read_entry(root, name));
        if (!group) return RunEntryKind::other;
        const desktop_entry::Group& keys = *group;
        const auto type = keys.find("Type");
        const auto title = keys.find("Name");
        const auto exec = keys.find("Exec");
        const bool application = type != keys.end() && type->second == "Application" && title != keys.end() &&
                                 !title->second.empty() && exec != keys.end() && !exec->second.empty();
        return application ? RunEntryKind::text : RunEntryKind::other;
    }

    // The switch lives in the entry's own file, so the approvals are where
    // the entries are.
    StoreResult<Ok> open_approval_list(SignInRoot root) const override { return open_run_list(root); }

    StoreResult<Ok> set_approved(SignInRoot root, std::string_view name) const override {
        VELQUIST_TRY(const fs::path file, entry_file(root, name));
        VELQUIST_TRY(const std::string text, read_entry_file(file));
        const auto group = desktop_entry::read_main_group(text);
        if (!group) return Unexpected{StoreError{StoreFailure::other, invalid_data_error()}};
        if (!switched_off(*group)) return Ok{};
        return write_atomically(file, with_switch_on(text));
    }

    StoreResult<Approval> query_approval(SignInRoot root, std::string_view name) const override {
        VELQUIST_TRY(const auto group, read_entry(root, name));
        if (!group) return Unexpected{StoreError{StoreFailure::other, invalid_data_error()}};
        return switched_off(*group) ? Approval::not_approved : Approval::approved;
    }

    OsError invalid_data_error() const override { return os_error(EINVAL); }

private:
    StoreResult<fs::path> autostart_folder(SignInRoot root) const {
        if (root == SignInRoot::machine) return config_dirs(environment_).front() / "autostart";
        auto folder = user_folder(UserFolder::config, "autostart", environment_);
        if (!folder) return Unexpected{store_error(std::move(folder).error())};
        return std::move(*folder);
    }

    StoreResult<fs::path> entry_file(SignInRoot root, std::string_view name) const {
        // The name becomes a file name in the folder, never a path.
        if (name.empty() || name.find('/') != std::string_view::npos || name.find('\0') != std::string_view::npos) {
            return failed(EINVAL);
        }
        VELQUIST_TRY(const fs::path folder, autostart_folder(root));
        return folder / (std::string(name) + ".desktop");
    }

    // The entry's main group; an empty optional when the file is there but
    // is not a desktop entry.
    StoreResult<std::optional<desktop_entry::Group>> read_entry(SignInRoot root, std::string_view name) const {
        VELQUIST_TRY(const fs::path file, entry_file(root, name));
        VELQUIST_TRY(const std::string text, read_entry_file(file));
        return desktop_entry::read_main_group(text);
    }

    Environment environment_;
};

}  // namespace

std::unique_ptr<SignInStore> make_sign_in_store(Environment environment) {
    return std::make_unique<AutostartFolders>(std::move(environment));
}

}  // namespace shell::platform
