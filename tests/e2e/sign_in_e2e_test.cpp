// Velquist desktop end to end, start at sign-in and the notification
// identity: the page's sign-in switch writes, reads back and removes the
// program's autostart entry, and a notification goes out under the
// program's desktop entry. The real program in the real engine on a
// private X server with openbox and a private session bus; its HOME and
// every XDG folder (the machine-wide configuration folder too) in a
// scratch folder.

#include "support/desktop_test.hpp"
#include "support/webdriver.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>

namespace velquist::e2e {
namespace {

namespace fs = std::filesystem;

class SignInEndToEnd : public DesktopTest {
protected:
    SignInEndToEnd() : DesktopTest("velquist-e2e-sign-in") {}

    void prepare_home(const std::string&) override {
        // The tests run as root, so the entry goes to the machine-wide folder: this one.
        const std::string config_dirs = scratch_ + "/etc-xdg";
        mkdir(config_dirs.c_str(), 0700);
        setenv("XDG_CONFIG_DIRS", config_dirs.c_str(), 1);
    }

    void TearDown() override {
        stop_program();
        monitor_.stop();
        DesktopTest::TearDown();
    }

    void start_driven_program() {
        const int port = start_web_driver(driver_, scratch_ + "/program.log");
        ASSERT_NE(port, 0) << "WebKitWebDriver did not start";
        std::string error;
        page_ = WebDriverSession::create(port, VELQUIST_AUTOMATION_PROGRAM, error);
        ASSERT_TRUE(page_) << error;
        ASSERT_TRUE(wait_until([&] {
            return page_->execute(
                       "return document.readyState === 'complete' && !!document.getElementById('autostart');") == true;
        })) << "the page did not load";
    }

    void stop_program() {
        page_.reset();
        driver_.stop();
    }

    // The sign-in switch once the page has asked whether the entry is on:
    // "on", "off", or the error it shows.
    std::string sign_in_switch() const {
        return page_->execute(R"js(
const error = document.getElementById("autostart-error").textContent;
if (error) { return "error: " + error; }
return document.getElementById("autostart").checked ? "on" : "off";
)js");
    }

    // The page's own call of is_enabled: {"ok": answer} or {"error": text}.
    Json is_enabled() const {
        return page_->execute_async(R"js(
const done = arguments[0];
window.__VELQUIST__.core.invoke("plugin:autostart|is_enabled").then(
  function (value) { done({ ok: value }); }, function (error) { done({ error: error }); });
)js");
    }

    std::string entry_file() const { return scratch_ + "/etc-xdg/autostart/Velquist.desktop"; }

    ChildProcess driver_;
    ChildProcess monitor_;
    std::optional<WebDriverSession> page_;
};

TEST_F(SignInEndToEnd, TheSwitchWritesTheEntryReadsItBackAfterARestartAndRemovesIt) {
    ASSERT_NO_FATAL_FAILURE(start_driven_program());
    // Nothing written yet: the switch is off.
    EXPECT_EQ(is_enabled(), Json({{"ok", false}}));
    EXPECT_EQ(sign_in_switch(), "off");
    EXPECT_FALSE(fs::exists(entry_file()));

    ASSERT_TRUE(page_->click("#autostart"));
    ASSERT_TRUE(wait_until([&] { return fs::exists(entry_file()); })) << sign_in_switch();
    const std::string program = fs::canonical(VELQUIST_AUTOMATION_PROGRAM).string();
    EXPECT_NE(read_file(entry_file()).find("\nExec=\"" + program + "\" --minimized\n"), std::string::npos)
        << read_file(entry_file());
    EXPECT_EQ(run_command({"desktop-file-validate", entry_file()}).exit_code, 0);
    EXPECT_EQ(sign_in_switch(), "on");
    EXPECT_EQ(is_enabled(), Json({{"ok", true}}));

    // A new run of the program reads it back.
    stop_program();
    ASSERT_NO_FATAL_FAILURE(start_driven_program());
    EXPECT_TRUE(wait_until([&] { return sign_in_switch() == "on"; })) << sign_in_switch();

    ASSERT_TRUE(page_->click("#autostart"));
    EXPECT_TRUE(wait_until([&] { return !fs::exists(entry_file()); }));
    // The page asks again when it loads anew. The old page is marked, so
    // the wait is for the new one and not for the old one still standing.
    page_->execute("window.velquistOldPage = true; location.reload();");
    ASSERT_TRUE(wait_until([&] {
        return page_->execute(
                   "return !window.velquistOldPage && document.readyState === 'complete' && "
                   "!!document.getElementById('autostart');") == true;
    })) << page_->url();
    EXPECT_EQ(is_enabled(), Json({{"ok", false}}));
    EXPECT_EQ(sign_in_switch(), "off");
}

TEST_F(SignInEndToEnd, NotificationsCarryTheProgramsNameAndDesktopEntry) {
    const std::string calls = scratch_ + "/notify-calls.txt";
    monitor_ = ChildProcess::start(
        {"dbus-monitor", "--session", "type='method_call',interface='org.freedesktop.Notifications',member='Notify'"},
        {}, calls);
    // The monitor has joined the bus once it has said so.
    ASSERT_TRUE(wait_until([&] { return !read_file(calls).empty(); }));
    ASSERT_NO_FATAL_FAILURE(start_driven_program());
    ASSERT_TRUE(page_->click("#notify"));
    ASSERT_TRUE(wait_until([&] { return read_file(calls).find("member=Notify") != std::string::npos; }))
        << read_file(calls);
    ASSERT_TRUE(wait_until([&] { return read_file(calls).find("   int32 ") != std::string::npos; }));
    // Notify(app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout)
    const std::string call = read_file(calls).substr(read_file(calls).find("member=Notify"));
    std::istringstream lines(call);
    std::string line;
    std::getline(lines, line);  // the call's header
    std::getline(lines, line);
    EXPECT_EQ(line, "   string \"Velquist\"") << call;
    EXPECT_TRUE(
        std::regex_search(call, std::regex(R"(string "desktop-entry"\s+variant\s+string "com\.velquist\.app")")))
        << call;
}

}  // namespace
}  // namespace velquist::e2e
