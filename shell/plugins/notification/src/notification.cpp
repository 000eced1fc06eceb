// The notification plugin: its commands and their arguments. Showing a
// notification on the desktop is the backend's part.

#include "shell/plugins/notification.hpp"

#include "notification_scripts.hpp"
#include "shell/command_table.hpp"

#include <vector>

namespace shell {
namespace {

// Turns a backend outcome into the call's reply: null on success, the error's message on failure.
void answer(CommandCall& call, const Result<Ok>& outcome) {
    if (outcome) {
        call.resolve(nullptr);
    } else {
        call.reject(outcome.error().message);
    }
}

// One notification's options: {"title": string, "body"?: string}; other
// keys (icon, sound, ...) have no desktop counterpart here and are ignored.
struct NotificationOptions {
    std::string title;
    // Left empty when "body" is absent or null.
    std::string body;
};

// Checks one options value; `key` names the argument in error text ("options" for notify,
// "notifications" for batch). The title must be present and a string. A body that is absent or
// null stays empty; any other non-string value is rejected. Example: {"title":"Hi","body":null}
// gives title "Hi" and an empty body.
velquist::Expected<NotificationOptions, std::string> read_options(const Json& options, std::string_view command,
                                                                  std::string_view key) {
    if (!options.is_object()) {
        return velquist::Unexpected{wrap_arg_error(key, command, invalid_type(options, "struct NotificationOptions"))};
    }
    NotificationOptions notification;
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

// Consumes the options, moving both strings into the app's show_notification.
Result<Ok> show(const App& app, NotificationOptions notification) {
    return app.show_notification(std::move(notification.title), std::move(notification.body));
}

class NotificationPlugin final : public Plugin {
public:
    std::string_view name() const override { return "notification"; }

    bool handle_command(std::string_view command, CommandCall call) override {
        return COMMANDS.dispatch(*this, command, std::move(call));
    }

private:
    // Serves both "notify" and "show": the "options" argument must exist and pass read_options,
    // and each failure rejects with its own message and stops.
    void notify(std::string_view command, CommandCall call) {
        auto options = arg_value(call.payload(), command, "options");
        if (!options) {
            call.reject(options.error());
            return;
        }
        auto notification = read_options(**options, command, "options");
        if (!notification) {
            call.reject(notification.error());
            return;
        }
        answer(call, show(call.app(), std::move(*notification)));
    }

    // All of them are read before the first is shown.
    void batch(std::string_view command, CommandCall call) {
        auto list = arg_value(call.payload(), command, "notifications");
        if (!list) {
            call.reject(list.error());
            return;
        }
        // A value that is not an array is rejected as "a sequence" before any entry is read.
        if (!(*list)->is_array()) {
            call.reject(wrap_arg_error("notifications", command, invalid_type(**list, "a sequence")));
            return;
        }
        std::vector<NotificationOptions> notifications;
        for (const Json& options : **list) {
            // One invalid entry rejects the whole batch before anything is shown; the error names
            // the "notifications" argument, not the entry's position.
            auto notification = read_options(options, command, "notifications");
            if (!notification) {
                call.reject(notification.error());
                return;
            }
            notifications.push_back(std::move(*notification));
        }
        for (NotificationOptions& notification : notifications) {
            // A failed show stops the batch: notifications already shown stay shown, later ones
            // are never shown, and the reply is that error's message.
            if (auto shown = show(call.app(), std::move(notification)); !shown) {
                call.reject(shown.error().message);
                return;
            }
        }
        // Null only once every entry was shown; an empty array resolves null and shows nothing.
        call.resolve(nullptr);
    }

    // A desktop asks no permission for notifications.
    void is_permission_granted(std::string_view, CommandCall call) { call.resolve(true); }
    // "request_permission" is also mapped here, so asking for permission always reports "granted".
    void permission_state(std::string_view, CommandCall call) { call.resolve("granted"); }
    void check_permissions(std::string_view, CommandCall call) { call.resolve(Json{{"notification", "granted"}}); }

    // A desktop keeps no scheduled or delivered notifications, channels or
    // action types for a program to manage.
    void nothing_listed(std::string_view, CommandCall call) { call.resolve(Json::array()); }
    // Answers null for cancel, the channel, action-type and listener commands, without calling the
    // app.
    void nothing_to_do(std::string_view, CommandCall call) { call.resolve(nullptr); }

    // Maps each command name to its handler; "notify" and "show" share one handler, and several
    // names share nothing_listed or nothing_to_do.
    static constexpr auto COMMANDS = command_table<NotificationPlugin>({
        {"notify", &NotificationPlugin::notify},
        {"show", &NotificationPlugin::notify},
        {"batch", &NotificationPlugin::batch},
        {"is_permission_granted", &NotificationPlugin::is_permission_granted},
        {"request_permission", &NotificationPlugin::permission_state},
        {"permission_state", &NotificationPlugin::permission_state},
        {"check_permissions", &NotificationPlugin::check_permissions},
        {"get_pending", &NotificationPlugin::nothing_listed},
        {"get_active", &NotificationPlugin::nothing_listed},
        {"list_channels", &NotificationPlugin::nothing_listed},
        {"cancel", &NotificationPlugin::nothing_to_do},
        {"remove_active", &NotificationPlugin::nothing_to_do},
        {"create_channel", &NotificationPlugin::nothing_to_do},
        {"delete_channel", &NotificationPlugin::nothing_to_do},
        {"register_action_types", &NotificationPlugin::nothing_to_do},
        {"register_listener", &NotificationPlugin::nothing_to_do},
        {"remove_listener", &NotificationPlugin::nothing_to_do},
    });
};

}  // namespace

std::shared_ptr<Plugin> make_notification_plugin() { return std::make_shared<NotificationPlugin>(); }

// Returns the embedded script text; the plugin has no page_script override, so it installs nothing
// by itself.
std::string_view notification_script_api() { return notification_scripts::notification_js; }

}  // namespace shell
