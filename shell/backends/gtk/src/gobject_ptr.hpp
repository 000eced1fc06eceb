#pragma once
// Owning handles for GLib objects and values (GObject, GBytes, GVariant,
// GVariantIter, strings, GError), so every reference we take is dropped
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

struct GBytesUnref {
    void operator()(GBytes* bytes) const noexcept { g_bytes_unref(bytes); }
};

using GBytesPtr = std::unique_ptr<GBytes, GBytesUnref>;

struct GVariantUnref {
    void operator()(GVariant* value) const noexcept { g_variant_unref(value); }
};

// Holds one full (not floating) reference to a GVariant.
using GVariantPtr = std::unique_ptr<GVariant, GVariantUnref>;

// Takes over a full reference the caller owns (g_variant_lookup_value, ...).
inline GVariantPtr adopt(GVariant* value) { return GVariantPtr(value); }

// Takes over a new value, which the g_variant_new family returns floating.
inline GVariantPtr adopt_floating(GVariant* value) {
    return GVariantPtr(value != nullptr ? g_variant_ref_sink(value) : nullptr);
}

struct GVariantIterFree {
    void operator()(GVariantIter* iter) const noexcept { g_variant_iter_free(iter); }
};

// An iterator that g_variant_get made for an "a..." format.
using GVariantIterPtr = std::unique_ptr<GVariantIter, GVariantIterFree>;

struct GFreeDeleter {
    void operator()(gpointer memory) const noexcept { g_free(memory); }
};

// A string that GLib allocated.
using GCharPtr = std::unique_ptr<char, GFreeDeleter>;

// A GError that is freed when it goes out of scope: filled through out(),
// or made by us and handed on with get().
class GErrorHolder {
public:
    GErrorHolder() = default;
    explicit GErrorHolder(GError* error) : error_(error) {}
    GErrorHolder(const GErrorHolder&) = delete;
    GErrorHolder& operator=(const GErrorHolder&) = delete;
    ~GErrorHolder() {
        if (error_ != nullptr) {
            g_error_free(error_);
        }
    }
    GError** out() { return &error_; }
    GError* get() const { return error_; }
    explicit operator bool() const { return error_ != nullptr; }
    std::string message() const { return error_ != nullptr ? error_->message : std::string(); }

private:
    GError* error_ = nullptr;
};

}  // namespace shell::gtk
