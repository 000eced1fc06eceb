#pragma once
// Errors of the window shell's own operations (windows, trays, menus, the
// event loop, plugin set-up), as values.

#include "velquist/expected.hpp"

#include <string>
#include <string_view>

namespace shell {

using velquist::Expected;
using velquist::Ok;
using velquist::Unexpected;

enum class ErrorKind {
    event_loop,    // the event loop could not be created or is on the wrong thread
    plugin_setup,  // a plugin's set-up step failed; the message names the plugin
    window,        // a window operation failed, or no window has the label
    tray,          // a tray operation failed, or no tray has the id
    menu,          // a menu or menu item could not be made
    not_running,   // the application has ended; nothing runs any more
    backend,       // the backend could not carry out the operation
};

struct Error {
    ErrorKind kind = ErrorKind::backend;
    // What went wrong, in plain words; this is the text a rejected page call
    // carries when the error reaches the web client.
    std::string message;

    // The error's kind with its details, for fatal reports:
    // "plugin set-up failed: plugin `single-instance`: cannot ...".
    std::string diagnostic() const;
};

// The outcome of a shell operation.
template <class T>
using Result = velquist::Expected<T, Error>;

inline Unexpected<Error> make_error(ErrorKind kind, std::string message) {
    return Unexpected<Error>{Error{kind, std::move(message)}};
}

std::string_view describe(ErrorKind kind) noexcept;

}  // namespace shell
