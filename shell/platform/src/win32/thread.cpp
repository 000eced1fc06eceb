#include "shell/platform.hpp"
#include "shell/platform/win32.hpp"

#include <windows.h>

namespace shell::platform {
namespace {

// Static initialisation runs on the process's first thread, before main.
const DWORD main_thread_id = ::GetCurrentThreadId();

// Thread names came with Windows 10 1607; older systems (and older import
// libraries) lack them, so they are looked up at run time.
using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
using GetDescription = HRESULT(WINAPI*)(HANDLE, PWSTR*);

template <class Function>
Function kernel_function(const char* name) {
    const HMODULE kernel = ::GetModuleHandleW(L"kernelbase.dll");
    if (kernel == nullptr) return nullptr;
    return reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(kernel, name)));
}

struct ThreadStart {
    std::string name;
    std::function<void()> work;
};

DWORD WINAPI run_thread(void* argument) noexcept {
    const std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(argument));
    set_current_thread_name(start->name);
    start->work();  // noexcept here: an escaping exception ends the process
    return 0;
}

}  // namespace

std::uint64_t current_thread_id() { return ::GetCurrentThreadId(); }

bool on_main_thread() { return ::GetCurrentThreadId() == main_thread_id; }

std::string current_thread_name() {
    const auto get = kernel_function<GetDescription>("GetThreadDescription");
    if (get == nullptr) return {};
    wchar_t* name = nullptr;
    if (FAILED(get(::GetCurrentThread(), &name)) || name == nullptr) return {};
    std::string text = win32::narrow(name);
    ::LocalFree(name);
    return text;
}

void set_current_thread_name(std::string_view name) {
    if (const auto set = kernel_function<SetDescription>("SetThreadDescription")) {
        (void)set(::GetCurrentThread(), win32::widen(name).c_str());
    }
}

struct StackThread::Native {
    HANDLE thread;
};

void StackThread::NativeDeleter::operator()(Native* native) const noexcept { delete native; }

void StackThread::join() {
    if (!native_) return;
    (void)::WaitForSingleObject(native_->thread, INFINITE);
    ::CloseHandle(native_->thread);
    native_.reset();
}

Expected<StackThread, OsError> StackThread::start(std::size_t stack_bytes, std::string name,
                                                  std::function<void()> work) {
    auto start = std::make_unique<ThreadStart>(ThreadStart{std::move(name), std::move(work)});
    // The size is what the thread may grow to (reserved), not what it is
    // given at once.
    const HANDLE thread =
        ::CreateThread(nullptr, stack_bytes, run_thread, start.get(), STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (thread == nullptr) return Unexpected{win32::last_error()};
    (void)start.release();  // the thread owns it now
    return StackThread(std::unique_ptr<Native, NativeDeleter>(new Native{thread}));
}

}  // namespace shell::platform
