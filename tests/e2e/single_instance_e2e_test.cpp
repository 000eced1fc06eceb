// One running copy, end to end: real copies of the program's test build on
// a private X server with openbox and a private session bus, in a scratch
// HOME and runtime folder. The test build writes each hand-over it receives
// to a log; the window manager says which window is active.

#include "support/desktop_test.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <sstream>
#include <thread>

namespace velquist::e2e {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;

constexpr const char* PROGRAM = VELQUIST_AUTOMATION_PROGRAM;

std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

class SingleInstance : public DesktopTest {
protected:
    SingleInstance() : DesktopTest("velquist-e2e-si") {}

    void prepare_home(const std::string&) override {
        mkdir((scratch_ + "/elsewhere").c_str(), 0700);
        handovers_ = scratch_ + "/handovers.log";
        setenv("VELQUIST_E2E_HANDOVER_LOG", handovers_.c_str(), 1);
    }

    void TearDown() override {
        for (ChildProcess& copy : copies_) copy.stop();
        copies_.clear();
        DesktopTest::TearDown();
    }

    // Starts a copy that is expected to keep running and show its window.
    ChildProcess& start_running_copy(std::vector<std::string> args = {}) {
        args.insert(args.begin(), PROGRAM);
        copies_.push_back(ChildProcess::start(args, {}, scratch_ + "/program.log"));
        EXPECT_TRUE(wait_until([] { return !window_id().empty(); })) << read_file(scratch_ + "/program.log");
        return copies_.back();
    }

    // A second start from the folder `folder`, run to its end: its exit
    // code and how long it took.
    std::pair<int, Clock::duration> start_second_copy(const std::string& folder, std::vector<std::string> args) {
        std::vector<std::string> argv = {"sh", "-c", "cd \"$0\" && exec \"$@\"", folder, PROGRAM};
        argv.insert(argv.end(), args.begin(), args.end());
        const auto start = Clock::now();
        ChildProcess second = ChildProcess::start(argv, {}, scratch_ + "/second.log");
        const int code = second.wait_for_exit(30000);
        return {code, Clock::now() - start};
    }

    // The program's window, as the window manager knows it ("" if none).
    // (GTK names a hidden helper window after the program too; this is the
    // managed one, in decimal as xdotool writes it.)
    static std::string window_id() {
        const std::string info = run_command({"xwininfo", "-name", "Velquist"}).output;
        const std::size_t at = info.find("Window id: ");
        if (at == std::string::npos) return {};
        return std::to_string(std::stoul(info.substr(at + 11), nullptr, 16));
    }
    static int visible_windows() {
        const std::string ids = run_command({"xdotool", "search", "--onlyvisible", "--name", "^Velquist$"}).output;
        return static_cast<int>(std::count(ids.begin(), ids.end(), '\n'));
    }
    static std::string active_window() { return trimmed(run_command({"xdotool", "getactivewindow"}).output); }
    static bool minimized() { return window_state().find("_NET_WM_STATE_HIDDEN") != std::string::npos; }
    // The program's window is shown, not minimized, and the active one.
    static bool in_front() { return window_viewable() && !minimized() && active_window() == window_id(); }

