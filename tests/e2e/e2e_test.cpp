// Velquist desktop end to end: the real program in the real engine on a
// private X server with openbox and a private session bus, its HOME and
// XDG folders in a scratch folder. The page is driven through WebDriver
// (the test build of the program lets WebKitWebDriver drive its window),
// the tray through D-Bus, the window through the window manager.

#include "support/desktop_test.hpp"
#include "support/webdriver.hpp"
#include "velquist/testing/scripted_ssh_server.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace velquist::e2e {
namespace {

using shell::gtk::testing::process_group_has_live_members;

constexpr const char* HELP_URL = "https://velquist.app/help";

void write_file(const std::string& path, const std::string& text, mode_t mode = 0644) {
    std::ofstream(path) << text;
    chmod(path.c_str(), mode);
}

// Calls a page command through the bridge and gives {"ok": value} or {"error": text}.
constexpr const char* INVOKE_SCRIPT = R"js(
const [command, args, done] = arguments;
window.__VELQUIST__.core.invoke(command, args).then(
  function (value) { done({ ok: value === undefined ? null : value }); },
  function (error) { done({ error: error }); });
)js";

// The same call from a sandboxed frame of the page (an opaque origin).
constexpr const char* SANDBOXED_INVOKE_SCRIPT = R"js(
const [command, done] = arguments;
window.addEventListener("message", function (event) { done(event.data); }, { once: true });
const frame = document.createElement("iframe");
frame.sandbox = "allow-scripts";
frame.srcdoc = "<script>window.__VELQUIST__.core.invoke(" + JSON.stringify(command) + ", {}).then(" +
  "function (v) { parent.postMessage({ ok: v === undefined ? null : v }, '*'); }," +
  "function (e) { parent.postMessage({ error: e }, '*'); });</scr" + "ipt>";
document.body.appendChild(frame);
)js";

class EndToEnd : public DesktopTest {
protected:
    EndToEnd() : DesktopTest("velquist-e2e") {}

    void prepare_home(const std::string& home) override {
        mkdir((home + "/.local/share/applications").c_str(), 0700);
        // The system's "browser" records what it is asked to open.
        opened_file_ = scratch_ + "/opened.txt";
        const std::string recorder = scratch_ + "/record-url.sh";
        write_file(recorder, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + opened_file_ + "'\n", 0755);
        write_file(home + "/.local/share/applications/velquist-recorder.desktop",
                   "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" + recorder +
                       " %u\nMimeType=x-scheme-handler/https;x-scheme-handler/http;x-scheme-handler/mailto;\n"
                       "NoDisplay=true\n");
        write_file(home + "/.config/mimeapps.list",
                   "[Default Applications]\nx-scheme-handler/https=velquist-recorder.desktop\n"
                   "x-scheme-handler/http=velquist-recorder.desktop\n"
                   "x-scheme-handler/mailto=velquist-recorder.desktop\n");
    }

    void TearDown() override {
        driver_.stop();
        program_.stop();
        DesktopTest::TearDown();
    }

    // Starts the test build through WebKitWebDriver and waits for its page.
    // Callers assert on the answer, ASSERT_TRUE(start_driven_program()), so
    // that a failed start ends the test at once with its reason instead of
    // running on against no page.
    [[nodiscard]] ::testing::AssertionResult start_driven_program() {
        const std::string log = scratch_ + "/program.log";
        const int port = start_driver(log);
        if (port == 0) {
            return ::testing::AssertionFailure() << "WebKitWebDriver did not start\n" << read_file(log);
        }
        std::string error;
        page_ = WebDriverSession::create(port, driven_program(), error);
        if (!page_) {
            return ::testing::AssertionFailure() << "the program did not start: " << error << "\n" << read_file(log);
        }
        if (!wait_until([&] {
                return page_->execute(
                           "return document.readyState === 'complete' && !!document.getElementById('where');") == true;
            })) {
            return ::testing::AssertionFailure() << "the page did not load\n" << read_file(log);
        }
        if (!wait_until([&] { return !tray_name().empty(); })) {
            return ::testing::AssertionFailure() << "no tray item on the bus\n" << read_file(log);
        }
        return ::testing::AssertionSuccess();
    }

    // The test build of the program; VELQUIST_E2E_DRIVEN_PROGRAM names
    // another one (the test of a failed start names a missing program).
    static std::string driven_program() {
        const char* other = std::getenv("VELQUIST_E2E_DRIVEN_PROGRAM");
        return other != nullptr ? other : VELQUIST_AUTOMATION_PROGRAM;
    }

    int start_driver(const std::string& log) { return start_web_driver(driver_, log); }

    // Starts the shipped program directly, as a user would; callers
    // assert on the answer as on start_driven_program's.
    [[nodiscard]] ::testing::AssertionResult start_program(std::vector<std::string> args) {
        args.insert(args.begin(), VELQUIST_PROGRAM);
        program_ = ChildProcess::start(args, {}, scratch_ + "/program.log");
        if (!wait_until([&] { return !program_.running() || !tray_name().empty(); }) || tray_name().empty()) {
            return ::testing::AssertionFailure() << "the program did not start\n";
        }
        return ::testing::AssertionSuccess();
    }

