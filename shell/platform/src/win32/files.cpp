/*
 * Replaces a file's contents in one step on Windows: the bytes go to "<path>.tmp", are flushed to
 * disk, and the temporary file is then moved over the path. When any step fails the temporary file
 * is deleted and the first error is returned, leaving the old file as it was.
 */
#include "shell/platform.hpp"
#include "shell/platform/win32.hpp"

#include <windows.h>

#include <algorithm>

namespace shell::platform {
namespace {

Expected<Ok, OsError> write_all(HANDLE file, std::string_view bytes) {
    while (!bytes.empty()) {
        // WriteFile takes a DWORD count, so the data goes in pieces of at most 1 GiB.
        const auto chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        DWORD written = 0;
        if (!::WriteFile(file, bytes.data(), chunk, &written, nullptr)) return Unexpected{win32::last_error()};
        // Drops only what was actually written, so a short write continues from where it stopped.
        bytes.remove_prefix(written);
    }
    return Ok{};
}

}  // namespace

// Readers: the folder's inherited access rules decide who may read the file.
Expected<Ok, OsError> replace_file(const std::filesystem::path& path, std::string_view bytes, FileReaders /*readers*/) {
    std::filesystem::path temporary = path;
    temporary += L".tmp";
    const HANDLE file =
        ::CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return Unexpected{win32::last_error()};
    auto written = write_all(file, bytes);
    // A failed flush counts as a failed write, so the move is not attempted with data that may not
    // be on the disk.
    if (written && !::FlushFileBuffers(file)) written = Unexpected{win32::last_error()};
    ::CloseHandle(file);
    // Replaced in one step, and on the disk before this returns.
    if (written &&
        !::MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        written = Unexpected{win32::last_error()};
    }
    // Runs after any failure, including a failed move, so the temporary file is never left behind.
    if (!written) (void)::DeleteFileW(temporary.c_str());
    return written;
}

}  // namespace shell::platform
