#include "velquist/ssh_install/output_lines.hpp"

#include "velquist/ssh_install/install_command.hpp"
#include "velquist/text.hpp"

#include <cstdint>
#include <cstring>

namespace velquist::ssh_install {

namespace {

// True when every byte is below 0x80: such text is valid UTF-8 as it is.
bool is_ascii(std::string_view bytes) {
    std::size_t i = 0;
    for (; i + 8 <= bytes.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes.data() + i, sizeof word);
        if ((word & 0x8080808080808080ULL) != 0) return false;
    }
    for (; i < bytes.size(); ++i) {
        if (static_cast<unsigned char>(bytes[i]) >= 0x80) return false;
    }
    return true;
}

}  // namespace

void OutputLines::feed(std::string& buffer, std::string_view bytes) {
    // The next LF is looked up once and remembered, and each CR search stops
    // there, so every byte is looked at a bounded number of times even when
    // lines end in CR alone.
    const char* const begin = bytes.data();
    const char* const end = begin + bytes.size();
    const char* next_lf = nullptr;
    const char* at = begin;
    while (at < end) {
        if (next_lf == nullptr || next_lf < at) {
            next_lf = static_cast<const char*>(std::memchr(at, '\n', static_cast<std::size_t>(end - at)));
            if (next_lf == nullptr) next_lf = end;
        }
        const char* cr = static_cast<const char*>(std::memchr(at, '\r', static_cast<std::size_t>(next_lf - at)));
        const char* line_end = cr != nullptr ? cr : next_lf;
        const std::string_view piece(at, static_cast<std::size_t>(line_end - at));
        if (line_end == end) {
            buffer.append(piece);
            return;
        }
        // A line that arrived whole goes out without a detour through the buffer.
        if (buffer.empty()) {
            if (!piece.empty()) emit_line(piece);
        } else {
            buffer.append(piece);
            emit_line(buffer);
            buffer.clear();
        }
        at = line_end + 1;
    }
}

void OutputLines::flush() {
    if (!stdout_line_buffer_.empty()) {
        emit_line(stdout_line_buffer_);
        stdout_line_buffer_.clear();
    }
    if (!stderr_line_buffer_.empty()) {
        emit_line(stderr_line_buffer_);
        stderr_line_buffer_.clear();
    }
}

void OutputLines::emit_line(std::string_view bytes) {
    std::string line = is_ascii(bytes) ? std::string(bytes) : text::decode_utf8_lossy(bytes);
    if (auto link = extract_pair_link(line)) pair_link_ = std::move(link);
    if (!sink_) return;
    // A line the sink could not pass on is lost to the page, but the install
    // itself goes on: its outcome does not depend on who was watching.
    try {
        sink_(std::move(line));
    } catch (...) {
    }
}

}  // namespace velquist::ssh_install