    static int tray_items() {
        const std::string names =
            run_command({"gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                         "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.ListNames"})
                .output;
        int count = 0;
        for (std::size_t at = names.find("org.kde.StatusNotifierItem-"); at != std::string::npos;
             at = names.find("org.kde.StatusNotifierItem-", at + 1)) {
            ++count;
        }
        return count;
    }

    std::vector<Json> handovers() const {
        std::vector<Json> lines;
        std::istringstream text(read_file(handovers_));
        for (std::string line; std::getline(text, line);) lines.push_back(Json::parse(line));
        return lines;
    }

    std::string socket_path() const { return scratch_ + "/run/com.velquist.app/com.velquist.app-sic"; }

    // A connection to the hand-over socket made by hand.
    int connect_raw() const {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socket_path().c_str(), sizeof(address.sun_path) - 1);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

    std::string handovers_;
    std::vector<ChildProcess> copies_;
};

TEST_F(SingleInstance, ASecondStartHandsOverEndsWithZeroAndBringsTheWindowForward) {
    ChildProcess& first = start_running_copy();
    ASSERT_TRUE(wait_until([] { return window_viewable(); }));
    const std::string window = window_id();

    // Minimized: the second start unminimizes and activates it.
    run_command({"xdotool", "windowminimize", window});
    ASSERT_TRUE(wait_until([] { return minimized(); }));
    const auto [code, took] = start_second_copy(scratch_ + "/elsewhere", {"--minimized", "two words"});
    EXPECT_EQ(code, 0) << read_file(scratch_ + "/second.log");
    EXPECT_LT(took, 5s);
    EXPECT_TRUE(wait_until([] { return in_front(); })) << "active " << active_window() << ", ours " << window_id();

    const std::vector<Json> received = handovers();
    ASSERT_EQ(received.size(), 1u) << read_file(handovers_);
    EXPECT_EQ(received[0]["cwd"], scratch_ + "/elsewhere");
    EXPECT_EQ(received[0]["args"], Json::array({PROGRAM, "--minimized", "two words"}));

    // Shown, but behind another program's window that has the focus; then
    // closed to the tray with that window active: each second start brings
    // the window in front of it.
    ChildProcess other = ChildProcess::start({"xmessage", "-name", "Other", "-title", "Other", "another program"});
    const auto other_window = [] { return trimmed(run_command({"xdotool", "search", "--name", "^Other$"}).output); };
    ASSERT_TRUE(wait_until([&] { return !other_window().empty(); }));
    const auto activate_other = [&] {
        run_command({"xdotool", "windowactivate", "--sync", other_window()});
        return wait_until([&] { return active_window() == other_window(); });
    };
    ASSERT_TRUE(activate_other());
    ASSERT_TRUE(window_viewable());
    EXPECT_EQ(start_second_copy(scratch_, {}).first, 0);
    EXPECT_TRUE(wait_until([] { return in_front(); })) << "active " << active_window() << ", ours " << window_id();

    EXPECT_EQ(run_command({"wmctrl", "-c", "Velquist"}).exit_code, 0);
    ASSERT_TRUE(wait_until([] { return !window_viewable(); }));
    ASSERT_TRUE(activate_other());
    EXPECT_EQ(start_second_copy(scratch_, {}).first, 0);
    EXPECT_TRUE(wait_until([] { return in_front(); })) << "active " << active_window() << ", ours " << window_id();
    other.stop();

    // Still one program, one window, one tray icon.
    EXPECT_TRUE(first.running());
    EXPECT_EQ(window_id(), window);
    EXPECT_EQ(visible_windows(), 1);
    EXPECT_EQ(tray_items(), 1);
    EXPECT_EQ(handovers().size(), 3u);
}

TEST_F(SingleInstance, StartsAtTheSameMomentLeaveOneRunningCopy) {
    for (int i = 0; i < 3; ++i) copies_.push_back(ChildProcess::start({PROGRAM}, {}, scratch_ + "/program.log"));
    ASSERT_TRUE(wait_until([] { return tray_items() >= 1 && !window_id().empty(); }));
    int running = 0;
    for (ChildProcess& copy : copies_) {
        const int code = copy.wait_for_exit(5000);
        if (code == -1) {
            ++running;
        } else {
            EXPECT_EQ(code, 0) << read_file(scratch_ + "/program.log");
        }
    }
    EXPECT_EQ(running, 1);
    EXPECT_EQ(tray_items(), 1);
    EXPECT_EQ(visible_windows(), 1);
}

TEST_F(SingleInstance, ACopyKilledOutrightDoesNotStopTheNextStart) {
    ChildProcess& first = start_running_copy();
    ASSERT_EQ(::kill(first.pid(), SIGKILL), 0);
    first.stop();
    ASSERT_TRUE(wait_until([] { return window_id().empty() && tray_items() == 0; }));

    start_running_copy();
    EXPECT_TRUE(wait_until([] { return window_viewable(); }));
    EXPECT_EQ(start_second_copy(scratch_, {"--again"}).first, 0);
    EXPECT_TRUE(wait_until([&] { return handovers().size() == 1; })) << read_file(handovers_);
}

// Sends one hand-over to the socket named by argv[1] and says whether it
// was answered.
constexpr const char* RAW_SENDER = R"py(
import socket, struct, sys
payload = b"/tmp\0/usr/bin/velquist\0--from-another-user"
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.settimeout(12)
s.connect(sys.argv[1])
try:
    s.sendall(struct.pack("<II", 0x607, len(payload)) + payload)
    print("answered" if s.recv(1) else "closed")
except OSError as error:
    print("closed:", error)
)py";

TEST_F(SingleInstance, AnotherUsersHandOverIsRefused) {
    start_running_copy();
    ASSERT_TRUE(wait_until([] { return window_viewable(); }));
    EXPECT_EQ(run_command({"wmctrl", "-c", "Velquist"}).exit_code, 0);
    ASSERT_TRUE(wait_until([] { return !window_viewable(); }));
    // Open the way to the socket for everyone, as a careless folder would;
    // the running copy still hears only its own user.
    for (const std::string& folder : {scratch_, scratch_ + "/run", scratch_ + "/run/com.velquist.app"}) {
        ASSERT_EQ(::chmod(folder.c_str(), 0711), 0);
    }
    ASSERT_EQ(::chmod(socket_path().c_str(), 0666), 0);
    const auto sent = run_command({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--", "sh", "-c",
                                   "exec python3 -c \"$0\" \"$1\" 2>&1", RAW_SENDER, socket_path()});
    EXPECT_EQ(sent.output.rfind("closed", 0), 0u) << sent.output;
    EXPECT_TRUE(handovers().empty()) << read_file(handovers_);
    EXPECT_FALSE(window_viewable()) << "another user's hand-over brought the window back";

    // The same message from the running copy's own user is taken.
    EXPECT_EQ(trimmed(run_command({"python3", "-c", RAW_SENDER, socket_path()}).output), "answered");
    EXPECT_TRUE(wait_until([] { return in_front(); }));
    ASSERT_EQ(handovers().size(), 1u);
    EXPECT_EQ(handovers()[0]["args"], Json::array({"/usr/bin/velquist", "--from-another-user"}));
}

TEST_F(SingleInstance, AnOversizedOrStalledHandOverDoesNotFreezeTheWindow) {
    start_running_copy();
    ASSERT_TRUE(wait_until([] { return window_viewable(); }));

    // Claims far more than the limit: dropped at once, unread.
    const int oversized = connect_raw();
    ASSERT_GE(oversized, 0);
    const char claim[8] = {0x07, 0x06, 0, 0, 0, 0, 0, 0x10};  // 256 MiB
    ASSERT_EQ(::send(oversized, claim, sizeof(claim), MSG_NOSIGNAL), 8);
    pollfd closing{oversized, POLLIN, 0};
    char answer = 0;
    EXPECT_TRUE(::poll(&closing, 1, 2000) == 1 && ::recv(oversized, &answer, 1, 0) == 0)
        << "the oversized hand-over was not refused at once";
    ::close(oversized);

    // Half a message, then nothing: the window still does what it is told.
    const int stalled = connect_raw();
    ASSERT_GE(stalled, 0);
    ASSERT_EQ(::send(stalled, claim, 3, MSG_NOSIGNAL), 3);
    const auto stalled_since = Clock::now();
    EXPECT_EQ(run_command({"wmctrl", "-c", "Velquist"}).exit_code, 0);
    EXPECT_TRUE(wait_until([] { return !window_viewable(); }, 3s))
        << "the window did not react while a hand-over stalled";

    // A real second start meanwhile is served once the stalled one has had
    // its time, and brings the window back.
    std::this_thread::sleep_until(stalled_since + 2s);
    const auto [code, took] = start_second_copy(scratch_, {"--patient"});
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(wait_until([] { return in_front(); }, 5s));
    EXPECT_EQ(handovers().size(), 1u) << read_file(handovers_);
    EXPECT_LT(Clock::now() - stalled_since, 15s);
    ::close(stalled);
}

}  // namespace
}  // namespace velquist::e2e
