#include "velquist/app/router.hpp"

#include "velquist/app/tray_menu.hpp"

#include <shell/args.hpp>
#include <shell/runtime.hpp>

#include <string>
#include <utility>

namespace velquist::app {

namespace {

void spawn_server_install(shell::CommandCall call, const ServerInstallCommand& server_install) {
    const shell::App app = call.app();
    // Detached: nothing waits for the install and nothing cancels it; the
    // task answers the call. Should the application be gone already, the
    // dropped call is rejected by its resolver.
    (void)shell::spawn(app, server_install(std::move(call)));
}

}  // namespace

bool dispatch_command(shell::CommandCall call, const ServerInstallCommand& server_install) {
    if (call.command() == SERVER_INSTALL_COMMAND) {
        if (!server_install) return false;
        spawn_server_install(std::move(call), server_install);
        return true;
    }
    if (call.command() == SET_TRAY_LABELS_COMMAND) {
        set_tray_labels(call);
        return true;
    }
    return false;
}

shell::CommandHandler make_command_handler(ServerInstallCommand server_install) {
    return [server_install = std::move(server_install)](shell::CommandCall call) {
        return dispatch_command(std::move(call), server_install);
    };
}

void set_tray_labels(shell::CommandCall& call) {
    const shell::App& app = call.app();
    // Read in this order, so that a call wrong in both names `open`.
    auto open = shell::read_string_arg(call.payload(), SET_TRAY_LABELS_COMMAND, OPEN_ITEM_ID);
    if (!open) {
        call.reject(open.error());
        return;
    }
    auto quit = shell::read_string_arg(call.payload(), SET_TRAY_LABELS_COMMAND, QUIT_ITEM_ID);
    if (!quit) {
        call.reject(quit.error());
        return;
    }
    auto menu = build_tray_menu(app, std::move(*open), std::move(*quit));
    if (!menu) {
        call.reject(menu.error().message);
        return;
    }
    for (const shell::Tray& tray : app.trays()) {
        if (tray.id() != TRAY_ID) continue;
        if (auto replaced = tray.set_menu(std::move(*menu)); !replaced) {
            call.reject(replaced.error().message);
            return;
        }
        break;
    }
    call.resolve(nullptr);
}

}  // namespace velquist::app
