#include "shell/window_state/state_keeper.hpp"

#include <array>

namespace shell::window_state {

namespace {

// Each corner's coordinates wrap around in 32 bits, like the sums the
// window system itself would make.
std::int32_t wrapping_add(std::int32_t base, std::uint32_t length) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(base) + length);
}

bool holds(const MonitorArea& monitor, std::int32_t x, std::int32_t y) {
    const std::int64_t right = std::int64_t{monitor.left} + monitor.width;
    const std::int64_t bottom = std::int64_t{monitor.top} + monitor.height;
    return x >= monitor.left && x < right && y >= monitor.top && y < bottom;
}

// True when any monitor holds any corner of the saved rectangle.
bool on_some_monitor(const SavedWindowRecord& record, const std::vector<MonitorArea>& monitors) {
    const std::int32_t right = wrapping_add(record.x, record.width);
    const std::int32_t bottom = wrapping_add(record.y, record.height);
    const std::array<WindowPosition, 4> corners = {WindowPosition{record.x, record.y}, WindowPosition{right, record.y},
                                                   WindowPosition{record.x, bottom}, WindowPosition{right, bottom}};
    for (const MonitorArea& monitor : monitors) {
        for (const WindowPosition& corner : corners) {
            if (holds(monitor, corner.x, corner.y)) return true;
        }
    }
    return false;
}

// Puts a remembered state on the window, stopping at the first failure.
Outcome<Ok> apply(const SavedWindowRecord& record, WindowOperations& window, std::uint32_t flags) {
    if (flags & STATE_DECORATIONS) {
        VELQUIST_TRY_VOID(window.set_decorations(record.decorated));
    }
    if (flags & STATE_POSITION) {
        VELQUIST_TRY(const std::vector<MonitorArea> monitors, window.available_monitors());
        // Off every monitor (one was removed, the layout changed): the
        // system places the window.
        if (on_some_monitor(record, monitors)) {
            // A maximized window goes first where it stood before it was
            // maximized, so that un-maximizing brings it back there.
            const WindowPosition target =
                record.maximized ? WindowPosition{record.prev_x, record.prev_y} : WindowPosition{record.x, record.y};
            VELQUIST_TRY_VOID(window.set_position(target));
        }
    }
    if (flags & STATE_SIZE) {
        VELQUIST_TRY_VOID(window.set_size({record.width, record.height}));
    }
    if ((flags & STATE_MAXIMIZED) && record.maximized) {
        VELQUIST_TRY_VOID(window.maximize());
    }
    if (flags & STATE_FULLSCREEN) {
        VELQUIST_TRY_VOID(window.set_fullscreen(record.fullscreen));
    }
    if ((flags & STATE_VISIBLE) && record.visible) {
        VELQUIST_TRY_VOID(window.show());
        VELQUIST_TRY_VOID(window.set_focus());
    }
    return Ok{};
}

// The window as it is now, for the aspects that `flags` names.
Outcome<SavedWindowRecord> record_as_is(WindowOperations& window, std::uint32_t flags) {
    SavedWindowRecord record;
    if (flags & STATE_SIZE) {
        VELQUIST_TRY(const WindowSize size, window.inner_size());
        record.width = size.width;
        record.height = size.height;
    }
    if (flags & STATE_POSITION) {
        VELQUIST_TRY(const WindowPosition position, window.outer_position());
        record.x = position.x;
        record.y = position.y;
    }
    auto read_flag = [&](std::uint32_t flag, Outcome<bool> (WindowOperations::*query)(), bool& field) -> Outcome<Ok> {
        if (!(flags & flag)) return Ok{};
        VELQUIST_TRY(field, (window.*query)());
        return Ok{};
    };
    VELQUIST_TRY_VOID(read_flag(STATE_MAXIMIZED, &WindowOperations::is_maximized, record.maximized));
    VELQUIST_TRY_VOID(read_flag(STATE_VISIBLE, &WindowOperations::is_visible, record.visible));
    VELQUIST_TRY_VOID(read_flag(STATE_DECORATIONS, &WindowOperations::is_decorated, record.decorated));
    VELQUIST_TRY_VOID(read_flag(STATE_FULLSCREEN, &WindowOperations::is_fullscreen, record.fullscreen));
    return record;
}

// A query that fails while an event is tracked counts as false.
bool answers_true(const Outcome<bool>& answer) { return answer && *answer; }

// Marks a restore as running for as long as it holds the restoring lock.
class RestoringGuard {
public:
    RestoringGuard(std::mutex& mutex, std::atomic<bool>& flag) : lock_(mutex), flag_(flag) { flag_ = true; }
    ~RestoringGuard() { flag_ = false; }
    RestoringGuard(const RestoringGuard&) = delete;
    RestoringGuard& operator=(const RestoringGuard&) = delete;

private:
    std::lock_guard<std::mutex> lock_;
    std::atomic<bool>& flag_;
};

}  // namespace

