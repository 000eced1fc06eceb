#pragma once
// The web client's own commands: `server_install`, moved whole into a task
// on the shell's async runtime, and `set_tray_labels`, answered at once.
// Every other name is left to the shell, which rejects it as not found.

#include <shell/application.hpp>
#include <shell/ipc.hpp>
#include <shell/runtime.hpp>

#include <functional>
#include <string_view>

namespace velquist::app {

inline constexpr std::string_view SERVER_INSTALL_COMMAND = "server_install";
inline constexpr std::string_view SET_TRAY_LABELS_COMMAND = "set_tray_labels";

// The body of a `server_install` call: it owns the call, reads its
// arguments and answers it. In the program this is the server_install
// command (src/server_install).
using ServerInstallCommand = std::function<asio::awaitable<void>(shell::CommandCall call)>;

// The shell's command handler. True when the call is (or will be) answered
// by the program, false when it was released unanswered. A
// `server_install` call goes, unread, into a detached task on the shell's
// async runtime running `server_install`; without a body it is not handled.
bool dispatch_command(shell::CommandCall call, const ServerInstallCommand& server_install);

// dispatch_command bound to the server_install body.
shell::CommandHandler make_command_handler(ServerInstallCommand server_install);

// Rebuilds the tray menu with the `open` and `quit` labels of the call and
// puts it on the tray "main" (when there is one); resolves with null or
// rejects with the argument error or the shell's error text. The tray keeps
// its menu on any failure.
void set_tray_labels(shell::CommandCall& call);

}  // namespace velquist::app
