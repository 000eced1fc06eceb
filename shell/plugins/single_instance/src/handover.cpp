/*
 * Builds, sends and reads the payload a second copy of the program hands to the running copy. The
 * sender decodes the working folder and each argument as lossy UTF-8 and joins them with NUL. The
 * receiver picks the separator from the message tag and splits the text with split_fields.
 * hand_over polls for the running copy's window and makes a single send once it finds it.
 */
#include "shell/plugins/single_instance/handover.hpp"

#include "velquist/text.hpp"

#include <thread>

namespace shell::single_instance {
namespace {

// The text before the first separator is the folder, and each separator starts one more argument,
// so N separators give N arguments. Example: "dir\0prog\0\0x" gives folder "dir" and arguments
// "prog", "", "x". With no separator there are no arguments, and a trailing separator adds a final
// empty argument.
Handover split_fields(const std::string& text, char separator) {
    Handover handover;
    std::size_t end = text.find(separator);
    handover.working_directory = text.substr(0, end);
    while (end != std::string::npos) {
        const std::size_t start = end + 1;
        end = text.find(separator, start);
        // When no further separator is found, npos makes substr take the rest of the text.
        handover.args.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    }
    return handover;
}

}  // namespace

platform::InstanceNames instance_names(std::string_view identifier) {
    const std::string id(identifier);
    return {id, id + std::string(MUTEX_SUFFIX), id + std::string(WINDOW_CLASS_SUFFIX),
            id + std::string(WINDOW_TITLE_SUFFIX)};
}

std::string build_handover_payload(std::string_view working_directory, const std::vector<std::string>& args) {
    std::string payload = velquist::text::decode_utf8_lossy(working_directory);
    for (const std::string& arg : args) {
        payload.push_back('\0');
        payload += velquist::text::decode_utf8_lossy(arg);
    }
    return payload;
}

std::string_view handover_bytes(const void* address, std::size_t size) {
    // A null address gives an empty view even when the size is nonzero.
    if (address == nullptr) return {};
    return {static_cast<const char*>(address), size};
}

bool hand_over(const platform::InstanceNames& names, const std::string& payload) {
    for (int look = 0; look < HANDOVER_FIND_ATTEMPTS; ++look) {
        if (auto window = platform::find_handover_window(names)) {
            (void)window->send(HANDOVER_DATA_NUL, payload, HANDOVER_TIMEOUT);
            return true;
        }
        // The sleep also follows the last failed look, so a missing window costs the full 40 × 25
        // ms = 1000 ms.
        std::this_thread::sleep_for(HANDOVER_FIND_INTERVAL);
    }
    return false;
}

std::optional<Handover> decode_handover(std::uint32_t tag, std::string_view data) {
    switch (tag) {
        case HANDOVER_DATA_NUL: return split_fields(velquist::text::decode_utf8_lossy(data), '\0');
        case HANDOVER_DATA_PIPE: {
            // In the pipe form everything from the first NUL on is dropped before decoding; in the
            // NUL form a NUL is a separator instead.
            const std::string_view until_nul = data.substr(0, data.find('\0'));
            return split_fields(velquist::text::decode_utf8_lossy(until_nul), '|');
        }
        default: return std::nullopt;
    }
}

}  // namespace shell::single_instance
