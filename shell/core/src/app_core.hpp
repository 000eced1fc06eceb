#pragma once
// The application's shared state behind every handle: registries of
// windows and trays, the main-thread queue, the run's life cycle, the IPC
// gate and the async runtime. Handles hold it weakly; the Application owns it.

#include "shell/application.hpp"
#include "shell/backend.hpp"
#include "shell/ipc.hpp"
#include "shell/plugin.hpp"
#include "shell/post_and_wait.hpp"
#include "shell/runtime.hpp"

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace shell::detail {

// One call's answer, shared by its Resolver and the gate while the gate
// dispatches it. The first answer wins; if none ever comes, the last owner
// rejects the call with DROPPED_CALL_TEXT.
struct AnswerState {
    AnswerState(std::weak_ptr<AppCore> core, IpcReply reply) : core(std::move(core)), reply(std::move(reply)) {}
    AnswerState(const AnswerState&) = delete;
    AnswerState& operator=(const AnswerState&) = delete;
    ~AnswerState();

    // False when the call was answered already.
    bool answer(IpcAnswer answer);
    bool answered() const;

    std::weak_ptr<AppCore> core;
    mutable std::mutex mutex;
    bool done = false;
    IpcReply reply;
};

class AppCore final : public BackendHost, public std::enable_shared_from_this<AppCore> {
public:
    struct Parts {
        std::shared_ptr<Backend> backend;
        AppContext context;
        std::vector<std::shared_ptr<Plugin>> plugins;  // built-in first, then registration order
        CommandHandler handler;
        SetupHook setup_hook;
        std::vector<WindowEventListener> listeners;
        std::vector<std::string> args;
    };

    explicit AppCore(Parts parts);
    ~AppCore() override;

    // On the main thread: creates the backend's event loop, refuses two
    // plugins of one name, and sets up each plugin in order; the first
    // failure ends the build. A value in the outcome: a plugin asked to end
    // the process with it (a second copy handing over).
    Result<std::optional<int>> build();
    int run();
    // Releases what the run holds (windows, trays, plugins, runtime); once.
    void release_all();

    App handle();
    bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }

    // Queues work for the main thread; false (and the work destroyed) once
    // the run has ended.
    bool post(std::function<void()> work);

    // `work` on the main thread; the caller waits. Direct on the main thread.
    template <class T>
    Result<T> run_on_main(std::function<Result<T>()> work);

    // Windows.
    Result<Window> build_window(const WindowConfig& config, WindowHooks hooks);
    std::optional<Window> get_window(std::string_view label);
    std::vector<Window> windows();
    Result<Ok> with_window(std::string_view label, std::function<Result<Ok>(Backend&, const std::string&)> op);
    Result<WindowSnapshot> window_snapshot(std::string_view label);
    Result<std::vector<Monitor>> available_monitors(std::string_view label);
    Result<Ok> close_window(std::string_view label);

    // Trays.
    Result<Tray> build_tray(TrayOptions options);
    std::optional<Tray> tray_by_id(std::string_view id);
    std::vector<Tray> trays();
    Result<Ok> set_tray_menu(std::string_view id, std::optional<Menu> menu);

    void request_exit(int code);
    Result<Ok> open_url(std::string_view url);
    Result<Ok> show_notification(Notification notification);
    std::shared_ptr<Plugin> plugin(std::string_view name) const;

    // The async runtime, created at first use; null once stopped.
    Runtime* runtime();

    // Channels (main thread): one message or the end of the stream to a
    // webview's page; and the data of a pulled message, taken once.
    Result<Ok> send_channel_message(const std::string& webview_label, std::uint32_t channel_id, std::uint64_t index,
                                    std::string json_text);
    Result<Ok> end_channel(const std::string& webview_label, std::uint32_t channel_id, std::uint64_t count);
    std::optional<std::string> take_pulled_message(const std::string& webview_label, std::string_view pull_id);

    const std::shared_ptr<const AppContext>& context() const { return context_; }
    const std::vector<std::string>& args() const { return args_; }
    const std::string& local_origin() const { return local_origin_; }
    const std::string& invoke_key() const { return invoke_key_; }

    // BackendHost.
    void loop_ready() override;
    void ipc_call(IpcRequest request, IpcReply reply) override;
    void window_close_requested(std::string_view label) override;
    void window_event(std::string_view label, const WindowEvent& event) override;
    bool navigation_requested(std::string_view label, std::string_view url) override;
    NewWindowResponse new_window_requested(std::string_view label, std::string_view url,
                                           WindowFeatures features) override;
    void tray_event(const TrayIconEvent& event) override;
    void menu_event(std::string_view tray_id, std::string_view item_id) override;
    void serve_local(LocalRequest request, std::function<void(LocalResponse)> reply) override;

private:
    struct WindowEntry {
        std::string label;
        WindowHooks hooks;
    };
    struct TrayEntry {
        std::string id;
        MenuEventHook on_menu_event;
        TrayIconEventHook on_tray_icon_event;
    };

    Window make_window(std::string label) { return Window(weak_from_this(), std::move(label)); }
    bool has_window(std::string_view label);
    const WindowEntry* find_window_locked(std::string_view label) const;
    void dispatch_window_event(const std::string& label, const WindowEvent& event);
    void destroy_window(const std::string& label);
    void raise_run_event(const RunEvent& event);
    void begin_exit(int code);
    void drain();
    void close_queue();
    bool is_local_origin(std::string_view origin_url) const;
    void dispatch_call(CommandCall call, std::shared_ptr<AnswerState> answer);

    std::shared_ptr<Backend> backend_;
    std::shared_ptr<const AppContext> context_;
    std::vector<std::shared_ptr<Plugin>> plugins_;
    CommandHandler handler_;
    SetupHook setup_hook_;
    std::vector<WindowEventListener> listeners_;
    std::vector<std::string> args_;
    std::string invoke_key_;
    std::string local_origin_;
    std::thread::id main_thread_;

    // Main-thread queue.
    std::mutex queue_mutex_;
    std::deque<std::function<void()>> queue_;
    bool queue_closed_ = false;
    bool draining_ = false;  // main thread: set once the ready event is done

    // Registries; read from any thread, changed on the main thread.
    mutable std::mutex registry_mutex_;
    std::vector<WindowEntry> windows_;
    std::vector<TrayEntry> trays_;

    // Channel messages waiting to be pulled, by webview label and pull id.
    std::mutex pulls_mutex_;
    std::map<std::pair<std::string, std::string>, std::string, std::less<>> pulls_;

    std::mutex runtime_mutex_;
    std::unique_ptr<Runtime> runtime_;
    bool runtime_stopped_ = false;

    // Main thread only.
    bool ran_ = false;
    bool released_ = false;
    std::size_t plugins_set_up_ = 0;  // the first ones in plugins_; only they are released
    std::optional<int> exit_code_;
};

template <class T>
Result<T> AppCore::run_on_main(std::function<Result<T>()> work) {
    if (on_main_thread()) {
        return work();
    }
    auto result =
        post_and_wait<Result<T>>([this](std::function<void()> task) { post(std::move(task)); }, std::move(work));
    if (!result) {
        return make_error(ErrorKind::not_running, "the application's event loop has ended");
    }
    return std::move(*result);
}

}  // namespace shell::detail

namespace shell {
// The core behind a handle, or null once the application has ended.
std::shared_ptr<detail::AppCore> lock_core(const App& app);
}  // namespace shell
