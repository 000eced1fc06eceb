/*
 * Starts copies of single_instance_peer.exe as child processes, and also takes the lock inside
 * this process, to check the Win32 single-instance lock and its hand-over window. The tests cover
 * a second start handing its folder and arguments to the running copy, tagged messages being
 * decoded or ignored, a missing window or hung copy being given up within time bounds, and
 * over-limit payloads being answered but dropped. Children report through lines on standard
 * output, read with timeouts so a stuck child fails a test instead of blocking it.
 */
#include "child_process.hpp"

#include "shell/platform.hpp"
#include "shell/platform/single_instance.hpp"
#include "shell/platform/win32.hpp"
#include "shell/plugins/single_instance/handover.hpp"

#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using velquist::tests::ChildProcess;
namespace platform = shell::platform;
namespace handover = shell::single_instance;

const std::filesystem::path PEER = velquist::tests::test_program_folder() / L"single_instance_peer.exe";

// An identifier of this test alone, so that tests running at the same time
// never meet.
std::string identifier(const std::string& test) {
    return "com.velquist.test." + test + "." + std::to_string(::GetCurrentProcessId());
}

// Collects lines up to and including `last`, or until a read gives nothing, so a mismatch shows
// everything received.
std::vector<std::string> lines_until(ChildProcess& child, const std::string& last) {
    std::vector<std::string> lines;
    while (auto line = child.read_line(15s)) {
        lines.push_back(*line);
        if (*line == last) break;
    }
    return lines;
}

std::chrono::duration<double> time_of(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::steady_clock::now() - start;
}

TEST(SingleInstanceWin32, ASecondCopyHandsItsFolderAndArgumentsToTheRunningCopy) {
    const std::string id = identifier("two-copies");
    ChildProcess running(PEER, {L"serve", platform::win32::widen(id), L"1"});
    ASSERT_EQ(running.read_line(15s), "ready");

    const std::filesystem::path folder = std::filesystem::temp_directory_path();
    // The second copy starts in the temp folder, and its last argument is empty to show that empty
    // arguments survive the hand-over.
    ChildProcess second(PEER, {L"start", platform::win32::widen(id), L"--x", L"a b", L"Gr\u00FC\u00DFe", L""}, folder);
    EXPECT_EQ(second.read_line(15s), "handed-over");
    EXPECT_EQ(second.wait(15s), 0ul);

    const std::vector<std::string> expected = {
        "cwd=" + platform::win32::narrow(folder.native().substr(0, folder.native().find_last_not_of(L'\\') + 1)),
        "arg=" + platform::win32::narrow(PEER.native()),
        "arg=start",
        "arg=" + id,
        "arg=--x",
        "arg=a b",
        "arg=Gr\xC3\xBC\xC3\x9F"
        "e",
        "arg=",
        "end",
    };
    EXPECT_EQ(lines_until(running, "end"), expected);
    EXPECT_EQ(running.wait(15s), 0ul);

    // The lock went with the running copy: the next start runs.
    ChildProcess next(PEER, {L"start", platform::win32::widen(id)});
    // The identifier is unchanged, yet this copy takes the lock because the serving copy has
    // exited.
    EXPECT_EQ(next.read_line(15s), "running");
    EXPECT_EQ(next.wait(15s), 0ul);
}

TEST(SingleInstanceWin32, ThePipeFormIsReadAndOtherTagsAreAnsweredAndIgnored) {
    const std::string id = identifier("tags");
    const std::wstring wide_id = platform::win32::widen(id);
    ChildProcess running(PEER, {L"serve", wide_id, L"4"});
    ASSERT_EQ(running.read_line(15s), "ready");

    const struct {
        const wchar_t* tag;
        const wchar_t* hex;
        std::vector<std::string> printed;
    } cases[] = {
        // "C:\d|a|b", NUL, "tail": the pipe form ends at its first NUL.
        {L"0x606", L"433a5c647c617c6200746169", {"cwd=C:\\d", "arg=a", "arg=b", "end"}},
        // NUL form: an empty piece is an empty argument.
        {L"0x607", L"2f0061000062", {"cwd=/", "arg=a", "arg=", "arg=b", "end"}},
        // No data at all: an empty folder and no arguments.
        {L"0x607", L"", {"cwd=", "end"}},
        {L"0x608", L"41", {"ignored 1544"}},
    };
    for (const auto& c : cases) {
        ChildProcess sender(PEER, {L"send", wide_id, c.tag, c.hex});
        // Every tag is answered with 1, including the one the handler ignores.
        EXPECT_EQ(sender.read_line(15s), "answer 1");
        EXPECT_EQ(sender.wait(15s), 0ul);
        std::vector<std::string> printed;
        // Exactly as many lines are read as expected; a missing line becomes "(none)" so the
        // comparison shows it rather than hanging.
        for (std::size_t i = 0; i < c.printed.size(); ++i) printed.push_back(running.read_line(15s).value_or("(none)"));
        EXPECT_EQ(printed, c.printed);
    }
    EXPECT_EQ(running.wait(15s), 0ul);
}

