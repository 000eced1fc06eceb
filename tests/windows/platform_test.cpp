/*
 * Checks the Win32 layer of shell::platform against the running system: UTF-8/UTF-16 conversion,
 * command-line quoting, OS error text, the roaming folder, the program's own path and arguments,
 * file locks, whole-file replacement, named threads and random hex. Where it can, a test compares
 * the library's answer with a second source, such as CommandLineToArgvW, %APPDATA% or
 * std::filesystem, so the checks hold on Windows and under Wine alike. Files and folders are made
 * under the temp folder and removed at the end; the replace test's folder carries this process's
 * id.
 */
#include "shell/platform.hpp"
#include "shell/platform/win32.hpp"

#include <gtest/gtest.h>

#include <windows.h>

#include <shellapi.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

namespace platform = shell::platform;
namespace win32 = shell::platform::win32;

TEST(WideText, ConvertsBothWaysAndReplacesWhatIsNotUnicode) {
    const struct {
        const char* name;
        std::wstring utf16;
        std::string utf8;
    } round_trips[] = {
        {"empty", L"", ""},
        {"ASCII", L"C:\\Users\\u", "C:\\Users\\u"},
        {"two-byte", L"Gr\u00FC\u00DFe",
         "Gr\xC3\xBC\xC3\x9F"
         "e"},
        {"three-byte", L"\u20AC\uFFFD", "\xE2\x82\xAC\xEF\xBF\xBD"},
        {"surrogate pair", std::wstring{L'a', wchar_t(0xD83D), wchar_t(0xDE00)}, "a\xF0\x9F\x98\x80"},
        {"embedded NUL", std::wstring(L"a\0b", 3), std::string("a\0b", 3)},
    };
    // Each well-formed case must convert exactly both ways; the embedded NUL case shows that the
    // string's length, not its first NUL, bounds the conversion.
    for (const auto& c : round_trips) {
        EXPECT_EQ(win32::narrow(c.utf16), c.utf8) << c.name;
        EXPECT_EQ(win32::widen(c.utf8), c.utf16) << c.name;
        EXPECT_TRUE(win32::is_valid_utf16(c.utf16)) << c.name;
    }

    // These go one way only: each unpaired surrogate becomes U+FFFD (EF BF BD), so widening the
    // result could not give the input back. In "two highs then a low" the first high is unpaired
    // and replaced, while the second pairs with the low into one four-byte sequence.
    const struct {
        const char* name;
        std::wstring utf16;
        std::string utf8;
    } lone_surrogates[] = {
        {"high at the end", std::wstring{L'a', wchar_t(0xD800)}, "a\xEF\xBF\xBD"},
        {"low alone", std::wstring{wchar_t(0xDC00), L'b'},
         "\xEF\xBF\xBD"
         "b"},
        {"two highs then a low", std::wstring{wchar_t(0xD800), wchar_t(0xD83D), wchar_t(0xDE00)},
         "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
        {"reversed pair", std::wstring{wchar_t(0xDE00), wchar_t(0xD83D)}, "\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    // is_valid_utf16 must reject each of these, even though narrow still succeeds with
    // replacements.
    for (const auto& c : lone_surrogates) {
        EXPECT_EQ(win32::narrow(c.utf16), c.utf8) << c.name;
        EXPECT_FALSE(win32::is_valid_utf16(c.utf16)) << c.name;
    }

    // Ill-formed UTF-8 becomes one U+FFFD per maximal subpart.
    EXPECT_EQ(win32::widen("a\xFF"
                           "b\xE2\x82"),
              (std::wstring{L'a', 0xFFFD, L'b', 0xFFFD}));
}

TEST(QuotedArgument, IsReadBackUnchangedByTheSystemsCommandLineParser) {
    const struct {
        std::wstring argument;
        std::wstring quoted;
    } cases[] = {
        {L"plain", L"plain"},
        {L"C:\\dir\\file", L"C:\\dir\\file"},
        {L"", L"\"\""},
        {L"a b", L"\"a b\""},
        {L"tab\there", L"\"tab\there\""},
        {L"say \"hi\"", L"\"say \\\"hi\\\"\""},
        {L"a\\\"b", L"\"a\\\\\\\"b\""},
        {L"ends in\\", L"\"ends in\\\\\""},
        {L"C:\\Program Files\\", L"\"C:\\Program Files\\\\\""},
    };
    for (const auto& c : cases) {
        const std::wstring quoted = win32::quoted_argument(c.argument);
        EXPECT_EQ(quoted, c.quoted) << win32::narrow(c.argument);
        // The quoted text sits between a program name and a trailing word, so getting exactly
        // three pieces back shows it neither merged with nor split from its neighbours.
        const std::wstring line = L"program.exe " + quoted + L" next";
        int count = 0;
        // CommandLineToArgvW returns one block that must be freed with LocalFree, which the loop
        // does after its checks.
        wchar_t** read_back = ::CommandLineToArgvW(line.c_str(), &count);
        ASSERT_NE(read_back, nullptr);
        ASSERT_EQ(count, 3) << win32::narrow(line);
        EXPECT_EQ(std::wstring(read_back[1]), c.argument) << win32::narrow(line);
        EXPECT_EQ(std::wstring(read_back[2]), L"next") << win32::narrow(line);
        ::LocalFree(read_back);
    }
}

TEST(OsErrorText, IsTheSystemsMessageThenTheHresultInDecimal) {
    // Each HRESULT is 0x80070000 combined with the Win32 code and read as a signed int; for
    // example ERROR_ACCESS_DENIED (5) gives 0x80070005, which is -2147024891.
    const struct {
        DWORD win32_code;
        int hresult;
    } cases[] = {
        {ERROR_ACCESS_DENIED, -2147024891},
        {ERROR_INVALID_DATA, -2147024883},
        {ERROR_FILE_NOT_FOUND, -2147024894},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(win32::hresult_from_win32(c.win32_code), c.hresult);
        const platform::OsError error = win32::win32_error(c.win32_code);
        EXPECT_EQ(error.code, c.hresult);
        // The wording is the system's (Wine's differs from Windows'); the
        // form is fixed: a trimmed message, then the code.
        ASSERT_FALSE(error.message.empty()) << c.win32_code;
        EXPECT_NE(error.message.back(), '\n');
        EXPECT_NE(error.message.back(), ' ');
        EXPECT_NE(error.message.front(), ' ');
        // describe adds " (os error N)" with the HRESULT in decimal after the trimmed message.
        EXPECT_EQ(platform::describe(error), error.message + " (os error " + std::to_string(c.hresult) + ")");
    }
    // The last error of the calling thread.
    ::SetLastError(ERROR_ACCESS_DENIED);
    // last_error reads this thread's last error, so no other API call may come between
    // SetLastError and this check.
    EXPECT_EQ(win32::last_error().code, -2147024891);
}

TEST(RoamingAppData, IsTheUsersRoamingFolder) {
    const auto folder = win32::roaming_app_data_folder();
    ASSERT_TRUE(folder.has_value()) << platform::describe(folder.error());
    EXPECT_TRUE(folder->is_absolute());
    EXPECT_TRUE(std::filesystem::is_directory(*folder));
    // The system also announces it to programs as %APPDATA%.
    const auto announced = platform::process_environment()("APPDATA");
    ASSERT_TRUE(announced.has_value());
    // The environment value comes back as UTF-8, so it is widened before being compared as a path.
    EXPECT_EQ(std::filesystem::path(win32::widen(*announced)), *folder);

    // The state folder is the roaming folder with the identifier joined on as one child folder.
    const auto state = platform::user_folder(platform::UserFolder::state, "com.velquist.app");
    ASSERT_TRUE(state.has_value());
    EXPECT_EQ(*state, *folder / L"com.velquist.app");
    // Each refused identifier would name no child folder at all, or a path other than one direct
    // child: empty, a dot name, a separator or a drive prefix.
    for (const char* bad : {"", ".", "..", "a\\b", "a/b", "c:x"}) {
        EXPECT_FALSE(platform::user_folder(platform::UserFolder::state, bad).has_value()) << bad;
    }
}

TEST(ExecutablePath, IsThisProgramsFullPath) {
    const auto path = platform::executable_path();
    ASSERT_TRUE(path.has_value()) << platform::describe(path.error());
    EXPECT_TRUE(path->is_absolute());
    EXPECT_EQ(path->filename(), L"platform_win32_tests.exe");
    EXPECT_TRUE(std::filesystem::is_regular_file(*path));
}

// GetModuleFileNameW truncates into a buffer that is too small, so module_file_name must notice
// and retry with a larger one.
TEST(ExecutablePath, GrowsItsBufferUntilThePathFits) {
    // Wine starts no program from a path longer than MAX_PATH, so the growth
    // is shown with buffers shorter than this program's path.
    const auto full = platform::executable_path();
    ASSERT_TRUE(full.has_value());
    // 0, 1 and 7 are all too small; the exact path length leaves no room for the terminating NUL,
    // so it must grow too; length + 1 fits on the first try.
    for (const std::size_t first :
         {std::size_t{0}, std::size_t{1}, std::size_t{7}, full->native().size(), full->native().size() + 1}) {
        const auto path = win32::module_file_name(nullptr, first);
        ASSERT_TRUE(path.has_value()) << first;
        EXPECT_EQ(*path, *full) << first;
    }
}

TEST(ProcessArguments, StartWithTheProgramAndFollowTheCommandLine) {
    const auto arguments = platform::process_arguments();
    ASSERT_FALSE(arguments.empty());
    EXPECT_TRUE(arguments.front().ends_with("platform_win32_tests.exe")) << arguments.front();
    // current_directory is the UTF-8 form of the same folder that std::filesystem reports.
    EXPECT_EQ(platform::current_directory(), win32::narrow(std::filesystem::current_path().native()));
}

TEST(FileLock, KeepsASecondHolderOutUntilReleased) {
    const std::filesystem::path path = std::filesystem::temp_directory_path() / L"velquist-lock-test.lock";
    {
        // try_acquire fails on the outer level only for an OS error; a lock already held yields an
        // empty inner optional, as the second try shows.
        auto first = platform::FileLock::try_acquire(path);
        ASSERT_TRUE(first.has_value()) << platform::describe(first.error());
        ASSERT_TRUE(first->has_value());
        auto second = platform::FileLock::try_acquire(path);
        ASSERT_TRUE(second.has_value());
        EXPECT_FALSE(second->has_value());
    }
    auto again = platform::FileLock::try_acquire(path);
    ASSERT_TRUE(again.has_value());
    EXPECT_TRUE(again->has_value());
    // The lock is released before the file is removed.
    again->reset();
    std::filesystem::remove(path);
}

TEST(ReplaceFile, ReplacesWholeAndLeavesNoTemporaryFile) {
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / (L"velquist-replace-" + std::to_wstring(::GetCurrentProcessId()));
    std::filesystem::create_directories(folder);
    const auto contents = [](const std::filesystem::path& path) {
        std::ifstream file(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), {});
    };
    const std::filesystem::path path = folder / L".window-state.json";
    // The order is longer text, then shorter, then empty. A shorter text after a longer one shows
    // that the file is replaced whole rather than overwritten in place.
    for (const std::string text : {"first, and longer than the second", "second", ""}) {
        ASSERT_TRUE(platform::replace_file(path, text).has_value());
        EXPECT_EQ(contents(path), text);
    }
    // Exactly one entry remains, so no temporary file survives the three replacements.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1);

    // A folder in the file's place stays as it was; so does a missing folder.
    const std::filesystem::path taken = folder / L"taken";
    std::filesystem::create_directories(taken);
    std::ofstream(taken / L"inside") << "kept";
    const auto replaced = platform::replace_file(taken, "new");
    ASSERT_FALSE(replaced.has_value());
    EXPECT_TRUE(
        platform::describe(replaced.error()).ends_with(" (os error " + std::to_string(replaced.error().code) + ")"));
    EXPECT_EQ(contents(taken / L"inside"), "kept");
    // No leftover temporary file with the target's name plus .tmp may remain after the failed
    // replace.
    EXPECT_FALSE(std::filesystem::exists(folder / L"taken.tmp"));
    EXPECT_FALSE(platform::replace_file(folder / L"missing" / L"state.json", "new").has_value());
    // A missing parent folder is not created; the replace simply fails.
    EXPECT_FALSE(std::filesystem::exists(folder / L"missing"));
    std::filesystem::remove_all(folder);
}

TEST(StackThread, RunsWithItsNameOffTheMainThread) {
    EXPECT_TRUE(platform::on_main_thread());
    // on_main starts true, so a body that never ran would also fail the check below.
    bool on_main = true;
    std::string name;
    std::uint64_t id = 0;
    // 8 << 20 asks for an 8 MiB stack. The body writes through references, which is only safe
    // because join() runs before any of them are read.
    auto thread = platform::StackThread::start(8 << 20, "config", [&] {
        on_main = platform::on_main_thread();
        name = platform::current_thread_name();
        id = platform::current_thread_id();
    });
    ASSERT_TRUE(thread.has_value()) << platform::describe(thread.error());
    thread->join();
    EXPECT_FALSE(on_main);
    EXPECT_EQ(name, "config");
    EXPECT_NE(id, platform::current_thread_id());
}

TEST(Random, FillsTheWholeBuffer) {
    const auto first = platform::random_hex(32);
    const auto second = platform::random_hex(32);
    ASSERT_TRUE(first.has_value());
    ASSERT_TRUE(second.has_value());
    // Each of the 32 random bytes becomes two hex digits, giving 64 characters.
    EXPECT_EQ(first->size(), 64u);
    EXPECT_NE(*first, *second);
}

}  // namespace
