#pragma once
// The fatal stop: the one way the program ends on an error it cannot answer.

#include <source_location>
#include <string>
#include <string_view>

namespace shell {

// Writes one report on standard error (the calling thread's name, the
// source location and the message) and ends the process at once with
// std::abort(): no unwinding, no exit event, no clean-up. Callable from any
// thread.
[[noreturn]] void fatal_stop(std::string_view message, std::source_location where = std::source_location::current());

// The report's text without the trailing line break, for tests of its form:
// "fatal stop on thread `main` at src/x.cpp:12:5 (void f()): message".
std::string fatal_report(std::string_view thread_name, std::string_view message, const std::source_location& where);

}  // namespace shell
