#pragma once
// Desktop notifications through the freedesktop notification service (libnotify).

#include <mutex>
#include <string>

namespace shell::gtk {

struct NotificationContent {
    std::string title;
    std::string body;
};

class Notifier {
public:
    // `app_name` is shown by the notification service; `desktop_entry`
    // names the program's desktop entry, which gives notifications their
    // identity. Main thread.
    Notifier(const std::string& app_name, std::string desktop_entry);
    ~Notifier();
    Notifier(const Notifier&) = delete;
    Notifier& operator=(const Notifier&) = delete;

    // Sends one notification and waits for the service's answer, so call it
    // off the main thread. A missing or failing service is no error for the
    // caller; the result only says whether the service took it. Calls from
    // several threads take turns: libnotify keeps unlocked global state.
    bool show(const NotificationContent& content) const;

private:
    std::string desktop_entry_;
    mutable std::mutex showing_;
};

}  // namespace shell::gtk
