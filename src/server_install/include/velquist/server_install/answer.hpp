#pragma once
// What the `server_install` command answers: the install's result as the
// compact JSON record the web client reads, or its error text.

#include "velquist/ssh_install/install_flow.hpp"

#include <string>

namespace velquist::server_install {

// {"exitCode":N,"pairLink":"..."|null,"hostKey":"..."}, compact.
std::string render_install_result(const ssh_install::InstallOutcome& outcome);
// "connect: <text>", "auth" or "session: <text>".
std::string render_install_error(const ssh_install::InstallError& error);

}  // namespace velquist::server_install
