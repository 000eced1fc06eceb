/*
 * Keeps the sign-in run list and its approval list in the registry, under a machine or user root
 * chosen per call. Each operation opens or creates its key through create_key or open_key, gets a
 * Key that closes the handle when dropped, and maps any registry failure through store_error.
 * Writing an entry stores the quoted command line as REG_SZ. Queries read the value whole with
 * read_value before judging it.
 */
#include "shell/platform/sign_in_store.hpp"
#include "shell/platform/win32.hpp"

#include <windows.h>

#include <cstring>
#include <memory>
#include <type_traits>

namespace shell::platform {
namespace {

constexpr const wchar_t* RUN_KEY = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const wchar_t* APPROVAL_KEY = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";

// Lets a Key own an opened HKEY: RegCloseKey runs when the Key is destroyed, on every return path
// of the methods below.
struct KeyCloser {
    void operator()(HKEY key) const noexcept { ::RegCloseKey(key); }
};
using Key = std::unique_ptr<std::remove_pointer_t<HKEY>, KeyCloser>;

// Both not-found codes become not_found, access denied becomes access_denied, and anything else
// becomes other; the code travels on as a Win32 OsError with the system's text.
StoreError store_error(LONG code) {
    StoreFailure kind = StoreFailure::other;
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) kind = StoreFailure::not_found;
    if (code == ERROR_ACCESS_DENIED) kind = StoreFailure::access_denied;
    return StoreError{kind, win32::win32_error(static_cast<std::uint32_t>(code))};
}

// The run value's text. The program's path is always quoted: unquoted, a
// path with blanks (C:\Program Files\...) would let the session start
// C:\Program.exe instead. A path cannot hold a quotation mark itself.
std::wstring command_line(const LaunchCommand& command) {
    std::wstring line = L"\"" + win32::widen(command.program) + L"\"";
    for (const std::string& argument : command.arguments) line += L" " + win32::quoted_argument(win32::widen(argument));
    return line;
}

// A value's type and data, read whole however long it has grown.
struct ValueData {
    DWORD type = REG_NONE;
    std::vector<std::uint8_t> bytes;
};

Expected<ValueData, LONG> read_value(HKEY key, const std::wstring& name) {
    ValueData value;
    DWORD size = 0;
    // The first query passes no buffer, only to learn the type and the size in bytes.
    LONG rc = ::RegQueryValueExW(key, name.c_str(), nullptr, &value.type, nullptr, &size);
    // ERROR_MORE_DATA means the value grew after its size was read; size then holds the new need,
    // so the buffer is resized and read again. Any other code ends the loop and is returned, such
    // as not-found for a missing value.
    while (rc == ERROR_SUCCESS || rc == ERROR_MORE_DATA) {
        value.bytes.resize(size);
        rc = ::RegQueryValueExW(key, name.c_str(), nullptr, &value.type, value.bytes.data(), &size);
        if (rc == ERROR_SUCCESS) {
            value.bytes.resize(size);
            return value;
        }
    }
    return Unexpected{rc};
}

// Holds only the two root handles; every call opens its key afresh and closes it before returning,
// and the roots themselves are never closed here.
class RegistrySignInStore final : public SignInStore {
public:
    RegistrySignInStore(HKEY machine, HKEY user) : machine_(machine), user_(user) {}

    StoreResult<Ok> create_run_list(SignInRoot root) const override {
        VELQUIST_TRY_VOID(create_key(root, RUN_KEY));
        return Ok{};
    }

    StoreResult<Ok> open_run_list(SignInRoot root) const override {
        VELQUIST_TRY_VOID(open_key(root, RUN_KEY, KEY_SET_VALUE));
        return Ok{};
    }

