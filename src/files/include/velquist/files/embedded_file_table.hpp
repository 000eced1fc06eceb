#pragma once
// The compiled-in table of the web client's built files.
//
// Every file is one Brotli stream in the program image, found by its key
// ("/" followed by its path inside the client's build folder). The table is
// constant data produced by the build (see velquist_embed_files): nothing is
// copied, decompressed or set up at start.

#include "velquist/files/perfect_hash.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace velquist::files {

struct FileEntry {
    std::string_view key;                // "/" + path with "/" separators; case matters
    std::span<const std::uint8_t> data;  // exactly one complete Brotli stream, 22-bit window
    // The length of the plain file, recorded at build time so that decoding
    // allocates the result once instead of growing it from the stored size
    // (for a 1 MB script that growth costs more than half the decode again).
    // Only a capacity hint: the stream alone decides the content.
    std::size_t plain_size = 0;
};

enum class HashKind : std::uint8_t { script, style };

// A content-security-policy hash source: "'sha256-<base64 of digest>'".
struct ScriptHash {
    HashKind kind;
    std::string_view text;
};

// The inline-script hashes of one page.
struct PageScriptHashes {
    std::string_view key;
    std::span<const ScriptHash> hashes;
};

using FileMap = PerfectHashMap<FileEntry>;
using PageHashMap = PerfectHashMap<PageScriptHashes>;

struct EmbeddedFileTable {
    FileMap files;
    std::span<const ScriptHash> script_hashes;  // one per embedded script, sorted by text
    PageHashMap page_hashes;
};

}  // namespace velquist::files
