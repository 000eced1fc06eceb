#pragma once
// The application context: built once per run, on the configuration
// thread, from compiled-in values and the embedded web-client files, then
// owned unchanged by the shell.

#include <shell/context.hpp>

#include <velquist/files/embedded_file_table.hpp>

#include <memory>
#include <string>
#include <vector>

namespace velquist::app {

// The shell's file provider over the embedded table: every request under
// the local origin is answered from it (the client's routes fall back to
// its page).
std::unique_ptr<shell::FileProvider> make_file_provider(const files::EmbeddedFileTable& table);

// Configuration, package information, default window icon, file provider,
// permission set and `page_scripts` (the backend's global script API and
// plugin modules, in the order pages get them). A version text that does
// not parse is a fatal stop.
shell::AppContext build_context(const files::EmbeddedFileTable& table, std::vector<std::string> page_scripts);

}  // namespace velquist::app