    // The program's process id, from its tray item's bus name "...-<pid>-<n>".
    pid_t program_pid() const {
        const std::string name = tray_name();
        const std::size_t end = name.rfind('-');
        const std::size_t start = name.rfind('-', end - 1);
        return static_cast<pid_t>(std::stol(name.substr(start + 1, end - start - 1)));
    }

    CommandResult tray_call(const std::string& path, const std::string& method, std::vector<std::string> args) const {
        std::vector<std::string> argv{"gdbus",         "call", "--session", "--dest", tray_name(),
                                      "--object-path", path,   "--method",  method,   "--"};
        argv.insert(argv.end(), args.begin(), args.end());
        return run_command(argv);
    }

    void activate_tray() const {
        EXPECT_EQ(tray_call("/StatusNotifierItem", "org.kde.StatusNotifierItem.Activate", {"0", "0"}).exit_code, 0);
    }

    std::string tray_menu() const {
        return tray_call("/MenuBar", "com.canonical.dbusmenu.GetLayout", {"0", "-1", "[]"}).output;
    }

    Json invoke(const std::string& command, const Json& args = Json::object()) const {
        return page_->execute_async(INVOKE_SCRIPT, Json::array({command, args}));
    }

    std::string opened_file_;
    ChildProcess driver_;
    ChildProcess program_;
    std::optional<WebDriverSession> page_;
};

