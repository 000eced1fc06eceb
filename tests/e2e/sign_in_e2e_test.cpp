// Velquist desktop end to end, start at sign-in and the notification
// identity: the page's sign-in switch writes, reads back and removes the
// program's autostart entry, and a notification goes out under the
// program's desktop entry. The real program in the real engine on a
// private X server with openbox and a private session bus; its HOME and
// every XDG folder (the machine-wide configuration folder too) in a
// scratch folder.

#include "support/desktop_session.hpp"
#include "support/webdriver.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <thread>

namespace velquist::e2e {
namespace {

namespace fs = std::filesystem;
using shell::gtk::testing::ChildProcess;
using shell::gtk::testing::DesktopSession;
using shell::gtk::testing::run_command;

bool wait_until(const std::function<bool()>& done, int timeout_ms = 15000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return done();
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class SignInEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        scratch_ = shell::gtk::testing::make_scratch_folder("velquist-e2e-sign-in");
        ASSERT_FALSE(scratch_.empty());
        const fs::path home = scratch_ / "home";
        for (const fs::path& folder : {home, home / ".config", home / ".local" / "share", home / ".cache",
                                       scratch_ / "run", scratch_ / "etc-xdg"}) {
            fs::create_directories(folder);
            fs::permissions(folder, fs::perms::owner_all);
        }
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
        setenv("XDG_DATA_HOME", (home / ".local" / "share").c_str(), 1);
        setenv("XDG_CACHE_HOME", (home / ".cache").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (scratch_ / "run").c_str(), 1);
        // The tests run as root, so the entry goes to the machine-wide folder: this one.
        setenv("XDG_CONFIG_DIRS", (scratch_ / "etc-xdg").c_str(), 1);
        std::string error;
        session_ = DesktopSession::start(true, error);
        ASSERT_TRUE(session_) << error;
    }

    void TearDown() override {
        stop_program();
        monitor_.stop();
        session_.reset();
        run_command({"rm", "-rf", scratch_.string()});
    }

    void start_driven_program() {
        int port = 0;
        for (int attempt = 0; attempt < 5 && port == 0; ++attempt) {
            const int candidate = free_loopback_port();
            driver_ = ChildProcess::start({"WebKitWebDriver", "--port=" + std::to_string(candidate)}, {},
                                          (scratch_ / "program.log").string());
            const bool answers = wait_until(
                [&] { return !driver_.running() || http_request(candidate, "GET", "/status").status == 200; });
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            if (answers && driver_.running()) {
                port = candidate;
            } else {
                driver_.stop();
            }
        }
        ASSERT_NE(port, 0) << "WebKitWebDriver did not start";
        std::string error;
        page_ = WebDriverSession::create(port, VELQUIST_AUTOMATION_PROGRAM, error);
        ASSERT_TRUE(page_) << error;
        ASSERT_TRUE(wait_until([&] {
            return page_->execute("return document.readyState === 'complete' && !!document.getElementById('autostart');") ==
                   true;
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

    fs::path entry_file() const { return scratch_ / "etc-xdg" / "autostart" / "Velquist.desktop"; }

    fs::path scratch_;
    std::unique_ptr<DesktopSession> session_;
    ChildProcess driver_;
    ChildProcess monitor_;
    std::optional<WebDriverSession> page_;
};

TEST_F(SignInEndToEnd, TheSwitchWritesTheEntryReadsItBackAfterARestartAndRemovesIt) {
    start_driven_program();
    // Nothing written yet: the switch is off.
    EXPECT_EQ(is_enabled(), Json({{"ok", false}}));
    EXPECT_EQ(sign_in_switch(), "off");
    EXPECT_FALSE(fs::exists(entry_file()));

    ASSERT_TRUE(page_->click("#autostart"));
    ASSERT_TRUE(wait_until([&] { return fs::exists(entry_file()); })) << sign_in_switch();
    const std::string program = fs::canonical(VELQUIST_AUTOMATION_PROGRAM).string();
    EXPECT_NE(read_file(entry_file()).find("\nExec=\"" + program + "\" --minimized\n"), std::string::npos)
        << read_file(entry_file());
    EXPECT_EQ(run_command({"desktop-file-validate", entry_file().string()}).exit_code, 0);
    EXPECT_EQ(sign_in_switch(), "on");
    EXPECT_EQ(is_enabled(), Json({{"ok", true}}));

    // A new run of the program reads it back.
    stop_program();
    start_driven_program();
    EXPECT_TRUE(wait_until([&] { return sign_in_switch() == "on"; })) << sign_in_switch();

    ASSERT_TRUE(page_->click("#autostart"));
    EXPECT_TRUE(wait_until([&] { return !fs::exists(entry_file()); }));
    // The page asks again when it loads anew.
    page_->execute("location.reload();");
    ASSERT_TRUE(wait_until([&] {
        return page_->execute("return document.readyState === 'complete' && !!document.getElementById('autostart');") ==
               true;
    })) << page_->url();
    EXPECT_EQ(is_enabled(), Json({{"ok", false}}));
    EXPECT_EQ(sign_in_switch(), "off");
}

TEST_F(SignInEndToEnd, NotificationsCarryTheProgramsNameAndDesktopEntry) {
    const fs::path calls = scratch_ / "notify-calls.txt";
    monitor_ = ChildProcess::start({"dbus-monitor", "--session",
                                    "type='method_call',interface='org.freedesktop.Notifications',member='Notify'"},
                                   {}, calls.string());
    // The monitor has joined the bus once it has said so.
    ASSERT_TRUE(wait_until([&] { return !read_file(calls).empty(); }));
    start_driven_program();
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
    EXPECT_TRUE(std::regex_search(call, std::regex(R"(string "desktop-entry"\s+variant\s+string "com\.velquist\.app")")))
        << call;
}

}  // namespace
}  // namespace velquist::e2e
