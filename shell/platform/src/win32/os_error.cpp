#include "shell/platform.hpp"
#include "shell/platform/win32.hpp"

#include "velquist/text.hpp"

#include <windows.h>

namespace shell::platform {
namespace {

// FormatMessageW's text for `code`, without the line break it ends with;
// empty when the system has none.
std::string system_message(DWORD code) {
    wchar_t* buffer = nullptr;
    const DWORD length =
        ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                         nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    if (length == 0 || buffer == nullptr) return {};
    const std::string text = win32::narrow(std::wstring_view(buffer, length));
    ::LocalFree(buffer);
    return std::string(velquist::text::trim_white_space(text));
}

}  // namespace

OsError os_error(int code) {
    const auto hresult = static_cast<HRESULT>(code);
    std::string message = system_message(static_cast<DWORD>(hresult));
    // Some systems know the texts of Win32 errors only under their plain
    // code, not wrapped in an HRESULT.
    if (message.empty() && HRESULT_FACILITY(hresult) == FACILITY_WIN32) {
        message = system_message(HRESULT_CODE(hresult));
    }
    return OsError{code, std::move(message)};
}

namespace win32 {

int hresult_from_win32(std::uint32_t code) noexcept { return static_cast<int>(HRESULT_FROM_WIN32(code)); }

OsError win32_error(std::uint32_t code) { return os_error(hresult_from_win32(code)); }

OsError last_error() { return win32_error(::GetLastError()); }

}  // namespace win32
}  // namespace shell::platform