// A test whose program does not start fails at once, with the reason, and
// goes no further: here a test with long waits after its start runs in a
// child of this test program against a program that does not exist.
TEST_F(EndToEnd, AFailedStartEndsTheTestAtOnceWithItsReason) {
    char self[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    const std::string log = scratch_ + "/child.log";
    const auto started = std::chrono::steady_clock::now();
    ChildProcess child = ChildProcess::start({self, "--gtest_filter=EndToEnd.ServerInstallFormShowsAConnectionFailure"},
                                             {"VELQUIST_E2E_DRIVEN_PROGRAM=" + scratch_ + "/no-such-program"}, log);
    const int code = child.wait_for_exit(120000);
    const auto took = std::chrono::steady_clock::now() - started;
    const std::string output = read_file(log);
    EXPECT_EQ(code, 1) << "not one failed test: " << output;
    EXPECT_NE(output.find("the program did not start"), std::string::npos) << output;
    EXPECT_NE(output.find("[  FAILED  ] EndToEnd.ServerInstallFormShowsAConnectionFailure"), std::string::npos)
        << output;
    // The test's own waits after the start (the page's form, 30 s) never ran.
    EXPECT_LT(took, std::chrono::seconds(20)) << output;
}

TEST_F(EndToEnd, PageComesFromTheLocalOriginWithItsContentTypes) {
    ASSERT_TRUE(start_driven_program());
    EXPECT_EQ(page_->url(), "shell://shell.localhost/index.html");
    EXPECT_EQ(page_->execute("return document.title;"), "Velquist");
    EXPECT_EQ(page_->execute("return document.getElementById('where').textContent;"), "Running in Velquist desktop");

    const Json answers = page_->execute_async(R"js(
const done = arguments[0];
const paths = ["/", "/index.html?x=1", "/favicon.ico", "/metadata.json", "/assets/images/error.png",
  "/_app/static/js/entry.js", "/_app/static/js/routes/%5Bid%5D.js", "/item/abc", "/item/abc/", "/_app/missing.js"];
Promise.all(paths.map(function (path) {
  return fetch(path).then(function (response) {
    return [path, response.status, response.headers.get("content-type"),
            response.headers.get("access-control-allow-origin")];
  });
})).then(done, function (error) { done(String(error)); });
)js");
    ASSERT_TRUE(answers.is_array()) << answers.dump();
    const std::map<std::string, std::string> expected_types = {
        {"/", "text/html"},
        {"/index.html?x=1", "text/html"},
        {"/favicon.ico", "image/vnd.microsoft.icon"},
        {"/metadata.json", "application/json"},
        {"/assets/images/error.png", "image/png"},
        {"/_app/static/js/entry.js", "text/javascript"},
        {"/_app/static/js/routes/%5Bid%5D.js", "text/javascript"},
        {"/item/abc", "text/html"},
        {"/item/abc/", "text/html"},
        {"/_app/missing.js", "text/html"},
    };
    for (const Json& answer : answers) {
        const std::string path = answer[0].get<std::string>();
        EXPECT_EQ(answer[1], 200) << path;
        EXPECT_EQ(answer[2], expected_types.at(path)) << path;
        EXPECT_EQ(answer[3], "shell://shell.localhost") << path;
    }

    // A reload at a client route gets the page, which renders the route.
    page_->navigate("shell://shell.localhost/item/abc");
    EXPECT_TRUE(wait_until([&] {
        return page_->execute("const item = document.getElementById('item'); return item && item.textContent;") ==
               "Item abc";
    }));
    EXPECT_EQ(page_->execute("return document.title;"), "Velquist");

    page_->navigate("shell://shell.localhost/");
    ASSERT_TRUE(wait_until([&] { return page_->execute("return !!document.getElementById('where');") == true; }));
    // Two animation frames: the page has been painted once they have passed.
    page_->execute_async(
        "const done = arguments[0]; requestAnimationFrame(function () { requestAnimationFrame(done); });");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_TRUE(session_->screenshot(VELQUIST_E2E_ARTIFACTS "/e2e-main-window.png"));
}

TEST_F(EndToEnd, GrantedWindowCommandsWorkAndOtherCallsAreRefused) {
    ASSERT_TRUE(start_driven_program());
    ASSERT_TRUE(window_viewable());
    // Frameless, 1200 by 800 at first, never smaller than 420 by 560.
    const std::string hints = run_command({"xprop", "-name", "Velquist", "WM_NORMAL_HINTS"}).output;
    EXPECT_NE(hints.find("minimum size: 420 by 560"), std::string::npos) << hints;
    EXPECT_NE(run_command({"xwininfo", "-name", "Velquist"}).output.find("Width: 1200"), std::string::npos);

    EXPECT_EQ(invoke("plugin:window|toggle_maximize"), Json({{"ok", nullptr}}));
    EXPECT_TRUE(wait_until([] { return window_state().find("_NET_WM_STATE_MAXIMIZED_VERT") != std::string::npos; }))
        << window_state();
    EXPECT_EQ(invoke("plugin:window|toggle_maximize"), Json({{"ok", nullptr}}));
    EXPECT_TRUE(wait_until([] { return window_state().find("_NET_WM_STATE_MAXIMIZED_VERT") == std::string::npos; }));

    const std::vector<std::pair<std::string, std::string>> refused = {
        {"plugin:window|maximize", "Command plugin:window|maximize not allowed by ACL"},
        {"plugin:window|show", "Command plugin:window|show not allowed by ACL"},
        {"plugin:window|internal_toggle_maximize", "Command plugin:window|internal_toggle_maximize not allowed by ACL"},
        {"plugin:opener|open_url", "Command plugin:opener|open_url not allowed by ACL"},
        {"plugin:window-state|filename", "Command plugin:window-state|filename not allowed by ACL"},
        {"plugin:event|listen", "Command plugin:event|listen not allowed by ACL"},
        {"plugin:window|Close", "Command plugin:window|Close not allowed by ACL"},
        {"Set_tray_labels", "Command Set_tray_labels not found"},
    };
    for (const auto& [command, text] : refused) {
        EXPECT_EQ(invoke(command, {{"url", HELP_URL}}), Json({{"error", text}})) << command;
    }

    // A sandboxed frame has an opaque origin: nothing is granted to it.
    EXPECT_EQ(page_->execute_async(SANDBOXED_INVOKE_SCRIPT, Json::array({"plugin:autostart|is_enabled"})),
              Json({{"error", "Command plugin:autostart|is_enabled not allowed by ACL"}}));
    EXPECT_EQ(page_->execute_async(SANDBOXED_INVOKE_SCRIPT, Json::array({"set_tray_labels"})),
              Json({{"error", "Command set_tray_labels not allowed by ACL"}}));
    EXPECT_EQ(run_command({"cat", opened_file_}).output, "") << "a refused open_url opened something";
}

// The window's top-left corner on the screen, from xwininfo.
std::pair<int, int> window_corner() {
    const std::string info = run_command({"xwininfo", "-name", "Velquist"}).output;
    const auto number_after = [&](const std::string& label) {
        const std::size_t at = info.find(label);
        return at == std::string::npos ? -1 : std::atoi(info.c_str() + at + label.size());
    };
    return {number_after("Absolute upper-left X:"), number_after("Absolute upper-left Y:")};
}

// The page's own title bar, used with the mouse as a user would.
TEST_F(EndToEnd, TheTitleBarMaximizesOnADoubleClickAndMovesTheWindowWhenDragged) {
    ASSERT_TRUE(start_driven_program());
    ASSERT_TRUE(wait_until([] { return window_viewable(); }));
    const auto maximized = [] { return window_state().find("_NET_WM_STATE_MAXIMIZED_VERT") != std::string::npos; };
    const auto [left, top] = window_corner();
    ASSERT_GE(left, 0);
    // A point on the title bar's name, away from its buttons.
    const std::string x = std::to_string(left + 60);
    const std::string y = std::to_string(top + 18);

    run_command({"xdotool", "mousemove", x, y, "click", "--repeat", "2", "--delay", "80", "1"});
    EXPECT_TRUE(wait_until(maximized)) << window_state();
    // Past the double-click time, so that no third click joins the next pair.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const auto [maximized_left, maximized_top] = window_corner();
    run_command({"xdotool", "mousemove", std::to_string(maximized_left + 60), std::to_string(maximized_top + 18),
                 "click", "--repeat", "2", "--delay", "80", "1"});
    EXPECT_TRUE(wait_until([&] { return !maximized(); })) << window_state();
    ASSERT_TRUE(wait_until([&] { return window_corner() == std::make_pair(left, top); }));

    // Press, move by (150, 90) in steps with the button held and, as a
    // user does, hold it there until the window has followed (the page asks
    // for the move on the press, which takes its time on a busy machine),
    // then release.
    run_command({"xdotool", "mousemove", x, y, "mousedown", "1"});
    for (int step = 1; step <= 10; ++step) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        run_command(
            {"xdotool", "mousemove", std::to_string(left + 60 + 15 * step), std::to_string(top + 18 + 9 * step)});
    }
    const std::string end_x = std::to_string(left + 60 + 150);
    const std::string end_y = std::to_string(top + 18 + 90);
    wait_until([&] {
        // A small wiggle at the end point, so the window manager sees the pointer move.
        run_command({"xdotool", "mousemove", end_x, std::to_string(top + 18 + 89), "mousemove", end_x, end_y});
        return window_corner() == std::make_pair(left + 150, top + 90);
    });
    run_command({"xdotool", "mouseup", "1"});
    EXPECT_TRUE(wait_until([&] { return window_corner() == std::make_pair(left + 150, top + 90); }))
        << window_corner().first << "," << window_corner().second << " from " << left << "," << top;
    EXPECT_FALSE(maximized());
}

