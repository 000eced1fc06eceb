#include "shell/platform.hpp"
#include "shell/platform/win32.hpp"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

namespace shell::platform {
namespace {

// The folder the known-folder service names for `id`; the system allocates
// the text, which is freed here on every path.
Expected<std::filesystem::path, OsError> known_folder(const KNOWNFOLDERID& id) {
    wchar_t* folder = nullptr;
    const HRESULT result = ::SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &folder);
    if (FAILED(result)) {
        ::CoTaskMemFree(folder);
        return Unexpected{os_error(static_cast<int>(result))};
    }
    std::filesystem::path path(folder);
    ::CoTaskMemFree(folder);
    return path;
}

bool is_one_component(std::string_view identifier) {
    return !identifier.empty() && identifier != "." && identifier != ".." &&
           identifier.find_first_of(std::string_view("/\\:\0", 4)) == std::string_view::npos;
}

}  // namespace

Environment process_environment() {
    return [](std::string_view name) -> std::optional<std::string> {
        const std::wstring wide_name = win32::widen(name);
        std::wstring value(64, L'\0');
        for (;;) {
            ::SetLastError(ERROR_SUCCESS);
            const DWORD length =
                ::GetEnvironmentVariableW(wide_name.c_str(), value.data(), static_cast<DWORD>(value.size()));
            if (length == 0) {
                if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
                return std::string();
            }
            if (length < value.size()) {
                value.resize(length);
                return win32::narrow(value);
            }
            value.resize(length);  // the size asked for, terminator included
        }
    };
}

// Windows keeps settings and remembered state in the roaming folder, which
// follows the user between machines, and caches and machine-bound data in
// the local one. The environment plays no part: the known-folder service
// is the authority.
Expected<std::filesystem::path, OsError> user_folder(UserFolder folder, std::string_view identifier,
                                                     const Environment& /*environment*/) {
    if (!is_one_component(identifier)) {
        return Unexpected{OsError{win32::hresult_from_win32(ERROR_INVALID_NAME),
                                  "the identifier `" + std::string(identifier) + "` is not a folder name"}};
    }
    const bool roaming = folder == UserFolder::data || folder == UserFolder::config || folder == UserFolder::state;
    auto base = known_folder(roaming ? FOLDERID_RoamingAppData : FOLDERID_LocalAppData);
    if (!base) return base;
    return *base / win32::widen(identifier);
}

std::vector<std::filesystem::path> config_dirs(const Environment& /*environment*/) {
    auto machine = known_folder(FOLDERID_ProgramData);
    if (!machine) return {};
    return {*machine};
}

namespace win32 {

Expected<std::filesystem::path, OsError> roaming_app_data_folder() { return known_folder(FOLDERID_RoamingAppData); }

}  // namespace win32
}  // namespace shell::platform
