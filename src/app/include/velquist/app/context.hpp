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

// The page scripts every page gets after the shell's own bridge, in this
// order: the script APIs of the start-at-sign-in, notification, opener and
// window-state plugins. The bridge (the global script API with its "core"
// and "window" modules) is the backend's, and every backend puts it in
// front of them itself.
std::vector<std::string> global_page_scripts();

// Configuration, package information, default window icon, file provider,
// permission set and the page scripts above. A version text that does not
// parse is a fatal stop.
shell::AppContext build_context(const files::EmbeddedFileTable& table);

}  // namespace velquist::app