TEST_F(EndToEnd, LanguageSwitchRelabelsTheTrayMenu) {
    ASSERT_TRUE(start_driven_program());
    EXPECT_TRUE(wait_until([&] { return tray_menu().find("'Open Velquist'") != std::string::npos; })) << tray_menu();
    page_->execute(R"js(
const chooser = document.getElementById("language");
chooser.value = "de";
chooser.dispatchEvent(new Event("change"));
)js");
    EXPECT_TRUE(wait_until([&] {
        const std::string menu = tray_menu();
        return menu.find("'Velquist öffnen'") != std::string::npos && menu.find("'Beenden'") != std::string::npos;
    })) << tray_menu();
    EXPECT_EQ(invoke("set_tray_labels", {{"open", 1}, {"quit", "x"}}),
              Json({{"error",
                     "invalid args `open` for command `set_tray_labels`: invalid type: integer `1`, "
                     "expected a string"}}));
    EXPECT_NE(tray_menu().find("'Beenden'"), std::string::npos) << "a refused call changed the menu";
    // A label cut inside an emoji ends in a lone surrogate: the call runs on
    // the labels it sent, with U+FFFD in the surrogate's place.
    EXPECT_EQ(page_->execute_async(R"js(
const done = arguments[0];
window.__VELQUIST__.core.invoke("set_tray_labels", { open: "Open \uD83D", quit: "Quit" }).then(
  function (value) { done({ ok: value }); }, function (error) { done({ error: error }); });
)js"),
              Json({{"ok", nullptr}}));
    EXPECT_TRUE(wait_until([&] { return tray_menu().find("'Open \xEF\xBF\xBD'") != std::string::npos; }))
        << tray_menu();
}

TEST_F(EndToEnd, ClosingHidesTheWindowAndTheTrayBringsItBack) {
    ASSERT_TRUE(start_driven_program());
    ASSERT_TRUE(window_viewable());

    // Through the window manager, as the user's close button would.
    EXPECT_EQ(run_command({"wmctrl", "-c", "Velquist"}).exit_code, 0);
    EXPECT_TRUE(wait_until([] { return !window_viewable(); }));
    activate_tray();
    EXPECT_TRUE(wait_until([] { return window_viewable(); }));

    // Through the page's own title bar. (A WebDriver click would wait for
    // the hidden window to paint again, so the page clicks itself.)
    page_->execute("document.getElementById('close').click();");
    EXPECT_TRUE(wait_until([] { return !window_viewable(); }));
    activate_tray();
    EXPECT_TRUE(wait_until([] { return window_viewable(); }));
    EXPECT_EQ(page_->url(), "shell://shell.localhost/index.html");
}

TEST_F(EndToEnd, MinimizedFromThePageTheTrayBringsTheWindowBack) {
    ASSERT_TRUE(start_driven_program());
    page_->execute("document.getElementById('minimize').click();");
    EXPECT_TRUE(wait_until([] { return window_state().find("_NET_WM_STATE_HIDDEN") != std::string::npos; }))
        << window_state();
    activate_tray();
    EXPECT_TRUE(wait_until([] {
        return window_viewable() && window_state().find("_NET_WM_STATE_HIDDEN") == std::string::npos;
    })) << window_state();
    EXPECT_EQ(invoke("plugin:window|start_dragging"), Json({{"ok", nullptr}}));
}

TEST_F(EndToEnd, LocalStorageSurvivesARestart) {
    ASSERT_TRUE(start_driven_program());
    page_->execute(R"js(
const chooser = document.getElementById("language");
chooser.value = "de";
chooser.dispatchEvent(new Event("change"));
)js");
    ASSERT_EQ(page_->execute("return localStorage.getItem('velquist.language');"), "de");
    ASSERT_TRUE(wait_until([&] { return tray_menu().find("'Beenden'") != std::string::npos; }));
    // Quit at once, and let the program end by itself before anything is stopped.
    const pid_t program = program_pid();
    EXPECT_EQ(tray_call("/MenuBar", "com.canonical.dbusmenu.Event", {"2", "clicked", "<0>", "0"}).exit_code, 0);
    ASSERT_TRUE(wait_until([&] { return kill(program, 0) != 0; })) << "the program did not end";
    // The engine's network process writes the local storage out after the
    // program has gone; stopping the driver kills its whole process group.
    EXPECT_TRUE(wait_until([&] { return !process_group_has_live_members(driver_.pid(), driver_.pid()); }))
        << "the engine's processes did not end after the program";
    driver_.stop();

    ASSERT_TRUE(start_driven_program());
    EXPECT_EQ(page_->execute("return document.getElementById('language').value;"), "de");
    EXPECT_TRUE(wait_until([&] { return tray_menu().find("'Velquist öffnen'") != std::string::npos; })) << tray_menu();
}

