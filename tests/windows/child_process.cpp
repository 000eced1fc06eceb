/*
 * Starts a helper program with a pipe in place of its standard output, reads that output line by
 * line against a deadline, and ends the process if it outlives the object. The constructor sets
 * output_ as soon as the pipe exists and process_ only once the start has succeeded. For that
 * reason read_line, wait and the destructor each check their handle for null and act only on the
 * handles that were set.
 */
#include "child_process.hpp"

#include "shell/platform/win32.hpp"

#include <gtest/gtest.h>

#include <windows.h>

#include <thread>

namespace velquist::tests {
ChildProcess::ChildProcess(const std::filesystem::path& program, const std::vector<std::wstring>& arguments,
                           const std::filesystem::path& working_directory) {
    // Both pipe ends are created inheritable. The read end is then made private, so the child
    // inherits only the write end.
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    if (!::CreatePipe(&read_end, &write_end, &inheritable, 0)) {
        ADD_FAILURE() << "CreatePipe failed: " << ::GetLastError();
        return;
    }
    ::SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    output_ = read_end;

    // CreateProcessW takes a single command line, so each part is quoted for the child's C runtime
    // to split back into the same arguments. data() gives the writable buffer that the call
    // requires.
    std::wstring command_line = shell::platform::win32::quoted_argument(program.native());
    for (const std::wstring& argument : arguments) {
        command_line += L" " + shell::platform::win32::quoted_argument(argument);
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = write_end;
    startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION started{};
    // Handle inheritance must be on, or the write end never reaches the child as its standard
    // output.
    const BOOL ok = ::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                     working_directory.c_str(), &startup, &started);
    ::CloseHandle(write_end);  // the child holds its own copy
    // With the parent's copy of the write end closed, the pipe breaks once the child exits, and
    // that break is how read_line sees the end of the output. After a failed start the read end
    // stays in output_, and the destructor closes it.
    if (!ok) {
        ADD_FAILURE() << "cannot start " << program.string() << ": " << ::GetLastError();
        return;
    }
    ::CloseHandle(started.hThread);
    process_ = started.hProcess;
}

ChildProcess::~ChildProcess() {
    if (process_ != nullptr) {
        // A zero wait only polls. A child that is still running is killed with exit code 99 and
        // given up to five seconds to end before its handle is closed.
        if (::WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) {
            ::TerminateProcess(process_, 99);
            ::WaitForSingleObject(process_, 5000);
        }
        ::CloseHandle(process_);
    }
    if (output_ != nullptr) ::CloseHandle(output_);
}

std::optional<std::string> ChildProcess::read_line(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // Whole lines already buffered are served first. A trailing carriage return is dropped, so
        // CRLF output reads the same as LF output.
        if (const auto end = buffered_.find('\n'); end != std::string::npos) {
            std::string line = buffered_.substr(0, end);
            buffered_.erase(0, end + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return line;
        }
        if (output_ == nullptr) return std::nullopt;
        DWORD available = 0;
        // Peeking shows how much can be read without blocking. It fails once the pipe is empty and
        // the child's end is closed, which counts as the end of the output.
        if (!::PeekNamedPipe(output_, nullptr, 0, nullptr, &available, nullptr)) return std::nullopt;
        if (available == 0) {
            // Nothing is readable yet, so the loop polls every 5 ms until the deadline passes.
            if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        char chunk[4096];
        DWORD got = 0;
        // Reading at most what is available, and at most 4096 bytes, keeps ReadFile from waiting.
        if (!::ReadFile(output_, chunk, std::min<DWORD>(available, sizeof(chunk)), &got, nullptr)) {
            return std::nullopt;
        }
        buffered_.append(chunk, got);
    }
}

std::optional<unsigned long> ChildProcess::wait(std::chrono::milliseconds limit) {
    if (process_ == nullptr) return std::nullopt;
    // A timeout or a failed wait gives no exit code. Only a process that ended within the limit
    // reports one.
    if (::WaitForSingleObject(process_, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0) return std::nullopt;
    DWORD code = 0;
    ::GetExitCodeProcess(process_, &code);
    return code;
}

std::filesystem::path test_program_folder() {
    // 32768 wide characters hold the longest extended-length path. The null module names this test
    // program's own executable, whose folder is returned.
    std::wstring path(32768, L'\0');
    const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    path.resize(length);
    return std::filesystem::path(path).parent_path();
}

}  // namespace velquist::tests
