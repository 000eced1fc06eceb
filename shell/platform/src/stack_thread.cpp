#include "shell/platform.hpp"

#include <utility>

// What a thread handle does whatever the system; starting and joining the
// thread are the system's.
namespace shell::platform {

StackThread::StackThread(std::unique_ptr<Native, NativeDeleter> native) noexcept : native_(std::move(native)) {}
StackThread::StackThread(StackThread&& other) noexcept = default;

StackThread& StackThread::operator=(StackThread&& other) noexcept {
    if (this != &other) {
        join();
        native_ = std::move(other.native_);
    }
    return *this;
}

StackThread::~StackThread() { join(); }

}  // namespace shell::platform