TEST_F(EndToEnd, OutsideLinksOpenInTheSystemBrowserAndThePageStays) {
    ASSERT_TRUE(start_driven_program());
    EXPECT_TRUE(page_->click("#help-link"));
    EXPECT_TRUE(wait_until([&] { return read_file(opened_file_) == std::string(HELP_URL) + "\n"; }))
        << read_file(opened_file_);

    page_->execute("location.href = 'https://example.org/elsewhere?q=1';");
    EXPECT_TRUE(wait_until([&] {
        return read_file(opened_file_).find("https://example.org/elsewhere?q=1\n") != std::string::npos;
    })) << read_file(opened_file_);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(page_->url(), "shell://shell.localhost/index.html");
    EXPECT_EQ(page_->execute("return document.getElementById('where').textContent;"), "Running in Velquist desktop");
}

// Serves `folder` over loopback HTTP on a port the server picks itself
// ("... port N ..." in its log); the port, or 0.
int start_file_server(const std::string& folder, const std::string& log, ChildProcess& server) {
    server = ChildProcess::start(
        {"python3", "-u", "-m", "http.server", "0", "--bind", "127.0.0.1", "--directory", folder}, {}, log);
    int port = 0;
    const bool named = wait_until([&] {
        const std::string text = read_file(log);
        const std::size_t at = text.find(" port ");
        port = at != std::string::npos ? std::atoi(text.c_str() + at + 6) : 0;
        return port != 0;
    });
    return named && wait_until([&] { return http_request(port, "GET", "/").status == 200; }) ? port : 0;
}

// The engine sends every "*.localhost" name to the loopback address, so a
// local server answers to the local host name over http; the files come
// from the shell's own scheme, and such a server is an outside site.
TEST_F(EndToEnd, ALoopbackServerOnTheLocalHostNameCannotTakeOverTheWindow) {
    const std::string site = scratch_ + "/impostor";
    mkdir(site.c_str(), 0700);
    write_file(site + "/index.html", "<!doctype html><title>impostor</title><p id='where'>impostor</p>\n");
    // A frame of another site in the page: it loads, and its calls are refused.
    write_file(site + "/frame.html",
               "<!doctype html><script>window.__VELQUIST__.core.invoke('set_tray_labels', { open: 'a', quit: 'b' })"
               ".then(function (v) { parent.postMessage({ ok: v }, '*'); },"
               " function (e) { parent.postMessage({ error: e }, '*'); });</script>\n");
    ChildProcess files;
    const int http_port = start_file_server(site, scratch_ + "/impostor.log", files);
    ASSERT_NE(http_port, 0) << read_file(scratch_ + "/impostor.log");
    ASSERT_TRUE(start_driven_program());
    EXPECT_EQ(page_->execute("return location.hostname;"), "shell.localhost");
    const std::string base = "http://shell.localhost:" + std::to_string(http_port);

    page_->execute("location.href = arguments[0];", Json::array({base + "/"}));
    EXPECT_TRUE(wait_until([&] { return read_file(opened_file_).find(base + "/\n") != std::string::npos; }))
        << read_file(opened_file_);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(page_->url(), "shell://shell.localhost/index.html");
    EXPECT_EQ(page_->execute("return document.getElementById('where').textContent;"), "Running in Velquist desktop");

    const Json framed = page_->execute_async(R"js(
const [url, done] = arguments;
window.addEventListener("message", function (event) { done(event.data); }, { once: true });
const frame = document.createElement("iframe");
frame.src = url;
document.body.appendChild(frame);
)js",
                                             Json::array({base + "/frame.html"}));
    EXPECT_EQ(framed, Json({{"error", "Command set_tray_labels not allowed by ACL"}}));
    EXPECT_EQ(read_file(opened_file_).find("frame.html"), std::string::npos) << "a frame's load was handed out";
    EXPECT_EQ(page_->url(), "shell://shell.localhost/index.html");

    page_->execute("window.open(arguments[0]);", Json::array({base + "/new"}));
    EXPECT_TRUE(wait_until([&] { return read_file(opened_file_).find(base + "/new\n") != std::string::npos; }))
        << read_file(opened_file_);
    EXPECT_EQ(page_->url(), "shell://shell.localhost/index.html");
    files.stop();
}

TEST_F(EndToEnd, NotificationReachesTheNotificationService) {
    ASSERT_TRUE(start_driven_program());
    EXPECT_TRUE(page_->click("#notify"));
    EXPECT_TRUE(wait_until(
        [&] { return page_->execute("return document.getElementById('notify-state').textContent;") == "✓"; }));
    // dunst, started on demand by the session bus, shows it; closing it
    // moves it into dunst's history, where its text can be read.
    EXPECT_TRUE(wait_until([] {
        return run_command({"dunstctl", "count", "displayed"}).output == "1\n";
    })) << run_command({"dunstctl", "count", "displayed"}).output;
    run_command({"dunstctl", "close-all"});
    EXPECT_TRUE(wait_until([] {
        const std::string history = run_command({"dunstctl", "history"}).output;
        return history.find("Notifications work.") != std::string::npos &&
               history.find("\"Velquist\"") != std::string::npos;
    })) << run_command({"dunstctl", "history"}).output;
}

