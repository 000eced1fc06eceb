#include "shell/fatal.hpp"

#include "shell/platform.hpp"

#include <cstdio>
#include <cstdlib>

namespace shell {

std::string fatal_report(std::string_view thread_name, std::string_view message, const std::source_location& where) {
    std::string report = "fatal stop on thread `";
    report += thread_name;
    report += "` at ";
    report += where.file_name();
    report += ':';
    report += std::to_string(where.line());
    report += ':';
    report += std::to_string(where.column());
    report += " (";
    report += where.function_name();
    report += "): ";
    report += message;
    return report;
}

void fatal_stop(std::string_view message, std::source_location where) {
    std::string name = platform::current_thread_name();
    if (name.empty()) name = "<unnamed>";
    std::string report = fatal_report(name, message, where);
    report += '\n';
    // Standard error is unbuffered: the report goes out in one piece, not
    // interleaved with other threads' output; nothing is flushed or unwound
    // after it.
    (void)std::fwrite(report.data(), 1, report.size(), stderr);
    std::abort();
}

}  // namespace shell
