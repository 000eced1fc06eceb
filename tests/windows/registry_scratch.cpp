/*
 * Gives each test a throwaway key under HKEY_CURRENT_USER\Software\VelquistTests, named after the
 * test and this process id, with "machine" and "user" subkeys whose open handles stand in for the
 * two roots. The constructor clears any leftover tree and opens both subkeys; the destructor
 * closes them and deletes the tree. The helpers create, write, read and lock keys relative to any
 * root, and they report failures as gtest failures rather than returning errors.
 */
#include "registry_scratch.hpp"

#include <gtest/gtest.h>

#include <sddl.h>

namespace velquist::tests {
namespace {

// key starts as nullptr and RegCreateKeyExW opens an existing key or creates a missing one. A
// failure is recorded as a test failure, and callers test the handle against nullptr.
HKEY create(HKEY root, const std::wstring& path) {
    HKEY key = nullptr;
    const LONG rc = ::RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    EXPECT_EQ(rc, ERROR_SUCCESS) << "creating a scratch key";
    return key;
}

}  // namespace

// Deleting the tree first clears anything a crashed earlier run with the same process id left
// behind.
RegistryScratch::RegistryScratch(const std::wstring& name)
    : base_(L"Software\\VelquistTests\\" + name + L"-" + std::to_wstring(::GetCurrentProcessId())) {
    ::RegDeleteTreeW(HKEY_CURRENT_USER, base_.c_str());
    machine_ = create(HKEY_CURRENT_USER, base_ + L"\\machine");
    user_ = create(HKEY_CURRENT_USER, base_ + L"\\user");
}

// Both handles are closed before the tree under them is deleted.
RegistryScratch::~RegistryScratch() {
    if (machine_ != nullptr) ::RegCloseKey(machine_);
    if (user_ != nullptr) ::RegCloseKey(user_);
    ::RegDeleteTreeW(HKEY_CURRENT_USER, base_.c_str());
}

void RegistryScratch::create_key(HKEY root, const wchar_t* path) {
    if (HKEY key = create(root, path)) ::RegCloseKey(key);
}

void RegistryScratch::write(HKEY root, const wchar_t* path, const std::wstring& name, DWORD type,
                            const std::vector<std::uint8_t>& bytes) {
    HKEY key = create(root, path);
    // ASSERT_NE returns from this void function, so a failed create writes nothing.
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(::RegSetValueExW(key, name.c_str(), 0, type, bytes.data(), static_cast<DWORD>(bytes.size())),
              ERROR_SUCCESS);
    ::RegCloseKey(key);
}

std::optional<RegistryValue> RegistryScratch::read(HKEY root, const wchar_t* path, const std::wstring& name) const {
    HKEY key = nullptr;
    if (::RegOpenKeyExW(root, path, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return std::nullopt;
    RegistryValue value;
    DWORD size = 0;
    // The first query passes no buffer and only learns the type and byte size. The second fills
    // the buffer, and the resize keeps the size actually returned.
    LONG rc = ::RegQueryValueExW(key, name.c_str(), nullptr, &value.type, nullptr, &size);
    if (rc == ERROR_SUCCESS) {
        value.bytes.resize(size);
        rc = ::RegQueryValueExW(key, name.c_str(), nullptr, &value.type, value.bytes.data(), &size);
        value.bytes.resize(size);
    }
    ::RegCloseKey(key);
    // A missing key returns earlier; here a missing value or a failed query also gives nothing.
    if (rc != ERROR_SUCCESS) return std::nullopt;
    return value;
}

void RegistryScratch::make_read_only(HKEY root, const wchar_t* path) {
    HKEY key = create(root, path);
    ASSERT_NE(key, nullptr);
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // The SDDL string is a protected DACL with a single entry granting key read to everyone,
    // inherited by subkeys, so every write under the key is refused.
    ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;OICI;KR;;;WD)", SDDL_REVISION_1,
                                                                       &descriptor, nullptr));
    EXPECT_EQ(::RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, descriptor), ERROR_SUCCESS);
    ::LocalFree(descriptor);
    ::RegCloseKey(key);
}

std::vector<std::uint8_t> reg_sz(const std::wstring& text) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.c_str());
    // The size counts the terminating NUL, so L"x" gives four bytes: 'x', 0, 0, 0.
    return std::vector<std::uint8_t>(bytes, bytes + (text.size() + 1) * sizeof(wchar_t));
}

}  // namespace velquist::tests
