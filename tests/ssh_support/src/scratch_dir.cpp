/*
 * Creates a uniquely named directory under the system temp directory, or /tmp when that cannot be
 * found, and removes it with all its contents when the owning ScratchDir is destroyed or assigned
 * over. Moving hands that duty over and leaves the source with an empty path, so only one object
 * removes a given directory. write_file and read_file read or write whole files and report failure
 * as text.
 */
#include "velquist/testing/scratch_dir.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

#include <stdlib.h>

namespace velquist::testing {

Expected<ScratchDir, std::string> ScratchDir::create(std::string_view prefix) {
    std::error_code error;
    auto base = std::filesystem::temp_directory_path(error);
    if (error) base = "/tmp";
    // mkdtemp replaces the trailing six X's in place, so the pattern is copied into a writable
    // NUL-terminated buffer; prefix "t" gives "<tmp>/t-XXXXXX".
    std::string pattern = (base / (std::string(prefix) + "-XXXXXX")).string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) == nullptr) {
        return Unexpected{"mkdtemp " + pattern + ": " + std::strerror(errno)};
    }
    return ScratchDir(std::filesystem::path(buffer.data()));
}

ScratchDir::ScratchDir(ScratchDir&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }

ScratchDir& ScratchDir::operator=(ScratchDir&& other) noexcept {
    if (this != &other) {
        remove();
        path_ = std::move(other.path_);
        other.path_.clear();
    }
    return *this;
}

ScratchDir::~ScratchDir() { remove(); }

// Errors are ignored because this runs from noexcept code; clearing the path makes a second call
// do nothing.
void ScratchDir::remove() noexcept {
    if (path_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
    path_.clear();
}

Expected<Ok, std::string> write_file(const std::filesystem::path& path, std::string_view content,
                                     std::filesystem::perms permissions) {
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        if (!out) return Unexpected{"cannot write " + path.string()};
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
        if (!out) return Unexpected{"cannot write " + path.string()};
    }
    std::error_code error;
    std::filesystem::permissions(path, permissions, error);
    if (error) return Unexpected{"chmod " + path.string() + ": " + error.message()};
    return Ok{};
}

Expected<std::string, std::string> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return Unexpected{"cannot read " + path.string()};
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

}  // namespace velquist::testing
