/*
 * Wraps libnotify for desktop notifications. The constructor initialises the library once with the
 * app name and the destructor uninitialises it. show builds one notification under a mutex, tags
 * it with the desktop entry, and sends it.
 */
#include "notifications.hpp"

#include "gobject_ptr.hpp"

#include <libnotify/notify.h>

namespace shell::gtk {

Notifier::Notifier(const std::string& app_name, std::string desktop_entry) : desktop_entry_(std::move(desktop_entry)) {
    notify_init(app_name.c_str());
}

Notifier::~Notifier() { notify_uninit(); }

bool Notifier::show(const NotificationContent& content) const {
    const std::lock_guard turn(showing_);
    // An empty body is passed as null instead of as an empty string.
    auto notification = adopt(
        notify_notification_new(content.title.c_str(), content.body.empty() ? nullptr : content.body.c_str(), nullptr));
    notify_notification_set_hint(notification.get(), "desktop-entry", g_variant_new_string(desktop_entry_.c_str()));
    GErrorHolder error;
    return notify_notification_show(notification.get(), error.out()) != FALSE;
}

}  // namespace shell::gtk
