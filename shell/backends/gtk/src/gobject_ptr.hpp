#pragma once
// Owning handles for GLib objects, so every reference we take is dropped
// exactly once however a function returns.

#include <glib-object.h>

#include <memory>
#include <string>

namespace shell::gtk {

struct GObjectUnref {
    void operator()(gpointer object) const noexcept {
        if (object != nullptr) {
            g_object_unref(object);
        }
    }
};

// Holds one reference to a GObject (or a GObject subclass).
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// Takes over a reference the caller already owns ("transfer full").
template <class T>
GObjectPtr<T> adopt(T* object) {
    return GObjectPtr<T>(object);
}

// Takes a new reference to an object that someone else owns ("transfer none").
template <class T>
GObjectPtr<T> retain(T* object) {
    if (object != nullptr) {
        g_object_ref(object);
    }
    return GObjectPtr<T>(object);
}

struct GFreeDeleter {
    void operator()(gpointer memory) const noexcept { g_free(memory); }
};

// A string that GLib allocated.
using GCharPtr = std::unique_ptr<char, GFreeDeleter>;

// A GError that is freed when it goes out of scope.
class GErrorHolder {
public:
    GErrorHolder() = default;
    GErrorHolder(const GErrorHolder&) = delete;
    GErrorHolder& operator=(const GErrorHolder&) = delete;
    ~GErrorHolder() {
        if (error_ != nullptr) {
            g_error_free(error_);
        }
    }
    GError** out() { return &error_; }
    explicit operator bool() const { return error_ != nullptr; }
    std::string message() const { return error_ != nullptr ? error_->message : std::string(); }

private:
    GError* error_ = nullptr;
};

}  // namespace shell::gtk
