#pragma once
// What a second copy of the program hands to the running copy, and how the
// running copy reads it: the names of the single-instance objects, the
// payload in both forms, and the time limits. Standard library only, so that
// every system's form of the single instance shares it.

#include "shell/platform/single_instance.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell::single_instance {

// Suffixes of the identifier that name the lock, the hand-over window's
// class and its title.
inline constexpr std::string_view MUTEX_SUFFIX = "-sim";
inline constexpr std::string_view WINDOW_CLASS_SUFFIX = "-sic";
inline constexpr std::string_view WINDOW_TITLE_SUFFIX = "-siw";

// Fields separated by NUL: the only form this program sends.
inline constexpr std::uint32_t HANDOVER_DATA_NUL = 0x607;
// The older form, fields separated by "|"; accepted, never sent.
inline constexpr std::uint32_t HANDOVER_DATA_PIPE = 0x606;

// How often and how far apart a second copy looks for the hand-over window
// (about one second in all), and its longest wait for the running copy.
inline constexpr int HANDOVER_FIND_ATTEMPTS = 40;
inline constexpr std::chrono::milliseconds HANDOVER_FIND_INTERVAL{25};
inline constexpr std::chrono::milliseconds HANDOVER_TIMEOUT{10'000};

// A working folder and arguments fit many times over; larger hand-overs are
// refused without being read.
inline constexpr std::size_t HANDOVER_MAX_PAYLOAD = 4 * 1024 * 1024;

// The identifier followed by each suffix, spelled exactly like it.
platform::InstanceNames instance_names(std::string_view identifier);

// The payload a second copy sends: its working folder, then for each
// argument (the program's own path first) one NUL and the argument. Each
// piece is read as UTF-8, invalid sequences becoming U+FFFD. No trailing NUL.
std::string build_handover_payload(std::string_view working_directory, const std::vector<std::string>& args);

struct Handover {
    std::string working_directory;
    std::vector<std::string> args;
};

// The data of a hand-over as the system delivers it: a missing address
// counts as no data, whatever the size says.
std::string_view handover_bytes(const void* address, std::size_t size);

// A second copy's hand-over: looks for the running copy's hand-over window
// up to HANDOVER_FIND_ATTEMPTS times, HANDOVER_FIND_INTERVAL apart, and
// sends it `payload` tagged HANDOVER_DATA_NUL, waiting at most
// HANDOVER_TIMEOUT. False when no window was found; the answer, a timeout
// and any failure of the send all count as handed over.
bool hand_over(const platform::InstanceNames& names, const std::string& payload);

// Reads a hand-over. HANDOVER_DATA_NUL: the bytes as UTF-8 (invalid
// sequences become U+FFFD), split at every NUL; the text before the first
// is the working folder, each later piece one argument (empty pieces are
// empty arguments; without any NUL, all of it is the folder).
// HANDOVER_DATA_PIPE: the same with "|", and the data ends at its first NUL.
// Nothing for any other tag: such a message is answered and ignored.
std::optional<Handover> decode_handover(std::uint32_t tag, std::string_view data);

}  // namespace shell::single_instance
