#pragma once
// What only the Windows form of the platform layer offers: text between
// UTF-8 and the system's UTF-16, system errors as HRESULTs, the roaming
// application-data folder and the program's icon resource. Free of
// <windows.h>, so that users of these helpers do not take in the whole API.

#include "shell/platform.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace shell::platform {
class SignInStore;
}

namespace shell::platform::win32 {

// UTF-16 as UTF-8; each lone surrogate becomes U+FFFD.
std::string narrow(std::wstring_view utf16);

// UTF-8 as UTF-16; each maximal ill-formed subpart becomes U+FFFD.
std::wstring widen(std::string_view utf8);

// True when `utf16` holds no lone surrogate.
bool is_valid_utf16(std::wstring_view utf16) noexcept;

// One argument of a command line, written so that CommandLineToArgvW and
// the C runtime read it back unchanged: quoted when it is empty or holds
// blanks or quotation marks, with the backslashes before a quotation mark
// doubled.
std::wstring quoted_argument(std::wstring_view argument);

// The HRESULT that wraps a Win32 error code (facility Win32), as the signed
// 32-bit number that error texts show: access denied (5) is -2147024891.
int hresult_from_win32(std::uint32_t code) noexcept;

// The Win32 error `code` as an OsError: its HRESULT and the system's text.
OsError win32_error(std::uint32_t code);

// The calling thread's last Win32 error as an OsError.
OsError last_error();

// The full path of `module`'s file (a module handle; null for the program),
// asked for with a buffer of `first_buffer` characters that grows until the
// path fits.
Expected<std::filesystem::path, OsError> module_file_name(void* module, std::size_t first_buffer);

// The user's roaming application-data folder (FOLDERID_RoamingAppData).
Expected<std::filesystem::path, OsError> roaming_app_data_folder();

// The identifier of the program's own icon resource.
inline constexpr std::uint16_t PROGRAM_ICON_RESOURCE = 32512;

// An icon as RGBA bytes, rows top to bottom, 4 bytes a pixel, no gaps.
struct IconImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;
};

// The side of the system's large icon as the icon is loaded at: a reported
// size of 0 or less means 32.
int icon_side(int reported) noexcept;

// Loads the icon resource `id` of `module` (a module handle; null for the
// program itself) at the system's large-icon size and turns it into RGBA:
// an icon without any alpha takes its transparency from its mask. The
// reason when it cannot be loaded (a system error, or a monochrome icon).
Expected<IconImage, std::string> load_icon_resource(void* module, std::uint16_t id);

// The registry store of the sign-in entries over the given roots (HKEY
// handles) in place of HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER; tests
// give it keys of their own.
std::unique_ptr<SignInStore> make_registry_sign_in_store(void* machine_root, void* user_root);

}  // namespace shell::platform::win32