TEST(SingleInstanceWin32, ASecondCopyWithoutAWindowToFindGivesUpAfterAboutASecond) {
    // The mutex exists, but no copy ever makes the hand-over window.
    const std::string id = identifier("no-window");
    // The peer's lock uses a mutex named after the identifier with "-sim", so holding it here
    // makes the peer act as a second copy.
    const HANDLE mutex = ::CreateMutexW(nullptr, TRUE, platform::win32::widen(id + "-sim").c_str());
    ASSERT_NE(mutex, nullptr);
    std::optional<unsigned long> code;
    const auto took = time_of([&] {
        ChildProcess second(PEER, {L"start", platform::win32::widen(id)});
        EXPECT_EQ(second.read_line(15s), "no-window");
        code = second.wait(15s);
    });
    EXPECT_EQ(code, 0ul);
    // 40 looks 25 ms apart, plus the start of a process.
    EXPECT_GE(took, 1.0s);
    EXPECT_LT(took, 6s);
    ::ReleaseMutex(mutex);
    ::CloseHandle(mutex);
}

TEST(SingleInstanceWin32, AHungRunningCopyIsAbandonedAfterTheTimeLimit) {
    const std::string id = identifier("hung");
    ChildProcess running(PEER, {L"hang", platform::win32::widen(id)});
    ASSERT_EQ(running.read_line(15s), "ready");
    std::optional<unsigned long> code;
    const auto took = time_of([&] {
        ChildProcess second(PEER, {L"start", platform::win32::widen(id)});
        // The running copy never pumps messages, yet the second copy still reports "handed-over";
        // the time bounds show it waited for the limit before giving up.
        EXPECT_EQ(second.read_line(30s), "handed-over");
        code = second.wait(30s);
    });
    EXPECT_EQ(code, 0ul);
    EXPECT_GE(took, 10s);
    EXPECT_LT(took, 20s);
}

TEST(SingleInstanceWin32, TheLockHoldsAQuietWindowUntilItGoes) {
    const platform::InstanceNames names = handover::instance_names(identifier("in-process"));
    std::vector<std::pair<std::uint32_t, std::string>> received;
    const auto handler = [&](std::uint32_t tag, std::string_view data) { received.emplace_back(tag, data); };
    const platform::HandoverLimits limits{handover::HANDOVER_MAX_PAYLOAD, handover::HANDOVER_TIMEOUT};

    auto lock = platform::acquire_instance_lock(names, handler, limits);
    ASSERT_NE(lock, nullptr);
    // A first lock reports no problem.
    EXPECT_FALSE(lock->problem().has_value());
    // The named mutex exists now: another try is a second copy.
    EXPECT_EQ(platform::acquire_instance_lock(names, handler, limits), nullptr);

    const HWND window = ::FindWindowW(platform::win32::widen(names.window_class).c_str(),
                                      platform::win32::widen(names.window_title).c_str());
    ASSERT_NE(window, nullptr);
    // The system adds WS_CLIPSIBLINGS to every top-level window.
    EXPECT_EQ(static_cast<DWORD>(::GetWindowLongPtrW(window, GWL_STYLE)) & ~DWORD{WS_CLIPSIBLINGS}, 0x90000000u);
    EXPECT_EQ(static_cast<DWORD>(::GetWindowLongPtrW(window, GWL_EXSTYLE)), 0x080800A0u);
    EXPECT_EQ(::GetParent(window), nullptr);
    RECT frame{};
    ::GetWindowRect(window, &frame);
    // The hand-over window is zero-sized and has no parent, so it never shows on screen.
    EXPECT_EQ(frame.right - frame.left, 0);
    EXPECT_EQ(frame.bottom - frame.top, 0);

    // Sent from this thread, the message reaches the procedure at once.
    auto found = platform::find_handover_window(names);
    ASSERT_NE(found, nullptr);
    // The data is 7 bytes, including the NUL between "dir" and "arg", and must reach the handler
    // unchanged.
    const auto answer = found->send(handover::HANDOVER_DATA_NUL, std::string("dir\0arg", 7), 1s);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, 1);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].first, handover::HANDOVER_DATA_NUL);
    EXPECT_EQ(received[0].second, std::string("dir\0arg", 7));

    // Released: the window is gone and the next copy runs.
    lock.reset();
    EXPECT_FALSE(::IsWindow(window));
    EXPECT_EQ(platform::find_handover_window(names), nullptr);
    auto again = platform::acquire_instance_lock(names, handler, limits);
    ASSERT_NE(again, nullptr);
    EXPECT_FALSE(again->problem().has_value());
}

TEST(SingleInstanceWin32, AHandOverOverTheSizeLimitIsAnsweredButNotRead) {
    const platform::InstanceNames names = handover::instance_names(identifier("limit"));
    std::vector<std::string> received;
    auto lock = platform::acquire_instance_lock(
        names, [&](std::uint32_t, std::string_view data) { received.emplace_back(data); },
        platform::HandoverLimits{4, handover::HANDOVER_TIMEOUT});
    ASSERT_NE(lock, nullptr);
    auto window = platform::find_handover_window(names);
    ASSERT_NE(window, nullptr);
    for (const std::string data : {"1234", "12345"}) {
        const auto answer = window->send(handover::HANDOVER_DATA_NUL, data, 1s);
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(*answer, 1);
    }
    EXPECT_EQ(received, std::vector<std::string>{"1234"});
}

}  // namespace
