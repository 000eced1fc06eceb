/*
 * Keeps a simulated desktop in memory for tests. Windows, trays, notifications, opened URLs and
 * channel messages live in maps guarded by state_mutex_, while the loop's posted tasks and idle
 * steps are guarded by loop_mutex_. Most shell-facing calls first record a line through record(),
 * which may hand back a configured failure, then change the state, and send window events to the
 * host only after the state lock is released. Injection methods carry a user's or page's action
 * onto the main thread through on_main. create_event_loop must come before run_event_loop, and
 * once the loop ends, later posts are dropped.
 */
#include "shell/headless.hpp"

#include "shell/ipc.hpp"
#include "shell/post_and_wait.hpp"

#include <cmath>
#include <iostream>

namespace shell::headless {
namespace {

// The verb used both in recorded lines and in failure keys: maximize on "main" gives "window main:
// maximize". "?" is returned only for a value outside the listed ones.
std::string_view command_name(WindowCommand command) {
    switch (command) {
        case WindowCommand::show: return "show";
        case WindowCommand::hide: return "hide";
        case WindowCommand::minimize: return "minimize";
        case WindowCommand::unminimize: return "unminimize";
        case WindowCommand::maximize: return "maximize";
        case WindowCommand::unmaximize: return "unmaximize";
        case WindowCommand::set_focus: return "set_focus";
        case WindowCommand::start_dragging: return "start_dragging";
    }
    return "?";
}

// Builds both the recorded line and the failure key, so fail("window main: show", …) matches
// window_command(show) on "main".
std::string window_op(std::string_view label, std::string_view verb) {
    return "window " + std::string(label) + ": " + std::string(verb);
}

std::string tray_op(std::string_view id, std::string_view verb) {
    return "tray " + std::string(id) + ": " + std::string(verb);
}

// Returned by window calls whose label has no window.
Unexpected<Error> no_window(std::string_view label) {
    return make_error(ErrorKind::window, "no window labelled `" + std::string(label) + "`");
}

// Rounds to the nearest pixel, with halves going away from zero, and turns anything not above zero
// into 0. So 640.4 gives 640, 640.5 gives 641, and -3 gives 0.
std::uint32_t to_pixels(double logical) { return logical <= 0 ? 0 : static_cast<std::uint32_t>(std::lround(logical)); }

// The bounds are half-open: a 1920x1080 monitor at (0, 0) contains (1919, 1079) but not (1920, 0).
// The sums are widened to 64 bits so that position plus width cannot overflow 32 bits.
bool contains(const Monitor& monitor, PhysicalPosition point) {
    return point.x >= monitor.position.x &&
           static_cast<std::int64_t>(point.x) < monitor.position.x + static_cast<std::int64_t>(monitor.size.width) &&
           point.y >= monitor.position.y &&
           static_cast<std::int64_t>(point.y) < monitor.position.y + static_cast<std::int64_t>(monitor.size.height);
}

}  // namespace

// The constructing thread counts as the main thread until create_event_loop rebinds it, so
// injections made before then run inline.
HeadlessBackend::HeadlessBackend()
    : main_thread_(std::this_thread::get_id()), monitors_{{"headless-1", {0, 0}, {1920, 1080}, 1.0}} {}

HeadlessBackend::~HeadlessBackend() = default;

// ---- loop ----

bool HeadlessBackend::on_main_thread() const { return std::this_thread::get_id() == main_thread_; }

// On the main thread the work runs inline, since posting and waiting there would block the very
// loop that must run it. From any other thread it is posted and the caller blocks until it has
// run.
template <class T>
std::optional<T> HeadlessBackend::on_main(std::function<T()> work) {
    if (on_main_thread()) {
        return work();
    }
    return post_and_wait<T>([this](std::function<void()> task) { post_to_main(std::move(task)); }, std::move(work));
}

// Shares the one FIFO queue with `when`, so an idle step never overtakes an earlier step that is
// still waiting for its condition.
void HeadlessBackend::when_idle(std::function<void()> step) {
    when([] { return true; }, std::move(step));
}

// Callable from any thread. The notify wakes a loop that is sleeping with nothing to do, so the
// new step is considered at once.
void HeadlessBackend::when(std::function<bool()> ready, std::function<void()> step) {
    std::lock_guard lock(loop_mutex_);
    idle_steps_.push_back({std::move(ready), std::move(step)});
    loop_cv_.notify_all();
}

void HeadlessBackend::set_idle_timeout(std::chrono::milliseconds timeout) {
    std::lock_guard lock(loop_mutex_);
    idle_timeout_ = timeout;
}

// Binds the host and makes the calling thread the main thread. run_event_loop has to be called on
// this same thread for on_main's inline path to hold.
Result<Ok> HeadlessBackend::create_event_loop(BackendHost& host) {
    std::lock_guard lock(loop_mutex_);
    host_ = &host;
    main_thread_ = std::this_thread::get_id();
    return Ok{};
}

void HeadlessBackend::run_event_loop() {
    using Clock = std::chrono::steady_clock;
    // While an idle step waits for its condition, look again this often.
    constexpr std::chrono::milliseconds poll{5};
    // Dereferences host_, so create_event_loop must have been called first.
    host_->loop_ready();
    auto last_activity = Clock::now();
    bool timed_out = false;
    while (true) {
        std::function<void()> work;
        {
            // Order of choice: quit first, then posted tasks, then the front idle step if its
            // condition holds, otherwise the timeout or a wait.
            std::unique_lock lock(loop_mutex_);
            if (quit_) {
                break;
            }
            if (!tasks_.empty()) {
                work = std::move(tasks_.front());
                tasks_.pop_front();
            } else if (!idle_steps_.empty() && idle_steps_.front().ready()) {
                work = std::move(idle_steps_.front().step);
                idle_steps_.pop_front();
            } else if (Clock::now() - last_activity >= idle_timeout_) {
                timed_out = true;
                break;
            } else {
                // With no idle steps it sleeps up to a full timeout; posts, new steps and quit
                // wake it early. With a step waiting, it wakes every 5 ms to check the condition
                // again. Any wakeup just loops back to the top.
                loop_cv_.wait_for(lock, idle_steps_.empty() ? idle_timeout_ : poll);
                continue;
            }
        }
        // Runs without the lock, so the work may post tasks, add steps or quit.
        work();
        last_activity = Clock::now();
    }
    // Leftover tasks and steps are moved out under the lock and destroyed when the function
    // returns. Whatever their captures do on destruction therefore happens without loop_mutex_
    // held.
    std::deque<std::function<void()>> abandoned;
    std::deque<IdleStep> unrun;
    std::chrono::milliseconds timeout{};
    {
        std::lock_guard lock(loop_mutex_);
        // From here on, post_to_main drops tasks instead of queueing them for a loop that will
        // never run them.
        finished_ = true;
        abandoned.swap(tasks_);
        unrun.swap(idle_steps_);
        timeout = idle_timeout_;
    }
    // A requested quit ends silently; only the timeout writes the line.
    if (timed_out) {
        std::cerr << "headless event loop: nothing happened for " << timeout.count()
                  << " ms and no exit was requested; ending the loop\n";
    }
}

// Only sets the flag. The loop finishes the work in progress, then exits at its next check,
// leaving queued tasks unrun.
void HeadlessBackend::quit_event_loop() {
    std::lock_guard lock(loop_mutex_);
    quit_ = true;
    loop_cv_.notify_all();
}

void HeadlessBackend::post_to_main(std::function<void()> task) {
    std::function<void()> refused;
    {
        std::lock_guard lock(loop_mutex_);
        if (finished_) {
            // The refused task is destroyed when `refused` goes out of scope, after the lock has
            // been released.
            refused = std::move(task);  // destroyed outside the lock
        } else {
            tasks_.push_back(std::move(task));
            loop_cv_.notify_all();
        }
    }
}

std::string HeadlessBackend::local_origin() const {
    return std::string(SHELL_SCHEME) + "://" + std::string(SHELL_LOCAL_HOST);
}

// ---- configuration and inspection ----

void HeadlessBackend::set_monitors(std::vector<Monitor> monitors) {
    std::lock_guard lock(state_mutex_);
    monitors_ = std::move(monitors);
}

// The key is matched exactly against what each operation passes to record(). A second fail for the
// same key replaces the message. The failure stays in force for every later match until
// clear_failures.
void HeadlessBackend::fail(std::string operation, std::string message) {
    std::lock_guard lock(state_mutex_);
    failures_[std::move(operation)] = std::move(message);
}

void HeadlessBackend::clear_failures() {
    std::lock_guard lock(state_mutex_);
    failures_.clear();
}

std::vector<std::string> HeadlessBackend::operations() const {
    std::lock_guard lock(state_mutex_);
    return operations_;
}

void HeadlessBackend::clear_operations() {
    std::lock_guard lock(state_mutex_);
    operations_.clear();
}

std::optional<WindowSnapshot> HeadlessBackend::window(std::string_view label) const {
    std::lock_guard lock(state_mutex_);
    auto found = windows_.find(label);
    return found == windows_.end() ? std::nullopt : std::optional(found->second.snapshot);
}

std::optional<WindowCreateParams> HeadlessBackend::window_params(std::string_view label) const {
    std::lock_guard lock(state_mutex_);
    auto found = windows_.find(label);
    return found == windows_.end() ? std::nullopt : std::optional(found->second.params);
}

std::optional<std::string> HeadlessBackend::page_url(std::string_view label) const {
    std::lock_guard lock(state_mutex_);
    auto found = windows_.find(label);
    return found == windows_.end() ? std::nullopt : std::optional(found->second.page_url);
}

std::optional<HeadlessTray> HeadlessBackend::tray(std::string_view id) const {
    std::lock_guard lock(state_mutex_);
    auto found = trays_.find(id);
    return found == trays_.end() ? std::nullopt : std::optional(found->second);
}

std::vector<Notification> HeadlessBackend::notifications() const {
    std::lock_guard lock(state_mutex_);
    return notifications_;
}

std::vector<std::string> HeadlessBackend::opened_urls() const {
    std::lock_guard lock(state_mutex_);
    return opened_urls_;
}

// Returns only the unbroken run of messages from index 0. With messages 0, 1 and 3 stored, the log
// holds 0 and 1. `ended` needs end_count to equal the first missing index, so an end at 4 stays
// false until message 2 arrives.
ChannelLog HeadlessBackend::channel(std::string_view webview_label, std::uint32_t channel_id) const {
    std::lock_guard lock(state_mutex_);
    ChannelLog log;
    auto found = channels_.find({std::string(webview_label), channel_id});
    if (found == channels_.end()) {
        return log;
    }
    const ChannelState& state = found->second;
    for (std::uint64_t index = 0;; ++index) {
        auto message = state.messages.find(index);
        if (message == state.messages.end()) {
            log.ended = state.end_count && *state.end_count == index;
            break;
        }
        log.messages.push_back(message->second);
    }
    return log;
}

std::vector<ChannelDelivery> HeadlessBackend::deliveries(std::string_view webview_label) const {
    std::lock_guard lock(state_mutex_);
    auto found = deliveries_.find(webview_label);
    return found == deliveries_.end() ? std::vector<ChannelDelivery>{} : found->second;
}

// The operation is recorded even when it fails, marked " (failed)". The recorded text and the key
// can differ: set_position records its coordinates but looks up the plain verb.
std::optional<std::string> HeadlessBackend::record(std::string operation, std::string_view failure_key) {
    std::lock_guard lock(state_mutex_);
    auto failure = failures_.find(failure_key);
    if (failure != failures_.end()) {
        operations_.push_back(std::move(operation) + " (failed)");
        return failure->second;
    }
    operations_.push_back(std::move(operation));
    return std::nullopt;
}

// Window events are dropped until a host is bound.
void HeadlessBackend::emit(std::string_view label, const WindowEvent& event) {
    if (host_) {
        host_->window_event(label, event);
    }
}

// ---- injection ----

bool HeadlessBackend::navigate(std::string_view label, std::string_view url) {
    std::string name(label);
    std::string target(url);
    return on_main<bool>([&] {
               bool allowed = host_->navigation_requested(name, target);
               if (allowed) {
                   std::lock_guard lock(state_mutex_);
                   if (auto found = windows_.find(name); found != windows_.end()) {
                       found->second.page_url = target;
                   }
               }
               return allowed;
           })
        .value_or(false);
}

// Refused when the loop has ended before the host could answer.
NewWindowResponse HeadlessBackend::request_new_window(std::string_view label, std::string_view url,
                                                      WindowFeatures features) {
    std::string name(label);
    std::string target(url);
    return on_main<NewWindowResponse>([&] { return host_->new_window_requested(name, target, features); })
        .value_or(NEW_WINDOW_DENY);
}

// Only asks the host; the window stays until the shell destroys it.
void HeadlessBackend::user_close(std::string_view label) {
    std::string name(label);
    on_main<bool>([&] {
        host_->window_close_requested(name);
        return true;
    });
}

// Takes the same path as set_position, but is neither recorded nor failable. An unknown label is
// ignored, and an event goes out only if the corner actually changed.
void HeadlessBackend::user_move(std::string_view label, PhysicalPosition position) {
    std::string name(label);
    on_main<bool>([&] {
        (void)move_and_resize(name, position, std::nullopt);
        return true;
    });
}

void HeadlessBackend::user_resize(std::string_view label, PhysicalSize size) {
    std::string name(label);
    on_main<bool>([&] {
        (void)move_and_resize(name, std::nullopt, size);
        return true;
    });
}

// An event is sent only on a real change. Other windows keep their focus flag, unlike
// window_command(set_focus).
void HeadlessBackend::user_focus(std::string_view label, bool focused) {
    std::string name(label);
    on_main<bool>([&] {
        bool changed = false;
        {
            std::lock_guard lock(state_mutex_);
            if (auto found = windows_.find(name); found != windows_.end()) {
                changed = found->second.snapshot.focused != focused;
                found->second.snapshot.focused = focused;
            }
        }
        if (changed) {
            emit(name, WindowEvent::focused(focused));
        }
        return true;
    });
}

// Only the minimized flag changes: no event is sent, and focus stays as it was.
void HeadlessBackend::user_minimize(std::string_view label) {
    std::string name(label);
    on_main<bool>([&] {
        std::lock_guard lock(state_mutex_);
        if (auto found = windows_.find(name); found != windows_.end()) {
            found->second.snapshot.minimized = true;
        }
        return true;
    });
}

// An event for an unknown tray is dropped and the host never hears of it. The decision is made
// under state_mutex_, but recording happens after the lock is released, because record() takes
// that mutex itself.
void HeadlessBackend::tray_event(TrayIconEvent event) {
    on_main<bool>([&] {
        bool opens_menu = false;
        {
            std::lock_guard lock(state_mutex_);
            auto found = trays_.find(event.tray_id);
            if (found == trays_.end()) {
                return false;
            }
            bool release = event.kind == TrayEventKind::click && event.state == MouseButtonState::up;
            opens_menu =
                release && (event.button == MouseButton::right ||
                            (event.button == MouseButton::left && found->second.params.show_menu_on_left_click));
        }
        if (opens_menu) {
            (void)record(tray_op(event.tray_id, "show menu"), "");
        }
        host_->tray_event(event);
        return true;
    });
}

// Two events, press then release; only the release can open the menu.
void HeadlessBackend::click_tray(std::string_view id, MouseButton button) {
    tray_event({TrayEventKind::click, std::string(id), button, MouseButtonState::down, {}});
    tray_event({TrayEventKind::click, std::string(id), button, MouseButtonState::up, {}});
}

void HeadlessBackend::activate_menu_item(std::string_view tray_id, std::string_view item_id) {
    std::string tray(tray_id);
    std::string item(item_id);
    on_main<bool>([&] {
        host_->menu_event(tray, item);
        return true;
    });
}

// For an unknown webview the reply is never called, so an invoke probe stays unanswered. The lock
// is released before the host is called, so the host may query the backend in turn.
void HeadlessBackend::invoke_on_main(std::string_view webview_label, std::string command, InvokePayload payload,
                                     const InvokeOptions& options, IpcReply reply) {
    IpcRequest request;
    {
        std::lock_guard lock(state_mutex_);
        auto found = windows_.find(webview_label);
        if (found == windows_.end()) {
            return;  // no page, no call
        }
        request.webview_label = std::string(webview_label);
        request.window_label = options.window_label.value_or(std::string(webview_label));
        request.origin_url = options.origin_url.value_or(found->second.page_url);
        request.invoke_key = options.invoke_key.value_or(found->second.params.invoke_key);
    }
    request.command = std::move(command);
    request.payload = std::move(payload);
    request.admitted = options.admitted;
    host_->ipc_call(std::move(request), std::move(reply));
}

// The probe is shared with the reply, so an answer the host gives later, after invoke has
// returned, still lands in it. Repeated answers are kept, so count() can show them.
std::shared_ptr<CallProbe> HeadlessBackend::invoke(std::string_view webview_label, std::string command,
                                                   InvokePayload payload, InvokeOptions options) {
    auto probe = std::make_shared<CallProbe>();
    std::string label(webview_label);
    on_main<bool>([&] {
        invoke_on_main(label, std::move(command), std::move(payload), options,
                       [probe](IpcAnswer answer) { probe->add(std::move(answer)); });
        return true;
    });
    return probe;
}

// The request is handed to the host on the main thread; the response may come later, into the
// probe.
std::shared_ptr<ResponseProbe> HeadlessBackend::fetch_local(std::string url) {
    auto probe = std::make_shared<ResponseProbe>();
    on_main<bool>([&] {
        host_->serve_local(LocalRequest{std::move(url)},
                           [probe](LocalResponse response) { probe->add(std::move(response)); });
        return true;
    });
    return probe;
}

// ---- windows ----

Result<Ok> HeadlessBackend::create_window(const WindowCreateParams& params) {
    const std::string& label = params.config.label;
    {
        std::lock_guard lock(state_mutex_);
        // A duplicate label is refused before recording, so it leaves no line in operations().
        if (windows_.contains(label)) {
            return make_error(ErrorKind::window, "a window labelled `" + label + "` exists already");
        }
    }
    // A configured failure is recorded with " (failed)" and no window is made.
    if (auto failure = record(window_op(label, "create"), window_op(label, "create"))) {
        return make_error(ErrorKind::backend, *failure);
    }
    {
        std::lock_guard lock(state_mutex_);
        const WindowConfig& config = params.config;
        // With no monitors, a default Monitor stands in for centering and maximizing.
        Monitor primary = monitors_.empty() ? Monitor{} : monitors_.front();
        WindowState state;
        state.params = params;
        state.page_url = "about:blank";
        WindowSnapshot& snapshot = state.snapshot;
        snapshot.visible = config.visible;
        // A window gets focus only when it is both visible and asked to take focus.
        snapshot.focused = config.visible && config.focus;
        snapshot.fullscreen = config.fullscreen;
        snapshot.decorated = config.decorations;
        snapshot.inner_size = {to_pixels(config.width), to_pixels(config.height)};
        // Explicit x and y win over centering. Centering uses the client size alone: a 640x480
        // window on a 1920x1080 monitor at (0, 0) goes to (640, 300).
        if (config.x && config.y) {
            snapshot.outer_position = {static_cast<std::int32_t>(std::lround(*config.x)),
                                       static_cast<std::int32_t>(std::lround(*config.y))};
        } else if (config.center) {
            snapshot.outer_position = {primary.position.x + (static_cast<std::int32_t>(primary.size.width) -
                                                             static_cast<std::int32_t>(snapshot.inner_size.width)) /
                                                                2,
                                       primary.position.y + (static_cast<std::int32_t>(primary.size.height) -
                                                             static_cast<std::int32_t>(snapshot.inner_size.height)) /
                                                                2};
        } else {
            snapshot.outer_position = primary.position;
        }
        // The normal geometry is captured before a configured maximize, so unmaximize returns to
        // the configured place.
        state.normal_position = snapshot.outer_position;
        state.normal_size = snapshot.inner_size;
        if (config.maximized) {
            snapshot.maximized = true;
            snapshot.outer_position = primary.position;
            snapshot.inner_size = primary.size;
        }
        // A new focused window takes focus from every other one without sending focus events.
        if (snapshot.focused) {
            for (auto& [other, other_state] : windows_) {
                other_state.snapshot.focused = false;
            }
        }
        windows_.emplace(label, std::move(state));
    }
    // The engine asks about the first page like about any other navigation.
    bool allowed = host_ ? host_->navigation_requested(label, params.start_url) : true;
    // The host is asked outside the lock. If it refuses, the page URL stays "about:blank".
    if (allowed) {
        std::lock_guard lock(state_mutex_);
        if (auto found = windows_.find(label); found != windows_.end()) {
            found->second.page_url = params.start_url;
        }
    }
    return Ok{};
}

// Recorded even when no window has that label. Removing the window sends no events.
void HeadlessBackend::destroy_window(std::string_view label) {
    (void)record(window_op(label, "destroy"), "");
    std::lock_guard lock(state_mutex_);
    if (auto found = windows_.find(label); found != windows_.end()) {
        windows_.erase(found);
    }
}

// A field counts as changed only when it differs, so moving to the current corner sends no event.
// Unknown labels give no_window.
Result<Ok> HeadlessBackend::move_and_resize(std::string_view label, std::optional<PhysicalPosition> position,
                                            std::optional<PhysicalSize> size) {
    bool moved = false;
    bool resized = false;
    {
        std::lock_guard lock(state_mutex_);
        auto found = windows_.find(label);
        if (found == windows_.end()) {
            return no_window(label);
        }
        WindowSnapshot& snapshot = found->second.snapshot;
        if (position && *position != snapshot.outer_position) {
            snapshot.outer_position = *position;
            moved = true;
        }
        if (size && *size != snapshot.inner_size) {
            snapshot.inner_size = *size;
            resized = true;
        }
        // While the window is maximized, the normal geometry is left alone. Both maximizing and
        // moves made during maximize leave it unchanged, so unmaximize still returns to the size
        // and corner from before.
        if (!snapshot.maximized) {
            found->second.normal_position = snapshot.outer_position;
            found->second.normal_size = snapshot.inner_size;
        }
    }
    // Like a desktop whose window system reports geometry changes at once.
    if (moved) {
        emit(label, WindowEvent::moved(*position));
    }
    if (resized) {
        emit(label, WindowEvent::resized(*size));
    }
    return Ok{};
}

// An unknown label fails before recording, so it leaves no line; a configured failure is recorded
// and leaves the state unchanged.
Result<Ok> HeadlessBackend::window_command(std::string_view label, WindowCommand command) {
    {
        std::lock_guard lock(state_mutex_);
        if (!windows_.contains(label)) {
            return no_window(label);
        }
    }
    std::string operation = window_op(label, command_name(command));
    if (auto failure = record(operation, operation)) {
        return make_error(ErrorKind::backend, *failure);
    }
    std::optional<PhysicalPosition> new_position;
    std::optional<PhysicalSize> new_size;
    std::vector<std::pair<std::string, bool>> focus_changes;
    {
        std::lock_guard lock(state_mutex_);
        WindowState& state = windows_.find(label)->second;
        WindowSnapshot& snapshot = state.snapshot;
        switch (command) {
            case WindowCommand::show: snapshot.visible = true; break;
            case WindowCommand::hide:
                snapshot.visible = false;
                if (snapshot.focused) {
                    snapshot.focused = false;
                    focus_changes.emplace_back(std::string(label), false);
                }
                break;
            case WindowCommand::minimize:
                snapshot.minimized = true;
                if (snapshot.focused) {
                    snapshot.focused = false;
                    focus_changes.emplace_back(std::string(label), false);
                }
                break;
            case WindowCommand::unminimize: snapshot.minimized = false; break;
            case WindowCommand::maximize:
                // Maximizing picks the monitor containing the frame's corner, or the first monitor
                // if none does. With monitors at (0, 0) and (1920, 0), both 1920x1080, a window at
                // (2000, 100) fills the second one. Maximizing an already maximized window changes
                // nothing.
                if (!snapshot.maximized) {
                    snapshot.maximized = true;
                    Monitor target = monitors_.empty() ? Monitor{} : monitors_.front();
                    for (const Monitor& monitor : monitors_) {
                        if (contains(monitor, snapshot.outer_position)) {
                            target = monitor;
                            break;
                        }
                    }
                    new_position = target.position;
                    new_size = target.size;
                }
                break;
            // Returns to the geometry saved in normal_position and normal_size.
            case WindowCommand::unmaximize:
                if (snapshot.maximized) {
                    snapshot.maximized = false;
                    new_position = state.normal_position;
                    new_size = state.normal_size;
                }
                break;
            // Every other focused window loses focus with an event, then this window gains focus
            // if it did not already have it. Those events are sent after any moves.
            case WindowCommand::set_focus:
                for (auto& [other, other_state] : windows_) {
                    if (other != label && other_state.snapshot.focused) {
                        other_state.snapshot.focused = false;
                        focus_changes.emplace_back(other, false);
                    }
                }
                if (!snapshot.focused) {
                    snapshot.focused = true;
                    focus_changes.emplace_back(std::string(label), true);
                }
                break;
            // Dragging is only recorded.
            case WindowCommand::start_dragging: break;
        }
    }
    // move_and_resize takes state_mutex_ itself, so it runs after this block's lock is released.
    if (new_position || new_size) {
        (void)move_and_resize(label, new_position, new_size);
    }
    for (const auto& [name, focused] : focus_changes) {
        emit(name, WindowEvent::focused(focused));
    }
    return Ok{};
}

// The line is recorded with the new value before the label is checked, so an unknown label still
// leaves a line. Only the flag changes: geometry stays as it was and no event is sent.
Result<Ok> HeadlessBackend::set_fullscreen(std::string_view label, bool fullscreen) {
    std::string operation = window_op(label, "set_fullscreen");
    if (auto failure = record(operation + (fullscreen ? " true" : " false"), operation)) {
        return make_error(ErrorKind::backend, *failure);
    }
    std::lock_guard lock(state_mutex_);
    auto found = windows_.find(label);
    if (found == windows_.end()) {
        return no_window(label);
    }
    found->second.snapshot.fullscreen = fullscreen;
    return Ok{};
}

// Only the flag changes; the recorded line carries the new value.
Result<Ok> HeadlessBackend::set_decorations(std::string_view label, bool decorations) {
    std::string operation = window_op(label, "set_decorations");
    if (auto failure = record(operation + (decorations ? " true" : " false"), operation)) {
        return make_error(ErrorKind::backend, *failure);
    }
    std::lock_guard lock(state_mutex_);
    auto found = windows_.find(label);
    if (found == windows_.end()) {
        return no_window(label);
    }
    found->second.snapshot.decorated = decorations;
    return Ok{};
}

// Records, for example, "window main: set_position 100,80" under the key "window main:
// set_position".
Result<Ok> HeadlessBackend::set_position(std::string_view label, PhysicalPosition position) {
    std::string operation = window_op(label, "set_position");
    if (auto failure =
            record(operation + " " + std::to_string(position.x) + "," + std::to_string(position.y), operation)) {
        return make_error(ErrorKind::backend, *failure);
    }
    return move_and_resize(label, position, std::nullopt);
}

// Records, for example, "window main: set_size 500x400"; the geometry and events come from
// move_and_resize.
Result<Ok> HeadlessBackend::set_size(std::string_view label, PhysicalSize size) {
    std::string operation = window_op(label, "set_size");
    if (auto failure =
            record(operation + " " + std::to_string(size.width) + "x" + std::to_string(size.height), operation)) {
        return make_error(ErrorKind::backend, *failure);
    }
    return move_and_resize(label, std::nullopt, size);
}

// The failure is checked before the label, so a failed query answers with that failure even for an
// unknown window.
Result<WindowSnapshot> HeadlessBackend::window_snapshot(std::string_view label) {
    std::lock_guard lock(state_mutex_);
    // Queries are not recorded; they can be made to fail all the same.
    if (auto failure = failures_.find(window_op(label, "query")); failure != failures_.end()) {
        return make_error(ErrorKind::backend, failure->second);
    }
    auto found = windows_.find(label);
    if (found == windows_.end()) {
        return no_window(label);
    }
    return found->second.snapshot;
}

// Every window shares the same monitor list; the label only has to exist.
Result<std::vector<Monitor>> HeadlessBackend::available_monitors(std::string_view label) {
    std::lock_guard lock(state_mutex_);
    if (auto failure = failures_.find(window_op(label, "available_monitors")); failure != failures_.end()) {
        return make_error(ErrorKind::backend, failure->second);
    }
    if (!windows_.contains(label)) {
        return no_window(label);
    }
    return monitors_;
}

// ---- trays ----

Result<Ok> HeadlessBackend::create_tray(const TrayCreateParams& params) {
    // The line is recorded before the duplicate check, so a second create with the same id leaves
    // a plain create line and then returns the tray error.
    std::string operation = tray_op(params.id, "create");
    if (auto failure = record(operation, operation)) {
        return make_error(ErrorKind::backend, *failure);
    }
    std::lock_guard lock(state_mutex_);
    if (!trays_.emplace(params.id, HeadlessTray{params}).second) {
        return make_error(ErrorKind::tray, "a tray icon with the id `" + params.id + "` exists already");
    }
    return Ok{};
}

// Passing nullopt removes the menu; the tray keeps its other params.
Result<Ok> HeadlessBackend::set_tray_menu(std::string_view id, const std::optional<Menu>& menu) {
    std::string operation = tray_op(id, "set_menu");
    if (auto failure = record(operation, operation)) {
        return make_error(ErrorKind::backend, *failure);
    }
    std::lock_guard lock(state_mutex_);
    auto found = trays_.find(id);
    if (found == trays_.end()) {
        return make_error(ErrorKind::tray, "no tray icon with the id `" + std::string(id) + "`");
    }
    found->second.params.menu = menu;
    return Ok{};
}

// Recorded even when no tray has that id.
void HeadlessBackend::remove_tray(std::string_view id) {
    (void)record(tray_op(id, "remove"), "");
    std::lock_guard lock(state_mutex_);
    if (auto found = trays_.find(id); found != trays_.end()) {
        trays_.erase(found);
    }
}

// ---- services ----

Result<Ok> HeadlessBackend::show_notification(const Notification& notification) {
    if (auto failure = record("notification: show", "notification: show")) {
        return make_error(ErrorKind::backend, *failure);
    }
    std::lock_guard lock(state_mutex_);
    notifications_.push_back(notification);
    return Ok{};
}

Result<Ok> HeadlessBackend::open_url(std::string_view url) {
    // The failure key leaves out the URL, so fail("open_url", …) makes every URL fail, while the
    // recorded line still names it.
    if (auto failure = record("open_url: " + std::string(url), "open_url")) {
        return make_error(ErrorKind::backend, *failure);
    }
    std::lock_guard lock(state_mutex_);
    opened_urls_.emplace_back(url);
    return Ok{};
}

// Every delivery is kept in order for deliveries(). A message is stored at its index, and a later
// one at the same index replaces it. An end stores the count that channel() compares with the
// first gap.
Result<Ok> HeadlessBackend::deliver_channel(std::string_view webview_label, const ChannelDelivery& delivery) {
    std::string label(webview_label);
    {
        std::lock_guard lock(state_mutex_);
        if (!windows_.contains(label)) {
            return make_error(ErrorKind::window, "no webview labelled `" + label + "`");
        }
        deliveries_[label].push_back(delivery);
        ChannelState& state = channels_[{label, delivery.channel_id}];
        switch (delivery.kind) {
            case ChannelDelivery::Kind::message: state.messages[delivery.index] = delivery.data; return Ok{};
            case ChannelDelivery::Kind::end: state.end_count = delivery.index; return Ok{};
            case ChannelDelivery::Kind::pull: break;
        }
    }
    // The page collects a pulled message with the channel-pull command, a
    // moment later, as the bridge would.
    post_to_main([this, label, delivery] {
        // The pull's data goes back as the fetch id. The task is posted, so it runs on a later
        // loop turn; if the loop has finished, the task is dropped and the message never lands.
        invoke_on_main(label, std::string(CHANNEL_FETCH_COMMAND), Json{{"id", delivery.data}}, {},
                       [this, label, delivery](IpcAnswer answer) {
                           // A rejected fetch leaves a gap at this index, and channel() stops
                           // before it.
                           if (!answer.resolved) {
                               return;
                           }
                           std::lock_guard lock(state_mutex_);
                           // The fetched JSON fills the pulled index, completing the run that
                           // channel() reads.
                           channels_[{label, delivery.channel_id}].messages[delivery.index] = std::move(answer.json);
                       });
    });
    return Ok{};
}

}  // namespace shell::headless
