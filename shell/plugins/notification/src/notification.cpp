// The notification plugin: its commands and their arguments. Showing a
// notification on the desktop is the backend's part.

#include "shell/plugins/notification.hpp"

#include "notification_scripts.hpp"

#include <array>

namespace shell {
namespace {

void answer(CommandCall& call, const Result<Ok>& outcome) {
    if (outcome) {
        call.resolve(nullptr);
    } else {
        call.reject(outcome.error().message);
    }
}

// One notification's options: {"title": string, "body"?: string}; other
// keys (icon, sound, ...) have no desktop counterpart here and are ignored.
struct Notification {
    std::string title;
    std::string body;
};

velquist::Expected<Notification, std::string> read_options(const Json& options, std::string_view command,
                                                           std::string_view key) {
    if (!options.is_object()) {
        return velquist::Unexpected{wrap_arg_error(key, command, invalid_type(options, "struct NotificationOptions"))};
    }
    Notification notification;
    auto title = options.find("title");
    if (title == options.end()) {
        return velquist::Unexpected{wrap_arg_error(key, command, "missing field `title`")};
    }
    if (!title->is_string()) {
        return velquist::Unexpected{wrap_arg_error(key, command, invalid_type(*title, "a string"))};
    }
    notification.title = title->get<std::string>();
    if (auto body = options.find("body"); body != options.end() && !body->is_null()) {
        if (!body->is_string()) {
            return velquist::Unexpected{wrap_arg_error(key, command, invalid_type(*body, "a string"))};
        }
        notification.body = body->get<std::string>();
    }
    return notification;
}

Result<Ok> show(const App& app, Notification notification) {
    return app.show_notification(std::move(notification.title), std::move(notification.body));
}

class NotificationPlugin final : public Plugin {
public:
    std::string_view name() const override { return "notification"; }

    bool handle_command(std::string_view command, CommandCall call) override {
        if (command == "notify" || command == "show") {
            auto options = arg_value(call.payload(), command, "options");
            if (!options) {
                call.reject(options.error());
                return true;
            }
            auto notification = read_options(**options, command, "options");
            if (!notification) {
                call.reject(notification.error());
                return true;
            }
            answer(call, show(call.app(), std::move(*notification)));
            return true;
        }
        if (command == "batch") {
            batch(command, call);
            return true;
        }
        if (command == "is_permission_granted") {
            call.resolve(true);
            return true;
        }
        if (command == "request_permission" || command == "permission_state") {
            call.resolve("granted");
            return true;
        }
        if (command == "check_permissions") {
            call.resolve(Json{{"notification", "granted"}});
            return true;
        }
        // A desktop keeps no scheduled or delivered notifications, channels
        // or action types for a program to manage.
        if (command == "get_pending" || command == "get_active" || command == "list_channels") {
            call.resolve(Json::array());
            return true;
        }
        static constexpr std::array<std::string_view, 7> nothing_to_do = {
            "cancel",         "remove_active",         "create_channel",   "delete_channel",
            "register_action_types", "register_listener", "remove_listener"};
        for (std::string_view name : nothing_to_do) {
            if (command == name) {
                call.resolve(nullptr);
                return true;
            }
        }
        return false;
    }

private:
    static void batch(std::string_view command, CommandCall& call) {
        auto list = arg_value(call.payload(), command, "notifications");
        if (!list) {
            call.reject(list.error());
            return;
        }
        if (!(*list)->is_array()) {
            call.reject(wrap_arg_error("notifications", command, invalid_type(**list, "a sequence")));
            return;
        }
        std::vector<Notification> notifications;
        for (const Json& options : **list) {
            auto notification = read_options(options, command, "notifications");
            if (!notification) {
                call.reject(notification.error());
                return;
            }
            notifications.push_back(std::move(*notification));
        }
        for (Notification& notification : notifications) {
            if (auto shown = show(call.app(), std::move(notification)); !shown) {
                call.reject(shown.error().message);
                return;
            }
        }
        call.resolve(nullptr);
    }
};

}  // namespace

std::shared_ptr<Plugin> make_notification_plugin() { return std::make_shared<NotificationPlugin>(); }

std::string_view notification_script_api() { return notification_scripts::notification_js; }

}  // namespace shell