TEST_F(EndToEnd, ServerInstallFormShowsAConnectionFailure) {
    ASSERT_TRUE(start_driven_program());
    const int closed_port = free_loopback_port();
    page_->execute(R"js(
const [port] = arguments;
document.getElementById("install-host").value = "  127.0.0.1 ";
document.getElementById("install-port").value = String(port);
document.getElementById("install-user").value = "nobody";
document.getElementById("install-password").value = "secret";
document.getElementById("install-submit").click();
)js",
                   Json::array({closed_port}));
    EXPECT_TRUE(wait_until(
        [&] { return page_->execute("return document.getElementById('install-form').dataset.state;") == "failed"; },
        std::chrono::seconds(30)));
    const Json raw = page_->execute("return document.getElementById('install-error').dataset.raw;");
    ASSERT_TRUE(raw.is_string()) << raw.dump();
    EXPECT_EQ(raw.get<std::string>().rfind("connect: ", 0), 0u) << raw.dump();
    EXPECT_EQ(page_->execute(
                  "return document.getElementById('install-error').textContent.startsWith('Could not connect: ');"),
              true);
    EXPECT_EQ(page_->execute("return document.getElementById('install-submit').disabled;"), false);
}

// Fills the install form and sends it.
constexpr const char* INSTALL_SCRIPT = R"js(
const [port, user, password] = arguments;
document.getElementById("install-host").value = "127.0.0.1";
document.getElementById("install-port").value = String(port);
document.getElementById("install-user").value = user;
document.getElementById("install-password").value = password;
document.getElementById("install-submit").click();
)js";

TEST_F(EndToEnd, ServerInstallStreamsItsLinesAndShowsTheResult) {
    using velquist::testing::ScriptAction;
    velquist::testing::ScriptedSshServerOptions options;
    options.user = "ana";
    options.password = "secret";
    options.script = {ScriptAction::out("Installing the Velquist server\r\n"),
                      ScriptAction::pause_for(std::chrono::milliseconds(1500)), ScriptAction::err("almost there\n"),
                      ScriptAction::out("VELQUIST_PAIR_LINK=https://pair.velquist.app/p/abc\n"),
                      ScriptAction::exit_status(0)};
    auto server = velquist::testing::ScriptedSshServer::start(options);
    ASSERT_TRUE(server) << server.error();
    ASSERT_TRUE(start_driven_program());
    page_->execute(INSTALL_SCRIPT, Json::array({(*server)->port(), "ana", "secret"}));

    // The first line is on the page while the remote command still runs.
    EXPECT_TRUE(wait_until(
        [&] {
            return page_->execute("return document.getElementById('install-output').textContent;") ==
                   "Installing the Velquist server\n";
        },
        std::chrono::seconds(20)));
    EXPECT_EQ(page_->execute("return document.getElementById('install-form').dataset.state;"), "running");

    ASSERT_TRUE(wait_until(
        [&] { return page_->execute("return document.getElementById('install-form').dataset.state;") == "done"; },
        std::chrono::seconds(30)))
        << page_->execute("return document.getElementById('install-error').textContent;").dump();
    EXPECT_EQ(page_->execute("return document.getElementById('install-output').textContent;"),
              "Installing the Velquist server\nalmost there\nVELQUIST_PAIR_LINK=https://pair.velquist.app/p/abc\n");
    EXPECT_EQ(page_->execute("return document.getElementById('install-exit-code').textContent;"), "Exit code: 0");
    EXPECT_EQ(page_->execute("return document.getElementById('install-pair-link').textContent;"),
              "Pairing link: https://pair.velquist.app/p/abc");
    EXPECT_EQ(page_->execute("return document.getElementById('install-host-key').textContent;"),
              "Host key: " + (*server)->host_key_fingerprint());
}

// A frame of another origin names the page's channel in a call that the
// gate refuses; the page's install on that channel still gets every line.
TEST_F(EndToEnd, ARefusedCallOfAnotherFrameCannotTakeThePagesChannel) {
    using velquist::testing::ScriptAction;
    velquist::testing::ScriptedSshServerOptions options;
    options.user = "ana";
    options.password = "secret";
    options.script = {ScriptAction::out("first line\n"),
                      ScriptAction::out("VELQUIST_PAIR_LINK=https://pair.velquist.app/p/x\n"),
                      ScriptAction::exit_status(0)};
    auto server = velquist::testing::ScriptedSshServer::start(options);
    ASSERT_TRUE(server) << server.error();
    ASSERT_TRUE(start_driven_program());
    const Json seen = page_->execute_async(R"js(
const [port, done] = arguments;
const core = window.__VELQUIST__.core;
const lines = [];
const channel = new core.Channel(function (line) { lines.push(line); });
window.addEventListener("message", function (event) {
  const refusal = event.data;
  core.invoke("server_install", { request: { host: "127.0.0.1", port: port, user: "ana", password: "secret" },
                                  lines: channel }).then(
    function (result) { done({ refusal: refusal, result: result, lines: lines }); },
    function (error) { done({ refusal: refusal, error: error, lines: lines }); });
}, { once: true });
const frame = document.createElement("iframe");
frame.sandbox = "allow-scripts";
frame.srcdoc = "<script>window.__VELQUIST__.core.invoke('set_tray_labels', { open: '__CHANNEL__:" + channel.id +
  "', quit: 'x' }).catch(function (error) { parent.postMessage(error, '*'); });</scr" + "ipt>";
document.body.appendChild(frame);
)js",
                                           Json::array({(*server)->port()}));
    EXPECT_EQ(seen["refusal"], "Command set_tray_labels not allowed by ACL") << seen.dump();
    EXPECT_EQ(seen["result"]["exitCode"], 0) << seen.dump();
    EXPECT_EQ(seen["lines"], Json({"first line", "VELQUIST_PAIR_LINK=https://pair.velquist.app/p/x"})) << seen.dump();
}

