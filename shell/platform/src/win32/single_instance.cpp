#include "shell/platform/single_instance.hpp"
#include "shell/platform/win32.hpp"

#include <windows.h>

#include <utility>

namespace shell::platform {
namespace {

// The hand-over window's style and extended style: WS_POPUP | WS_VISIBLE,
// and WS_EX_NOACTIVATE | WS_EX_TRANSPARENT | WS_EX_LAYERED |
// WS_EX_TOOLWINDOW: at no size and layered it shows nothing, and it never
// takes the focus.
constexpr DWORD HANDOVER_WINDOW_STYLE = WS_POPUP | WS_VISIBLE;
constexpr DWORD HANDOVER_WINDOW_EX_STYLE = WS_EX_NOACTIVATE | WS_EX_TRANSPARENT | WS_EX_LAYERED | WS_EX_TOOLWINDOW;
static_assert(HANDOVER_WINDOW_STYLE == 0x90000000 && HANDOVER_WINDOW_EX_STYLE == 0x080800A0);

// What the window keeps while it lives, from its creation to its WM_DESTROY.
struct WindowData {
    HandoverHandler handler;
    std::size_t max_payload = 0;
};

LRESULT CALLBACK handover_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case WM_CREATE: {
            const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
            ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
            return 0;
        }
        case WM_COPYDATA: {
            // Every copy-data message is answered 1; the handler decides
            // what a tag means.
            const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
            const auto* kept = reinterpret_cast<const WindowData*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
            if (data == nullptr || kept == nullptr) return 1;
            // A missing data address counts as no data, whatever the size says.
            const std::string_view bytes = data->lpData != nullptr
                                               ? std::string_view(static_cast<const char*>(data->lpData), data->cbData)
                                               : std::string_view();
            if (bytes.size() > kept->max_payload) return 1;
            kept->handler(static_cast<std::uint32_t>(data->dwData), bytes);
            return 1;
        }
        case WM_DESTROY: delete reinterpret_cast<WindowData*>(::SetWindowLongPtrW(window, GWLP_USERDATA, 0)); return 0;
        default: return ::DefWindowProcW(window, message, wparam, lparam);
    }
}

// The running copy's hold: the mutex it owns (none when it could not be
// made) and its hand-over window, released in that order.
class Win32InstanceLock final : public InstanceLock {
public:
    explicit Win32InstanceLock(HANDLE mutex) : mutex_(mutex) {}
    Win32InstanceLock(const Win32InstanceLock&) = delete;
    Win32InstanceLock& operator=(const Win32InstanceLock&) = delete;

    ~Win32InstanceLock() override {
        if (mutex_ != nullptr) {
            ::ReleaseMutex(mutex_);
            ::CloseHandle(mutex_);
        }
        if (window_ != nullptr) ::DestroyWindow(window_);
    }

    std::optional<OsError> problem() const override { return problem_; }

    void note(OsError error) {
        if (!problem_) problem_ = std::move(error);
    }

    // Registers the window class and creates the hand-over window, which
    // passes each copy-data message to `handler` on this thread.
    void open_window(const InstanceNames& names, HandoverHandler handler, std::size_t max_payload) {
        const std::wstring window_class = win32::widen(names.window_class);
        const std::wstring title = win32::widen(names.window_title);
        const HINSTANCE module = ::GetModuleHandleW(nullptr);
        WNDCLASSEXW description{};
        description.cbSize = sizeof(description);
        description.lpfnWndProc = handover_procedure;
        description.hInstance = module;
        description.lpszClassName = window_class.c_str();
        // A class that an earlier lock of this process registered serves as well.
        if (::RegisterClassExW(&description) == 0 && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
            note(win32::last_error());
            return;
        }
        auto data = std::make_unique<WindowData>(WindowData{std::move(handler), max_payload});
        window_ = ::CreateWindowExW(HANDOVER_WINDOW_EX_STYLE, window_class.c_str(), title.c_str(),
                                    HANDOVER_WINDOW_STYLE, 0, 0, 0, 0, nullptr, nullptr, module, data.get());
        if (window_ == nullptr) {
            note(win32::last_error());
            return;
        }
        (void)data.release();  // freed by the window's WM_DESTROY
        ::SetWindowLongPtrW(window_, GWL_STYLE, static_cast<LONG_PTR>(HANDOVER_WINDOW_STYLE));
    }

private:
    HANDLE mutex_;
    HWND window_ = nullptr;
    std::optional<OsError> problem_;
};

class Win32HandoverWindow final : public HandoverWindow {
public:
    explicit Win32HandoverWindow(HWND window) : window_(window) {}

    Expected<std::uint8_t, OsError> send(std::uint32_t tag, std::string_view data,
                                         std::chrono::milliseconds timeout) override {
        COPYDATASTRUCT message{};
        message.dwData = tag;
        message.cbData = static_cast<DWORD>(data.size());
        message.lpData = const_cast<char*>(data.data());
        DWORD_PTR answer = 0;
        if (::SendMessageTimeoutW(window_, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&message), SMTO_NORMAL,
                                  static_cast<UINT>(timeout.count()), &answer) == 0) {
            const DWORD error = ::GetLastError();
            return Unexpected{win32::win32_error(error != ERROR_SUCCESS ? error : ERROR_TIMEOUT)};
        }
        return static_cast<std::uint8_t>(answer);
    }

private:
    HWND window_;
};

}  // namespace

std::unique_ptr<InstanceLock> acquire_instance_lock(const InstanceNames& names, HandoverHandler handler,
                                                    HandoverLimits limits, const Environment& /*environment*/) {
    // Created owned; the name has no namespace prefix, so it is local to the
    // user's sign-in session.
    ::SetLastError(ERROR_SUCCESS);
    const HANDLE mutex = ::CreateMutexW(nullptr, TRUE, win32::widen(names.mutex).c_str());
    const DWORD created = ::GetLastError();
    if (mutex != nullptr && created == ERROR_ALREADY_EXISTS) {
        ::CloseHandle(mutex);  // never owned by this copy
        return nullptr;
    }
    auto lock = std::make_unique<Win32InstanceLock>(mutex);
    if (mutex == nullptr) lock->note(win32::win32_error(created));
    lock->open_window(names, std::move(handler), limits.max_payload);
    return lock;
}

std::unique_ptr<HandoverWindow> find_handover_window(const InstanceNames& names, const Environment& /*environment*/) {
    const HWND window =
        ::FindWindowW(win32::widen(names.window_class).c_str(), win32::widen(names.window_title).c_str());
    if (window == nullptr) return nullptr;
    // The running copy may then bring its main window over this one's.
    DWORD process = 0;
    ::GetWindowThreadProcessId(window, &process);
    if (process != 0) ::AllowSetForegroundWindow(process);
    return std::make_unique<Win32HandoverWindow>(window);
}

}  // namespace shell::platform
