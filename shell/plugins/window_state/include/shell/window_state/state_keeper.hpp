#pragma once
// The remembered state of the program's windows during a run: the cache
// read from the file at set-up, applied to each window as it is created,
// kept up to date by the window's moves, resizes and close requests, and
// captured from the live windows when the file is written.
//
// Everything runs on the main thread, but the cache is locked all the same
// for each step that reads or changes it. While a restore runs, the moves
// and resizes that its own window operations cause are ignored.

#include "shell/window_state/record.hpp"
#include "shell/window_state/window_operations.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string_view>

namespace shell::window_state {

// Reads the window's current state into `record`, for the aspects that
// `flags` names. A maximized or minimized window keeps its last normal size
// and position in the record. The first failing query ends the capture with
// its error; the fields set before it stay set.
Outcome<Ok> capture_window_state(WindowOperations& window, SavedWindowRecord& record, std::uint32_t flags);

// The live window with this label, or null when there is none.
using WindowLookup = std::function<WindowOperations*(std::string_view label)>;

class StateKeeper {
public:
    // `flags`: the aspects that moves and resizes keep up to date.
    StateKeeper(std::uint32_t flags, StateMap states);
    StateKeeper(const StateKeeper&) = delete;
    StateKeeper& operator=(const StateKeeper&) = delete;

    // A window was created: applies its remembered state, or records its
    // state as it is when nothing was remembered. A failing window
    // operation ends the restore early. Either way the window has an entry
    // afterwards.
    void restore_state(std::string_view label, WindowOperations& window, std::uint32_t flags);

    // The window's own events, by the tracking rules.
    void window_moved(std::string_view label, WindowOperations& window, WindowPosition position);
    void window_resized(std::string_view label, WindowOperations& window, WindowSize size);
    void close_requested(std::string_view label, WindowOperations& window);

    // Captures every remembered window that is still open into its entry and
    // gives the whole map to write; entries without a window stay as they
    // are. The first failure ends it (entries captured before stay changed).
    Outcome<StateMap> capture_open_windows(const WindowLookup& find_window, std::uint32_t flags);

    StateMap states() const;

private:
    const std::uint32_t flags_;
    mutable std::mutex cache_mutex_;
    StateMap cache_;
    // Held by a restore from start to end; the event rules only look.
    std::mutex restoring_mutex_;
    std::atomic<bool> restoring_{false};
};

}  // namespace shell::window_state