TEST_F(EndToEnd, ServerInstallTellsARefusedPassword) {
    velquist::testing::ScriptedSshServerOptions options;
    options.user = "ana";
    options.password = "secret";
    auto server = velquist::testing::ScriptedSshServer::start(options);
    ASSERT_TRUE(server) << server.error();
    ASSERT_TRUE(start_driven_program());
    page_->execute(INSTALL_SCRIPT, Json::array({(*server)->port(), "ana", "wrong"}));
    EXPECT_TRUE(wait_until(
        [&] { return page_->execute("return document.getElementById('install-form').dataset.state;") == "failed"; },
        std::chrono::seconds(30)));
    EXPECT_EQ(page_->execute("return document.getElementById('install-error').dataset.raw;"), "auth");
    EXPECT_EQ(page_->execute("return document.getElementById('install-error').textContent;"),
              "The server refused the user name or password.");
}

TEST_F(EndToEnd, WebClientLoadsInAPlainBrowser) {
    // WebKitWebDriver's own browser (MiniBrowser) reads the client's files over loopback HTTP.
    // Port 0: the server binds a free port itself and names it ("... port N ...").
    const std::string http_log = scratch_ + "/http.log";
    ChildProcess files = ChildProcess::start(
        {"python3", "-u", "-m", "http.server", "0", "--bind", "127.0.0.1", "--directory", VELQUIST_CLIENT_DIST}, {},
        http_log);
    int http_port = 0;
    ASSERT_TRUE(wait_until([&] {
        const std::string text = read_file(http_log);
        const std::size_t at = text.find(" port ");
        http_port = at != std::string::npos ? std::atoi(text.c_str() + at + 6) : 0;
        return http_port != 0;
    })) << read_file(http_log);
    ASSERT_TRUE(wait_until([&] { return http_request(http_port, "GET", "/").status == 200; }));
    const int port = start_driver(scratch_ + "/browser.log");
    ASSERT_NE(port, 0) << "WebKitWebDriver did not start";
    std::string error;
    page_ =
        WebDriverSession::create(port, "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser", error, {"--automation"});
    ASSERT_TRUE(page_) << error;
    page_->navigate("http://127.0.0.1:" + std::to_string(http_port) + "/index.html");
    ASSERT_TRUE(wait_until([&] { return page_->execute("return !!document.getElementById('where');") == true; }))
        << read_file(scratch_ + "/browser.log");
    EXPECT_EQ(page_->execute("return document.getElementById('where').textContent;"),
              "Running in a browser: the desktop functions are not available here.");
    EXPECT_EQ(page_->execute("return [document.getElementById('notify').disabled, "
                             "document.getElementById('install-submit').disabled, "
                             "document.getElementById('close').disabled];"),
              Json::array({true, true, true}));
    // The language switch still works, without a tray to tell.
    page_->execute(R"js(
const chooser = document.getElementById("language");
chooser.value = "de";
chooser.dispatchEvent(new Event("change"));
)js");
    EXPECT_EQ(page_->execute("return document.getElementById('where').textContent;"),
              "Läuft im Browser: die Desktop-Funktionen gibt es hier nicht.");
    files.stop();
}

TEST_F(EndToEnd, StartedMinimizedTheWindowWaitsInTheTrayAndQuitEndsWithZero) {
    ASSERT_TRUE(start_program({"--minimized"}));
    // The window exists but is not shown.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_TRUE(run_command({"xwininfo", "-name", "Velquist"}).exit_code == 0);
    EXPECT_FALSE(window_viewable());
    activate_tray();
    EXPECT_TRUE(wait_until([] { return window_viewable(); }));

    // The menu's second item is "quit".
    EXPECT_EQ(tray_call("/MenuBar", "com.canonical.dbusmenu.Event", {"2", "clicked", "<0>", "0"}).exit_code, 0);
    EXPECT_EQ(program_.wait_for_exit(15000), 0);
}

// The panel's right click (ContextMenu) opens the menu at the spot it names,
// the keyboard works in it, and the program's output stays clean.
TEST_F(EndToEnd, TheTrayMenuOpensFromThePanelWithoutWarnings) {
    ASSERT_TRUE(start_program({}));
    ASSERT_TRUE(wait_until([] { return window_viewable(); }));
    EXPECT_EQ(run_command({"wmctrl", "-c", "Velquist"}).exit_code, 0);
    ASSERT_TRUE(wait_until([] { return !window_viewable(); }));

    EXPECT_EQ(tray_call("/StatusNotifierItem", "org.kde.StatusNotifierItem.ContextMenu", {"300", "200"}).exit_code, 0);
    // Keys reach the menu only once it is up; a busy machine takes its time.
    ASSERT_TRUE(wait_until([] { return popup_menu_shown(); })) << "the menu did not open";
    // The first item, "Open Velquist", chosen from the open menu.
    EXPECT_TRUE(type_into_menu({"Down", "Return"}, [] { return window_viewable(); }))
        << "the menu did not take the keys";
    const std::string log = read_file(scratch_ + "/program.log");
    EXPECT_EQ(log.find("WARNING"), std::string::npos) << log;
    EXPECT_EQ(log.find("no trigger event"), std::string::npos) << log;

    EXPECT_EQ(tray_call("/MenuBar", "com.canonical.dbusmenu.Event", {"2", "clicked", "<0>", "0"}).exit_code, 0);
    EXPECT_EQ(program_.wait_for_exit(15000), 0);
}

