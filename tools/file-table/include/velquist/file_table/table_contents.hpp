#pragma once
// What goes into an embedded file table: every file of a folder under its
// key, compressed, and the content-security-policy hash of every script.

#include "velquist/expected.hpp"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velquist::file_table {

using Bytes = std::vector<std::uint8_t>;

struct StoredFile {
    std::string key;  // "/" + path relative to the folder, "/" between segments
    std::size_t plain_size = 0;
    Bytes stored;  // one Brotli stream, 22-bit window
};

struct TableContents {
    std::vector<StoredFile> files;           // sorted by key (byte order)
    std::vector<std::string> script_hashes;  // sorted (byte order)
};

// One complete Brotli stream of `plain`: quality 11, window bits 22, nothing
// before or after it.
Expected<Bytes, std::string> compress_file(std::span<const std::uint8_t> plain);

// "'sha256-" + Base64 of the SHA-256 digest of `plain` + "'".
std::string script_hash_text(std::span<const std::uint8_t> plain);

// Files whose hash the table lists: the ones whose name ends in ".js".
bool is_script_key(std::string_view key) noexcept;

// The key of the file at `relative` (a path inside the folder).
std::string key_for_relative_path(const std::filesystem::path& relative);

// Every regular file under `folder`, recursively, read, compressed and hashed.
Expected<TableContents, std::string> read_table_contents(const std::filesystem::path& folder);

}  // namespace velquist::file_table
