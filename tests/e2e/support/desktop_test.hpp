#pragma once
// What every end-to-end test shares: a scratch HOME on a private desktop
// (X server, openbox, session bus), waiting for the program, and looking
// at its tray item and its window from the outside.

#include "support/desktop_session.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace velquist::e2e {

using shell::gtk::testing::ChildProcess;
using shell::gtk::testing::CommandResult;
using shell::gtk::testing::DesktopSession;
using shell::gtk::testing::run_command;

// Asks `done` every tenth of a second until it says yes or `limit` has
// passed; its last answer.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(15));

// The whole file, "" when there is none.
std::string read_file(const std::string& path);

// The program's StatusNotifierItem name on the session bus, "" while it has none.
std::string tray_name();

// The program's window is mapped and shown.
bool window_viewable();

// The window manager's state of the program's window (xprop's _NET_WM_STATE line).
std::string window_state();

// A popup menu is up on the display: a shown window that its toolkit marks
// as a popup menu. `prefix` goes before each tool, to look at another
// desktop (e.g. {"env", "DISPLAY=:5"}).
bool popup_menu_shown(const std::vector<std::string>& prefix = {});

// Types `keys` into the popup menu on the display and gives whether `done`
// then says yes. A menu takes the keyboard a moment after it shows, and
// keys typed before that go elsewhere: they are typed again while it is up.
bool type_into_menu(const std::vector<std::string>& keys, const std::function<bool()>& done,
                    const std::vector<std::string>& prefix = {});

// Starts WebKitWebDriver as `driver` on a free loopback port and gives the
// port, or 0. The port is free when chosen but another test may take it
// before the driver does: then the driver ends at once (and whatever
// answers on the port is not ours), so it is tried again on another port.
int start_web_driver(ChildProcess& driver, const std::string& log);

// A test on its own desktop: a scratch folder holding HOME (its .config,
// .local/share and .cache named by the XDG variables) and the runtime
// folder, then the private desktop session started in that environment.
class DesktopTest : public ::testing::Test {
protected:
    explicit DesktopTest(std::string scratch_prefix) : scratch_prefix_(std::move(scratch_prefix)) {}

    void SetUp() override;
    // Subclasses stop what they started first, then call this.
    void TearDown() override;

    // What a test needs in its HOME or environment beyond the common
    // folders, done before the desktop session starts.
    virtual void prepare_home(const std::string& home) { static_cast<void>(home); }

    std::string scratch_;
    std::unique_ptr<DesktopSession> session_;

private:
    std::string scratch_prefix_;
};

}  // namespace velquist::e2e