    StoreResult<Ok> set_run_entry(SignInRoot root, std::string_view name, const LaunchCommand& command) const override {
        // create_key makes a missing Run key, so the first entry can be written even where no Run
        // key exists yet.
        VELQUIST_TRY(const Key key, create_key(root, RUN_KEY));
        // REG_SZ data counts its terminating NUL.
        const std::wstring text = command_line(command);
        // For "C:\a.exe" with its quotes, 10 characters, that is (10 + 1) * 2 = 22 bytes.
        const auto bytes = static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t));
        const LONG rc = ::RegSetValueExW(key.get(), win32::widen(name).c_str(), 0, REG_SZ,
                                         reinterpret_cast<const BYTE*>(text.c_str()), bytes);
        if (rc != ERROR_SUCCESS) return Unexpected{store_error(rc)};
        return Ok{};
    }

    StoreResult<Ok> delete_run_entry(SignInRoot root, std::string_view name) const override {
        VELQUIST_TRY(const Key key, open_key(root, RUN_KEY, KEY_SET_VALUE));
        // A value that is not there fails with ERROR_FILE_NOT_FOUND, which store_error reports as
        // not_found.
        const LONG rc = ::RegDeleteValueW(key.get(), win32::widen(name).c_str());
        if (rc != ERROR_SUCCESS) return Unexpected{store_error(rc)};
        return Ok{};
    }

    StoreResult<RunEntryKind> query_run_entry(SignInRoot root, std::string_view name) const override {
        VELQUIST_TRY(const Key key, open_key(root, RUN_KEY, KEY_QUERY_VALUE));
        VELQUIST_TRY(const ValueData value, read_value(key.get(), win32::widen(name)).transform_error(store_error));
        // Any other type, such as REG_BINARY, is reported as an entry of kind other rather than as
        // an error.
        if (value.type != REG_SZ && value.type != REG_EXPAND_SZ) return RunEntryKind::other;
        // The text must be UTF-16 that converts, trailing NULs aside; an odd
        // last byte cannot be part of it.
        std::wstring text(value.bytes.size() / sizeof(wchar_t), L'\0');
        // A 7-byte value gives 3 characters, and its last byte is left out.
        std::memcpy(text.data(), value.bytes.data(), text.size() * sizeof(wchar_t));
        while (!text.empty() && text.back() == L'\0') text.pop_back();
        if (!win32::is_valid_utf16(text)) return Unexpected{store_error(ERROR_NO_UNICODE_TRANSLATION)};
        return value.type == REG_SZ ? RunEntryKind::text : RunEntryKind::expandable_text;
    }

    StoreResult<Ok> open_approval_list(SignInRoot root) const override {
        VELQUIST_TRY_VOID(open_key(root, APPROVAL_KEY, KEY_SET_VALUE));
        return Ok{};
    }

    StoreResult<Ok> set_approved(SignInRoot root, std::string_view name) const override {
        VELQUIST_TRY(const Key key, open_key(root, APPROVAL_KEY, KEY_SET_VALUE));
        // open_key does not create, so the approval key must already exist; a missing one fails as
        // not_found.
        const LONG rc = ::RegSetValueExW(key.get(), win32::widen(name).c_str(), 0, REG_BINARY, APPROVED_VALUE.data(),
                                         static_cast<DWORD>(APPROVED_VALUE.size()));
        if (rc != ERROR_SUCCESS) return Unexpected{store_error(rc)};
        return Ok{};
    }

    StoreResult<Approval> query_approval(SignInRoot root, std::string_view name) const override {
        VELQUIST_TRY(const Key key, open_key(root, APPROVAL_KEY, KEY_QUERY_VALUE));
        VELQUIST_TRY(const ValueData value, read_value(key.get(), win32::widen(name)).transform_error(store_error));
        // The bytes are judged by approval_from_bytes whatever the value's type.
        return approval_from_bytes(value.bytes);
    }

    OsError invalid_data_error() const override { return win32::win32_error(ERROR_INVALID_DATA); }

private:
    // Any root but machine selects the user root.
    HKEY root_key(SignInRoot root) const { return root == SignInRoot::machine ? machine_ : user_; }

    StoreResult<Key> create_key(SignInRoot root, const wchar_t* path) const {
        HKEY key = nullptr;
        const LONG rc = ::RegCreateKeyExW(root_key(root), path, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                          KEY_READ | KEY_WRITE, nullptr, &key, nullptr);
        if (rc != ERROR_SUCCESS) return Unexpected{store_error(rc)};
        return Key(key);
    }

    StoreResult<Key> open_key(SignInRoot root, const wchar_t* path, REGSAM access) const {
        HKEY key = nullptr;
        const LONG rc = ::RegOpenKeyExW(root_key(root), path, 0, access, &key);
        if (rc != ERROR_SUCCESS) return Unexpected{store_error(rc)};
        return Key(key);
    }

    HKEY machine_;
    HKEY user_;
};

}  // namespace

std::unique_ptr<SignInStore> make_sign_in_store(Environment /*environment*/) {
    return std::make_unique<RegistrySignInStore>(HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER);
}

namespace win32 {

std::unique_ptr<SignInStore> make_registry_sign_in_store(void* machine_root, void* user_root) {
    return std::make_unique<RegistrySignInStore>(static_cast<HKEY>(machine_root), static_cast<HKEY>(user_root));
}

}  // namespace win32
}  // namespace shell::platform
