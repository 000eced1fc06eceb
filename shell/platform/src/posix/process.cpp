/*
 * Reads the process's arguments, working folder, id and executable path from the system, turning
 * bytes that are not UTF-8 into text with decode_utf8_lossy.
 */
#include "shell/platform.hpp"

#include "velquist/text.hpp"

#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <system_error>

namespace shell::platform {

std::vector<std::string> process_arguments() {
    // The kernel keeps the arguments NUL-separated, the program's path first.
    std::ifstream file("/proc/self/cmdline", std::ios::binary);
    const std::string all((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<std::string> arguments;
    std::size_t start = 0;
    // A final NUL ends the last argument without adding an empty one: "a\0b\0" gives {"a", "b"},
    // while "a\0\0b" keeps the empty middle argument.
    while (start < all.size()) {
        std::size_t end = all.find('\0', start);
        if (end == std::string::npos) end = all.size();
        arguments.push_back(velquist::text::decode_utf8_lossy(std::string_view(all).substr(start, end - start)));
        start = end + 1;
    }
    return arguments;
}

std::string current_directory() {
    std::error_code error;
    const std::filesystem::path path = std::filesystem::current_path(error);
    // An empty string when the working folder cannot be read.
    if (error) return {};
    return velquist::text::decode_utf8_lossy(path.native());
}

std::uint64_t current_process_id() { return static_cast<std::uint64_t>(::getpid()); }

Expected<std::filesystem::path, OsError> executable_path() {
    std::error_code error;
    // The /proc link resolves to the running program's file; its error code becomes the OsError.
    std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return Unexpected{os_error(error.value())};
    return path;
}

}  // namespace shell::platform
