#pragma once
// A scratch pair of registry roots for one test, under
// HKEY_CURRENT_USER\Software\VelquistTests, removed when it goes. The store
// under test sees them as the machine's and the user's root, so tests in
// parallel never meet and the real Run keys stay untouched.

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velquist::tests {

inline constexpr const wchar_t* RUN_PATH = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr const wchar_t* APPROVAL_PATH =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";

struct RegistryValue {
    DWORD type = REG_NONE;
    std::vector<std::uint8_t> bytes;
};

class RegistryScratch {
public:
    explicit RegistryScratch(const std::wstring& name);
    RegistryScratch(const RegistryScratch&) = delete;
    RegistryScratch& operator=(const RegistryScratch&) = delete;
    ~RegistryScratch();

    HKEY machine() const { return machine_; }
    HKEY user() const { return user_; }

    // Creates the key `path` under `root`.
    void create_key(HKEY root, const wchar_t* path);
    // Writes a value, creating its key.
    void write(HKEY root, const wchar_t* path, const std::wstring& name, DWORD type,
               const std::vector<std::uint8_t>& bytes);
    // Reads a value back with RegQueryValueExW; nothing when the key or the
    // value is missing.
    std::optional<RegistryValue> read(HKEY root, const wchar_t* path, const std::wstring& name) const;
    // Lets everyone only read the key and its subkeys, as Windows does with
    // the machine's keys for a user without administrator rights.
    void make_read_only(HKEY root, const wchar_t* path);

private:
    std::wstring base_;
    HKEY machine_ = nullptr;
    HKEY user_ = nullptr;
};

// A REG_SZ's data: UTF-16 with its terminating NUL.
std::vector<std::uint8_t> reg_sz(const std::wstring& text);

}  // namespace velquist::tests
