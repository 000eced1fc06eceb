#pragma once
// What the `server_install` command reads from its call: its two arguments,
// with the window shell's exact error texts, turned into the install flow's
// options. The answer is written by answer.hpp.

#include "velquist/expected.hpp"
#include "velquist/ssh_install/install_flow.hpp"

#include <shell/args.hpp>
#include <shell/platform.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velquist::server_install {

inline constexpr std::string_view COMMAND = "server_install";
inline constexpr std::string_view INSTALL_SCRIPT_URL = "https://get.velquist.app/install.sh";

// The `request` argument as the web client sent it.
struct InstallRequest {
    std::string host;
    std::optional<std::uint16_t> port;
    std::string user;
    ssh_install::SecretString password;
};

// Reads `request` (an object, or an array of host, port, user, password).
// The error is the complete rejection text.
Expected<InstallRequest, std::string> read_install_request(const shell::InvokePayload& payload);

// Wipes the password inside the call's arguments once it has been read.
void wipe_password(shell::InvokePayload& payload) noexcept;

// Reads `lines` and gives the id of the channel it names
// ("__CHANNEL__:" and a u32, with at most one leading "+").
Expected<std::uint32_t, std::string> read_lines_channel_id(const shell::InvokePayload& payload);

// Host and user trimmed of White_Space, the password as it is, port 22 when none was given.
ssh_install::InstallOptions make_install_options(InstallRequest request);

// <the user's data folder>/<identifier>/known_hosts, the data folder by the
// platform's rules; empty when there is none.
std::filesystem::path known_hosts_file(std::string_view identifier, const shell::platform::Environment& environment);

}  // namespace velquist::server_install
