#include "shell/platform.hpp"
#include "shell/platform/win32.hpp"

#include <windows.h>
#include <shellapi.h>

#include <algorithm>

namespace shell::platform {

std::vector<std::string> process_arguments() {
    int count = 0;
    wchar_t** arguments = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (arguments == nullptr) return {};
    std::vector<std::string> result;
    result.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) result.push_back(win32::narrow(arguments[i]));
    ::LocalFree(arguments);
    return result;
}

std::uint64_t current_process_id() { return ::GetCurrentProcessId(); }

std::string current_directory() {
    // The first call tells the size with the terminator; the folder may
    // change in between, so ask until it fits.
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetCurrentDirectoryW(static_cast<DWORD>(buffer.size()), buffer.data());
        if (length == 0) return {};
        if (length < buffer.size()) {
            buffer.resize(length);
            return win32::narrow(buffer);
        }
        buffer.resize(length);
    }
}

Expected<std::filesystem::path, OsError> executable_path() { return win32::module_file_name(nullptr, MAX_PATH); }

namespace win32 {

Expected<std::filesystem::path, OsError> module_file_name(void* module, std::size_t first_buffer) {
    // GetModuleFileNameW cuts the path to the buffer and says so only by
    // filling it; a long path needs a larger one (up to 32767 characters).
    std::wstring buffer(std::max<std::size_t>(first_buffer, 1), L'\0');
    for (;;) {
        ::SetLastError(ERROR_SUCCESS);
        const DWORD length =
            ::GetModuleFileNameW(static_cast<HMODULE>(module), buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) return Unexpected{last_error()};
        if (length < buffer.size() && ::GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
            buffer.resize(length);
            return std::filesystem::path(std::move(buffer));
        }
        if (buffer.size() >= 0x8000) return Unexpected{win32_error(ERROR_INSUFFICIENT_BUFFER)};
        buffer.resize(std::min<std::size_t>(buffer.size() * 2, 0x8000));
    }
}

}  // namespace win32
}  // namespace shell::platform
