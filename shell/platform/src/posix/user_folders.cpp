/*
 * Finds the user's XDG folders: user_folder takes an absolute XDG variable when set, else a folder
 * under HOME, and for the runtime folder falls back to a private folder of this user under TMPDIR
 * or /tmp. The identifier must be a single path component, so the result always stays inside the
 * chosen base. config_dirs splits XDG_CONFIG_DIRS on colons and keeps only absolute entries.
 */
#include "shell/platform.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace shell::platform {
namespace {

// The XDG rules treat a variable that is unset, empty or relative as unset.
std::optional<std::filesystem::path> absolute_variable(const Environment& environment, std::string_view name) {
    std::optional<std::string> value = environment(name);
    // Unset, empty and relative values all count as unset, so "data" or "" in a variable falls
    // through to the next rule.
    if (!value || value->empty() || value->front() != '/') return std::nullopt;
    // "/data/" joins as "/data/<name>", not "/data//<name>".
    while (value->size() > 1 && value->back() == '/') value->pop_back();
    return std::filesystem::path(std::move(*value));
}

bool is_one_component(std::string_view identifier) {
    // Rejects empty, ".", "..", any slash and any NUL, so joining it adds exactly one folder
    // level.
    return !identifier.empty() && identifier != "." && identifier != ".." &&
           identifier.find('/') == std::string_view::npos && identifier.find('\0') == std::string_view::npos;
}

struct HomeRule {
    std::string_view variable;
    std::string_view under_home;
};

HomeRule home_rule(UserFolder folder) {
    switch (folder) {
        case UserFolder::data: return {"XDG_DATA_HOME", ".local/share"};
        case UserFolder::state: return {"XDG_STATE_HOME", ".local/state"};
        case UserFolder::config: return {"XDG_CONFIG_HOME", ".config"};
        case UserFolder::cache: return {"XDG_CACHE_HOME", ".cache"};
        case UserFolder::runtime: break;
    }
    // The runtime folder has no place under HOME; user_folder sends it to the private temporary
    // folder instead, so the empty under_home is never used.
    return {"XDG_RUNTIME_DIR", ""};
}

// A folder of our own under the shared temporary folder, since anyone can
// create names there first: it must be a real folder (not a link), owned by
// us and closed to everyone else.
Expected<std::filesystem::path, OsError> private_runtime_folder(std::string_view identifier,
                                                                const Environment& environment) {
    const std::filesystem::path temporary = absolute_variable(environment, "TMPDIR").value_or("/tmp");
    const uid_t user = ::geteuid();
    // For identifier "app" and user id 1000 with no TMPDIR this is "/tmp/app-1000"; the user id
    // keeps users' folders apart.
    std::filesystem::path folder = temporary / (std::string(identifier) + "-" + std::to_string(user));
    // An existing name is accepted here and then checked: lstat does not follow a link, so a link
    // planted under that name fails the folder test.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return Unexpected{os_error(errno)};
    struct stat status {};
    if (::lstat(folder.c_str(), &status) != 0) return Unexpected{os_error(errno)};
    if (!S_ISDIR(status.st_mode)) {
        return Unexpected{OsError{ENOTDIR, folder.string() + " is not a folder"}};
    }
    if (status.st_uid != user) {
        return Unexpected{OsError{EPERM, folder.string() + " belongs to another user"}};
    }
    if ((status.st_mode & 077) != 0) {
        return Unexpected{OsError{EPERM, folder.string() + " is open to other users"}};
    }
    return folder;
}

}  // namespace

Environment process_environment() {
    return [](std::string_view name) -> std::optional<std::string> {
        const char* value = std::getenv(std::string(name).c_str());
        if (value == nullptr) return std::nullopt;
        return std::string(value);
    };
}

Expected<std::filesystem::path, OsError> user_folder(UserFolder folder, std::string_view identifier,
                                                     const Environment& environment) {
    if (!is_one_component(identifier)) {
        return Unexpected{OsError{EINVAL, "the identifier `" + std::string(identifier) + "` is not a folder name"}};
    }
    const HomeRule rule = home_rule(folder);
    if (auto base = absolute_variable(environment, rule.variable)) return *base / identifier;
    // Only reached when XDG_RUNTIME_DIR is unset, empty or relative.
    if (folder == UserFolder::runtime) return private_runtime_folder(identifier, environment);
    const std::optional<std::filesystem::path> home = absolute_variable(environment, "HOME");
    if (!home) return Unexpected{OsError{ENOENT, "HOME is not set to an absolute folder"}};
    return *home / rule.under_home / identifier;
}

std::vector<std::filesystem::path> config_dirs(const Environment& environment) {
    std::vector<std::filesystem::path> folders;
    const std::string list = environment("XDG_CONFIG_DIRS").value_or("");
    std::size_t start = 0;
    // Uses <= so the text after the last colon is read too; "/a::b:/c" gives "/a" and "/c", the
    // empty and relative entries skipped, and an unset variable yields one empty entry that is
    // skipped.
    while (start <= list.size()) {
        std::size_t end = list.find(':', start);
        if (end == std::string::npos) end = list.size();
        const std::string_view entry = std::string_view(list).substr(start, end - start);
        if (!entry.empty() && entry.front() == '/') folders.emplace_back(entry);
        start = end + 1;
    }
    // With no usable entry the XDG default is the only folder returned.
    if (folders.empty()) folders.emplace_back("/etc/xdg");
    return folders;
}

}  // namespace shell::platform
