/*
 * Thread helpers for Linux: ids come from the kernel's thread id, names are kept to the kernel's
 * 15-byte limit, and StackThread::start runs work on a pthread with a chosen stack size. The start
 * passes a heap ThreadStart holding the name and the work to run_thread, which takes ownership of
 * it, names the new thread and runs the work; join waits for the thread and empties the handle.
 */
#include "shell/platform.hpp"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>

namespace shell::platform {

std::uint64_t current_thread_id() { return static_cast<std::uint64_t>(::syscall(SYS_gettid)); }

bool on_main_thread() {
    // Linux gives the first thread the process's own id.
    return static_cast<pid_t>(::syscall(SYS_gettid)) == ::getpid();
}

std::string current_thread_name() {
    // Linux keeps 15 bytes plus the terminator; more room costs nothing.
    std::array<char, 64> name{};
    if (::pthread_getname_np(::pthread_self(), name.data(), name.size()) != 0) return {};
    return name.data();
}

void set_current_thread_name(std::string_view name) {
    // Cut to 15 bytes because Linux refuses a longer name outright instead of shortening it, so
    // "single-instance-x" is set as "single-instance".
    const std::string kept(name.substr(0, 15));
    (void)::pthread_setname_np(::pthread_self(), kept.c_str());
}

namespace {

struct ThreadStart {
    std::string name;
    std::function<void()> work;
};

extern "C" void* run_thread(void* argument) noexcept {
    // Takes ownership of what start released, so the name and work are freed when the thread's
    // work returns.
    const std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(argument));
    set_current_thread_name(start->name);
    start->work();  // noexcept here: an escaping exception ends the process
    return nullptr;
}

class ThreadAttributes {
public:
    // Keeps the init result so the destructor destroys the attributes only when init succeeded,
    // and start can report the failure.
    ThreadAttributes() : error_(::pthread_attr_init(&attributes_)) {}
    ~ThreadAttributes() {
        if (error_ == 0) ::pthread_attr_destroy(&attributes_);
    }
    ThreadAttributes(const ThreadAttributes&) = delete;
    ThreadAttributes& operator=(const ThreadAttributes&) = delete;

    int error() const { return error_; }
    pthread_attr_t* get() { return &attributes_; }

private:
    pthread_attr_t attributes_{};
    int error_;
};

}  // namespace

struct StackThread::Native {
    pthread_t thread;
};

void StackThread::NativeDeleter::operator()(Native* native) const noexcept { delete native; }

void StackThread::join() {
    // An empty handle (never started, moved from or already joined) makes join a no-op, so calling
    // it twice is harmless.
    if (!native_) return;
    (void)::pthread_join(native_->thread, nullptr);
    native_.reset();
}

Expected<StackThread, OsError> StackThread::start(std::size_t stack_bytes, std::string name,
                                                  std::function<void()> work) {
    ThreadAttributes attributes;
    if (attributes.error() != 0) return Unexpected{os_error(attributes.error())};
    if (const int rc = ::pthread_attr_setstacksize(attributes.get(), stack_bytes); rc != 0) {
        return Unexpected{os_error(rc)};
    }
    // Owned here until pthread_create succeeds; on failure the unique_ptr still frees it on
    // return.
    auto start = std::make_unique<ThreadStart>(ThreadStart{std::move(name), std::move(work)});
    pthread_t thread{};
    if (const int rc = ::pthread_create(&thread, attributes.get(), run_thread, start.get()); rc != 0) {
        return Unexpected{os_error(rc)};
    }
    (void)start.release();  // the thread owns it now
    return StackThread(std::unique_ptr<Native, NativeDeleter>(new Native{thread}));
}

}  // namespace shell::platform