Outcome<Ok> capture_window_state(WindowOperations& window, SavedWindowRecord& record, std::uint32_t flags) {
    bool maximized_now = false;
    if (flags & (STATE_SIZE | STATE_POSITION | STATE_MAXIMIZED)) {
        VELQUIST_TRY(maximized_now, window.is_maximized());
    }
    bool minimized_now = false;
    if (flags & (STATE_SIZE | STATE_POSITION)) {
        VELQUIST_TRY(minimized_now, window.is_minimized());
    }
    if (flags & STATE_MAXIMIZED) record.maximized = maximized_now;
    if (flags & STATE_FULLSCREEN) {
        VELQUIST_TRY(record.fullscreen, window.is_fullscreen());
    }
    if (flags & STATE_DECORATIONS) {
        VELQUIST_TRY(record.decorated, window.is_decorated());
    }
    if (flags & STATE_VISIBLE) {
        VELQUIST_TRY(record.visible, window.is_visible());
    }
    const bool normal = !maximized_now && !minimized_now;
    if ((flags & STATE_SIZE) && normal) {
        VELQUIST_TRY(const WindowSize size, window.inner_size());
        if (size.width != 0 && size.height != 0) {
            record.width = size.width;
            record.height = size.height;
        }
    }
    if ((flags & STATE_POSITION) && normal) {
        VELQUIST_TRY(const WindowPosition position, window.outer_position());
        record.x = position.x;
        record.y = position.y;
    }
    return Ok{};
}

StateKeeper::StateKeeper(std::uint32_t flags, StateMap states) : flags_(flags), cache_(std::move(states)) {}

void StateKeeper::restore_state(std::string_view label, WindowOperations& window, std::uint32_t flags) {
    {
        RestoringGuard restoring(restoring_mutex_, restoring_);
        std::lock_guard cache(cache_mutex_);
        auto found = cache_.find(label);
        if (found != cache_.end() && !is_default(found->second)) {
            // The cached record stays as it was; a failure skips the rest.
            (void)apply(found->second, window, flags);
        } else if (auto now = record_as_is(window, flags)) {
            cache_.insert_or_assign(std::string(label), *now);
            if (flags & STATE_VISIBLE) {
                if (window.show()) (void)window.set_focus();
            }
        }
    }
    std::lock_guard cache(cache_mutex_);
    cache_.try_emplace(std::string(label));
}

void StateKeeper::window_moved(std::string_view label, WindowOperations& window, WindowPosition position) {
    if (!(flags_ & STATE_POSITION) || restoring_) return;
    // Minimizing moves some windows off screen; that is not a place to keep.
    if (answers_true(window.is_minimized())) return;
    std::lock_guard cache(cache_mutex_);
    auto found = cache_.find(label);
    if (found == cache_.end()) return;
    SavedWindowRecord& record = found->second;
    // A report of the place the entry holds already is no move: the window
    // system reporting a restore's own moves after it ended, or a
    // maximized window coming back from the minimized state, would
    // otherwise overwrite the place it had before it was maximized.
    if (record.x == position.x && record.y == position.y) return;
    record.prev_x = record.x;
    record.prev_y = record.y;
    record.x = position.x;
    record.y = position.y;
}

void StateKeeper::window_resized(std::string_view label, WindowOperations& window, WindowSize size) {
    if (!(flags_ & STATE_SIZE) || restoring_) return;
    if (answers_true(window.is_maximized()) || answers_true(window.is_minimized())) return;
    std::lock_guard cache(cache_mutex_);
    auto found = cache_.find(label);
    if (found == cache_.end()) return;
    found->second.width = size.width;
    found->second.height = size.height;
}

void StateKeeper::close_requested(std::string_view label, WindowOperations& window) {
    std::lock_guard cache(cache_mutex_);
    auto found = cache_.find(label);
    if (found == cache_.end()) return;
    (void)capture_window_state(window, found->second, flags_);
}

Outcome<StateMap> StateKeeper::capture_open_windows(const WindowLookup& find_window, std::uint32_t flags) {
    std::lock_guard cache(cache_mutex_);
    for (auto& [label, record] : cache_) {
        if (WindowOperations* window = find_window(label)) {
            VELQUIST_TRY_VOID(capture_window_state(*window, record, flags));
        }
    }
    return cache_;
}

StateMap StateKeeper::states() const {
    std::lock_guard cache(cache_mutex_);
    return cache_;
}

}  // namespace shell::window_state
