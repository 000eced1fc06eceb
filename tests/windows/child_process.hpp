#pragma once
// Starts a program of the tests as a child process under the same Wine (or
// Windows) session, with its standard output in a pipe, and stops it by its
// own handle.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace velquist::tests {

class ChildProcess {
public:
    // Starts `program` with `arguments` (quoted as the C runtime reads
    // them back) in `working_directory`. Fails the calling test when it
    // cannot be started.
    ChildProcess(const std::filesystem::path& program, const std::vector<std::wstring>& arguments,
                 const std::filesystem::path& working_directory = std::filesystem::current_path());
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    // Ends the process if it still runs.
    ~ChildProcess();

    // The next line of its output (without the line break); nothing when
    // the output ends or `limit` passes first.
    std::optional<std::string> read_line(std::chrono::milliseconds limit);

    // Its exit code once it has ended within `limit`.
    std::optional<unsigned long> wait(std::chrono::milliseconds limit);

private:
    void* process_ = nullptr;  // HANDLE
    void* output_ = nullptr;   // HANDLE, the pipe's reading end
    std::string buffered_;
};

// This test program's folder, where the helper programs are built too.
std::filesystem::path test_program_folder();

}  // namespace velquist::tests