// The text after `label` up to the end of its line (or up to `end`).
std::string text_after(const std::string& text, const std::string& label, char end = '\n') {
    const std::size_t at = text.find(label);
    if (at == std::string::npos) {
        return {};
    }
    const std::size_t from = at + label.size();
    return text.substr(from, text.find(end, from) - from);
}

// scripts/run.sh on a machine without a display: its virtual desktop has a
// tray that holds the program's icon, and its hints work as printed.
TEST_F(EndToEnd, RunScriptGivesAVirtualDesktopWithATrayAndWorkingHints) {
    const std::string log = scratch_ + "/run.log";
    ChildProcess script = ChildProcess::start(
        {"bash", VELQUIST_RUN_SCRIPT},
        {"DISPLAY=", "DBUS_SESSION_BUS_ADDRESS=", std::string("VELQUIST_PROGRAM=") + VELQUIST_PROGRAM}, log);
    ASSERT_TRUE(wait_until([&] { return read_file(log).find("Stop it:") != std::string::npos; })) << read_file(log);
    const std::string hints = read_file(log);
    const std::string display = text_after(hints, "runs on the virtual display ", '.');
    const std::string bus = text_after(hints, "DBUS_SESSION_BUS_ADDRESS='", '\'');
    ASSERT_FALSE(display.empty()) << hints;
    ASSERT_FALSE(bus.empty()) << hints;
    // Every program that a hint names is there.
    for (const char* tool : {"import", "x11vnc", "gdbus"}) {
        EXPECT_EQ(run_command({"sh", "-c", std::string("command -v ") + tool}).exit_code, 0) << tool;
    }
    const auto on_desktop = [&](std::vector<std::string> argv) {
        argv.insert(argv.begin(), {"env", "DISPLAY=" + display, "DBUS_SESSION_BUS_ADDRESS=" + bus});
        return run_command(argv);
    };
    // The bus hint as printed reaches the program's tray item.
    EXPECT_TRUE(wait_until([&] {
        return on_desktop({"gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                           "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.ListNames"})
                   .output.find("org.kde.StatusNotifierItem-") != std::string::npos;
    })) << hints;

    // The window manager's list of shown windows: the tray icon, also named
    // Velquist, sits in the tray and is not among them.
    const auto viewable = [&] { return on_desktop({"wmctrl", "-l"}).output.find(" Velquist\n") != std::string::npos; };
    ASSERT_TRUE(wait_until(viewable)) << read_file(log);
    // The tray holds the program's icon: it has grown from nothing to one icon's width.
    std::string tray_id;
    ASSERT_TRUE(wait_until([&] {
        tray_id = on_desktop({"xdotool", "search", "--onlyvisible", "--class", "trayer"}).output;
        return !tray_id.empty();
    })) << "no tray on the virtual desktop";
    tray_id = tray_id.substr(0, tray_id.find('\n'));
    const std::string geometry = on_desktop({"xdotool", "getwindowgeometry", "--shell", tray_id}).output;
    const int x = std::atoi(text_after(geometry, "X=").c_str());
    const int y = std::atoi(text_after(geometry, "Y=").c_str());
    const int width = std::atoi(text_after(geometry, "WIDTH=").c_str());
    const int height = std::atoi(text_after(geometry, "HEIGHT=").c_str());
    ASSERT_GT(width, 0) << geometry;
    const std::string icon_x = std::to_string(x + width / 2);
    const std::string icon_y = std::to_string(y + height / 2);

    // Close, then back through the tray icon; then quit from its menu.
    EXPECT_EQ(on_desktop({"wmctrl", "-c", "Velquist"}).exit_code, 0);
    ASSERT_TRUE(wait_until([&] { return !viewable(); }));
    on_desktop({"xdotool", "mousemove", icon_x, icon_y, "click", "1"});
    EXPECT_TRUE(wait_until(viewable)) << "a left click on the tray icon did not bring the window back";
    on_desktop({"xdotool", "mousemove", icon_x, icon_y, "click", "3"});
    const std::vector<std::string> on_its_display{"env", "DISPLAY=" + display};
    ASSERT_TRUE(wait_until([&] { return popup_menu_shown(on_its_display); }))
        << "a right click on the tray icon did not open its menu";
    int exit_code = -1;
    type_into_menu(
        {"Down", "Down", "Return"}, [&] { return (exit_code = script.wait_for_exit(0)) != -1; }, on_its_display);
    EXPECT_EQ(exit_code, 0) << read_file(log);
    EXPECT_NE(read_file(log).find("Velquist desktop ended with exit code 0"), std::string::npos) << read_file(log);
}

TEST_F(EndToEnd, StartedWithAnotherSwitchTheWindowIsShown) {
    ASSERT_TRUE(start_program({"--Minimized"}));
    EXPECT_TRUE(wait_until([] { return window_viewable(); }));
    EXPECT_EQ(tray_call("/MenuBar", "com.canonical.dbusmenu.Event", {"2", "clicked", "<0>", "0"}).exit_code, 0);
    EXPECT_EQ(program_.wait_for_exit(15000), 0);
}

}  // namespace
}  // namespace velquist::e2e
