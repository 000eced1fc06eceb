#include "velquist/files/file_provider.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <memory>

namespace velquist::files {

namespace {

// The decoder is fed and drained a page at a time, so a request never needs
// more working memory than the decoder's own window plus these two pages.
constexpr std::size_t DECODE_PAGE_SIZE = 4096;

struct DecoderDeleter {
    void operator()(BrotliDecoderState* state) const noexcept { BrotliDecoderDestroyInstance(state); }
};
using DecoderHandle = std::unique_ptr<BrotliDecoderState, DecoderDeleter>;

// The stream's plain bytes, or nothing when it is damaged, ends early or is
// followed by anything else: every stored entry is exactly one stream.
std::optional<Bytes> decode_stream(std::span<const std::uint8_t> stream, std::size_t expected_size) {
    DecoderHandle decoder{BrotliDecoderCreateInstance(nullptr, nullptr, nullptr)};
    if (!decoder) return std::nullopt;

    Bytes plain;
    plain.reserve(expected_size);
    std::array<std::uint8_t, DECODE_PAGE_SIZE> output_page;

    std::size_t fed = 0;  // bytes of `stream` handed to the decoder so far
    const std::uint8_t* next_in = stream.data();
    std::size_t available_in = 0;

    for (;;) {
        if (available_in == 0 && fed < stream.size()) {
            next_in = stream.data() + fed;
            available_in = std::min(DECODE_PAGE_SIZE, stream.size() - fed);
            fed += available_in;
        }
        std::uint8_t* next_out = output_page.data();
        std::size_t available_out = output_page.size();
        const BrotliDecoderResult result =
            BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
        plain.insert(plain.end(), output_page.data(), next_out);

        switch (result) {
            case BROTLI_DECODER_RESULT_SUCCESS:
                if (available_in != 0 || fed != stream.size()) return std::nullopt;
                return plain;
            case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
                if (fed == stream.size()) return std::nullopt;  // the stream ended early
                break;
            case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT: break;
            case BROTLI_DECODER_RESULT_ERROR: return std::nullopt;
        }
    }
}

}  // namespace

void files_setup(const EmbeddedFileTable&) noexcept {}

const FileEntry* find_file(const EmbeddedFileTable& table, std::string_view key) noexcept {
    return table.files.find(key);
}

std::optional<Bytes> lookup_file(const EmbeddedFileTable& table, std::string_view key) {
    const FileEntry* entry = find_file(table, key);
    if (entry == nullptr) return std::nullopt;
    return decode_stream(entry->data, entry->plain_size);
}

std::span<const FileEntry> list_files(const EmbeddedFileTable& table) noexcept { return table.files.entries; }

std::vector<ScriptHash> page_script_hashes(const EmbeddedFileTable& table, std::string_view page_key) {
    std::vector<ScriptHash> hashes(table.script_hashes.begin(), table.script_hashes.end());
    if (const PageScriptHashes* page = table.page_hashes.find(page_key)) {
        hashes.insert(hashes.end(), page->hashes.begin(), page->hashes.end());
    }
    return hashes;
}

}  // namespace velquist::files
