// The IPC gate, resolvers, channels and the plugins' commands, through
// calls injected on the headless backend.

#include "harness.hpp"
#include "shell/command_table.hpp"
#include "shell/plugins/notification.hpp"
#include "shell/plugins/opener.hpp"

#include <thread>

namespace shell_test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// A running application whose command handler takes "known" (resolving
// with "ok") and whatever `extra` takes.
struct GateApp {
    // The backend is shared with the Builder and kept here, so tests can inject calls and inspect
    // what the headless backend recorded.
    std::shared_ptr<HeadlessBackend> backend = std::make_shared<HeadlessBackend>();
    // Stays empty when build failed; that failure is already reported through ADD_FAILURE.
    std::optional<Application> app;
    // A hook for every command other than "known". It is read at call time through `this`, so a
    // test may assign it after construction, before run.
    std::function<bool(CommandCall&)> extra;

    explicit GateApp(std::function<void(Builder&)> configure = {}) {
        Builder builder(backend);
        // The handler captures this, so a GateApp must stay at one address while its app runs.
        // Returning false tells the router that the command was not taken, and the cases show that
        // answered as "Command … not found".
        builder.setup(build_main_window).invoke_handler([this](CommandCall call) {
            if (call.command() == "known") {
                call.resolve("ok");
                return true;
            }
            return extra && extra(call);
        });
        // configure runs after the handler is set, so it can add plugins or event hooks to the
        // same builder before build consumes it.
        if (configure) {
            configure(builder);
        }
        auto built = std::move(builder).build(test_context());
        if (!built) {
            ADD_FAILURE() << built.error().diagnostic();
            return;
        }
        app.emplace(std::move(*built));
    }

    // Queues step and then an exit request on the backend's idle queue. They run in that order
    // once run starts, and run must return the requested code 0.
    void run(std::function<void()> step) {
        backend->when_idle(std::move(step));
        backend->when_idle([this] { app->handle().request_exit(0); });
        EXPECT_EQ(app->run(), 0);
    }
};

// A rejection is compared as the JSON text of a string, so quoting and escapes match what the
// backend records.
std::string rejection(std::string_view text) { return Json(std::string(text)).dump(); }

struct GateCase {
    std::string name;
    std::string command;
    std::string origin;  // empty: the page's own (local) URL
    bool resolved;
    std::string answer;  // JSON text
};

// Each case sends one call with payload {"id": "nope"} and checks the single answer. Plugin
// commands are matched against grants by their exact text, so letter case or a trailing blank
// gives "not allowed by ACL". A granted name then fails as "not found" when the plugin lacks the
// command, or as "plugin … not found" when the plugin is not registered. App commands pass for the
// page's own origin and for other pages of the shell scheme, and the router decides. They are
// refused from a remote or opaque origin and from http on the local host name.
TEST(Gate, AnswersEachKindOfCallWithItsText) {
    const std::string remote = "https://evil.example/page";
    const std::vector<GateCase> cases = {
        {"granted plugin command", "plugin:window|minimize", "", true, "null"},
        {"plugin command without grant", "plugin:window|maximize", "", false,
         rejection("Command plugin:window|maximize not allowed by ACL")},
        {"ungranted command of an absent plugin", "plugin:nowhere|x", "", false,
         rejection("Command plugin:nowhere|x not allowed by ACL")},
        {"opener without grant", "plugin:opener|open_url", "", false,
         rejection("Command plugin:opener|open_url not allowed by ACL")},
        {"app command the router takes", "known", "", true, "\"ok\""},
        {"app command the router does not take", "unknown_thing", "", false,
         rejection("Command unknown_thing not found")},
        {"app command in other letter case", "Known", "", false, rejection("Command Known not found")},
        {"app command with a trailing blank", "known ", "", false, rejection("Command known  not found")},
        {"granted command the plugin does not take", "plugin:window|no_such_command", "", false,
         rejection("Command no_such_command not found")},
        {"granted command of an unregistered plugin", "plugin:absent|anything", "", false,
         rejection("plugin absent not found")},
        {"granted name in other letter case", "plugin:window|Minimize", "", false,
         rejection("Command plugin:window|Minimize not allowed by ACL")},
        {"granted name with a trailing blank", "plugin:window|minimize ", "", false,
         rejection("Command plugin:window|minimize  not allowed by ACL")},
        {"app command from a remote page", "known", remote, false, rejection("Command known not allowed by ACL")},
        {"granted plugin command from a remote page", "plugin:window|minimize", remote, false,
         rejection("Command plugin:window|minimize not allowed by ACL")},
        {"app command from an opaque origin", "known", "null", false, rejection("Command known not allowed by ACL")},
        {"http on the local host name is not this backend's origin", "known", "http://shell.localhost/", false,
         rejection("Command known not allowed by ACL")},
        {"another page of the shell's scheme is local", "known", "shell://shell.localhost/chat/1", true, "\"ok\""},
        {"channel pull from a remote page passes the test", "plugin:channel|fetch", remote, false,
         rejection("no channel message `nope` is waiting for this page")},
    };
    GateApp t;
    t.run([&] {
        // All cases run in one idle step, against the same running app.
        for (const GateCase& c : cases) {
            headless::InvokeOptions options;
            if (!c.origin.empty()) {
                options.origin_url = c.origin;
            }
            // A non-empty origin stands in for the calling page's URL. An empty one leaves the
            // page's own URL in place.
            auto probe = t.backend->invoke("main", c.command, Json{{"id", "nope"}}, options);
            ASSERT_TRUE(probe->answered()) << c.name;
            // Exactly one answer per call, never a resolve followed by a rejection.
            EXPECT_EQ(probe->count(), 1u) << c.name;
            EXPECT_EQ(probe->value()->resolved, c.resolved) << c.name;
            EXPECT_EQ(probe->value()->json, c.answer) << c.name;
        }
    });
}

// The backend lets a caller own the channels it names only for calls that
// pass the gate with the caller's rights.
TEST(Gate, TellsTheBackendOnlyOfCallsThatPassWithTheCallersRights) {
    const std::string remote = "https://evil.example/page";
    // admitted fires only for calls that pass the gate. An app command the router refuses still
    // counts, because that refusal comes after the gate. A channel fetch never counts, not even
    // from the local origin.
    const struct {
        const char* name;
        const char* command;
        std::string origin;  // empty: the page's own (local) URL
        bool admitted;
    } cases[] = {
        {"granted plugin command", "plugin:window|minimize", "", true},
        {"app command from the local origin", "known", "", true},
        {"app command the router does not take", "unknown_thing", "", true},
        {"plugin command without grant", "plugin:window|maximize", "", false},
        {"app command from a remote page", "known", remote, false},
        {"app command from an opaque origin", "known", "null", false},
        {"channel pull from the local origin", "plugin:channel|fetch", "", false},
        {"channel pull from a remote page", "plugin:channel|fetch", remote, false},
    };
    GateApp t;
    t.run([&] {
        for (const auto& c : cases) {
            int admissions = 0;
            headless::InvokeOptions options;
            if (!c.origin.empty()) {
                options.origin_url = c.origin;
            }
            // Each case counts its own admissions. The payload names channel 7, so the call refers
            // to a channel that could be owned.
            options.admitted = [&admissions] { ++admissions; };
            auto probe = t.backend->invoke("main", c.command, Json{{"lines", "__CHANNEL__:7"}}, options);
            ASSERT_TRUE(probe->answered()) << c.name;
            EXPECT_EQ(admissions, c.admitted ? 1 : 0) << c.name;
        }
    });
}

// A second window built at run time under another label gets none of main's grants. Its minimize
// is refused, and its state stays unminimized.
TEST(Gate, GrantsHoldForTheirWindowOnly) {
    GateApp t;
    t.run([&] {
        WindowConfig other = main_window_config();
        other.label = "other";
        ASSERT_TRUE(t.app->handle().build_window(other, {}).has_value());
        auto probe = t.backend->invoke("other", "plugin:window|minimize", Json::object());
        ASSERT_TRUE(probe->answered());
        EXPECT_EQ(probe->value()->json, rejection("Command plugin:window|minimize not allowed by ACL"));
        EXPECT_FALSE(t.backend->window("other")->minimized);
    });
}

TEST(Gate, ACallWithoutTheInvokeKeyIsDroppedWithOneLineOnStandardError) {
    GateApp t;
    t.run([&] {
        // The correct key is read from main's window parameters. The keys tried are empty, forged,
        // and the real one without its first character.
        const std::string expected = t.backend->window_params("main")->invoke_key;
        for (std::string key : {std::string(), std::string("forged-key"), expected.substr(1)}) {
            headless::InvokeOptions options;
            options.invoke_key = key;
            testing::internal::CaptureStderr();
            auto probe = t.backend->invoke("main", "known", Json::object(), options);
            std::string logged = testing::internal::GetCapturedStderr();
            // A call with a wrong key gets no answer at all, not even a rejection.
            EXPECT_FALSE(probe->answered()) << key;
            // Exactly one newline, so each dropped call writes one log line.
            EXPECT_EQ(std::count(logged.begin(), logged.end(), '\n'), 1) << logged;
            EXPECT_THAT(logged, HasSubstr("dropped: invoke key mismatch"));
            // The log shows the key that was received, quoted, so a mismatch can be traced without
            // revealing the real key.
            EXPECT_THAT(logged, HasSubstr("received \"" + key + "\""));
            // The run's key itself never reaches the log.
            EXPECT_THAT(logged, Not(HasSubstr(expected)));
        }
    });
}

TEST(Gate, TheWindowPluginActsOnTheCallingWindow) {
    // The close handler turns a close request into a hide. So plugin:window|close is recorded as a
    // hide, and the window ends invisible rather than gone.
    GateApp t([](Builder& builder) {
        builder.on_window_event([](const Window& window, const WindowEvent& event) {
            if (event.kind() == WindowEvent::Kind::close_requested) {
                event.prevent_close();
                (void)window.hide();
            }
        });
    });
    t.run([&] {
        // Clears the operations recorded during setup, so the list holds only these four calls.
        t.backend->clear_operations();
        for (const char* command : {"plugin:window|toggle_maximize", "plugin:window|start_dragging",
                                    "plugin:window|minimize", "plugin:window|close"}) {
            auto probe = t.backend->invoke("main", command, Json::object());
            ASSERT_TRUE(probe->answered());
            EXPECT_TRUE(probe->value()->resolved) << command << ": " << probe->value()->json;
        }
        // Each command acts on main, the window that sent it. toggle_maximize on an unmaximized
        // window becomes maximize.
        EXPECT_THAT(t.backend->operations(), ElementsAre("window main: maximize", "window main: start_dragging",
                                                         "window main: minimize", "window main: hide"));
        auto state = t.backend->window("main");
        EXPECT_TRUE(state->maximized);
        EXPECT_FALSE(state->visible);
    });
}

// ---- resolvers ----

TEST(Resolver, OnlyTheFirstAnswerCounts) {
    GateApp t;
    std::vector<bool> outcomes;
    // resolve and reject return whether their answer was the one sent. The first resolve returns
    // true, the later answers return false, and answered stays true.
    t.extra = [&](CommandCall& call) {
        outcomes.push_back(call.resolve(1));
        outcomes.push_back(call.resolve(2));
        outcomes.push_back(call.reject("late"));
        outcomes.push_back(call.resolver().answered());
        return true;
    };
    t.run([&] {
        auto probe = t.backend->invoke("main", "twice", Json::object());
        // Only one answer reaches the page: the first, 1.
        ASSERT_EQ(probe->count(), 1u);
        EXPECT_EQ(probe->value()->json, "1");
    });
    EXPECT_THAT(outcomes, ElementsAre(true, false, false, true));
}

// A taken call that is destroyed unanswered is rejected once with DROPPED_CALL_TEXT. A call moved
// out and then refused by returning false is answered as "not found" instead.
TEST(Resolver, ADroppedCallIsRejectedOnceAndAnUntakenOneAsNotFound) {
    GateApp t;
    t.extra = [](CommandCall& call) {
        if (call.command() == "taken_and_dropped") {
            // The moved-to call dies at the end of this branch without an answer, which triggers
            // the dropped-call rejection.
            CommandCall dropped = std::move(call);
            return true;
        }
        CommandCall dropped = std::move(call);  // released, then refused
        return false;
    };
    t.run([&] {
        auto dropped = t.backend->invoke("main", "taken_and_dropped", Json::object());
        ASSERT_EQ(dropped->count(), 1u);
        EXPECT_EQ(dropped->value()->json, rejection(DROPPED_CALL_TEXT));
        auto untaken = t.backend->invoke("main", "released", Json::object());
        ASSERT_EQ(untaken->count(), 1u);
        EXPECT_EQ(untaken->value()->json, rejection("Command released not found"));
    });
}

TEST(Resolver, RawAnswersMustBeJson) {
    GateApp t;
    t.extra = [](CommandCall& call) {
        // resolve_raw passes JSON text through unchanged after checking that it parses.
        call.resolve_raw(call.command() == "raw_good" ? R"({"exitCode":0,"pairLink":null})" : "{not json");
        return true;
    };
    t.run([&] {
        auto good = t.backend->invoke("main", "raw_good", Json::object());
        EXPECT_EQ(good->value()->json, R"({"exitCode":0,"pairLink":null})");
        EXPECT_TRUE(good->value()->resolved);
        auto bad = t.backend->invoke("main", "raw_bad", Json::object());
        EXPECT_FALSE(bad->value()->resolved);
        // Text that does not parse turns the call into a rejection.
        EXPECT_EQ(bad->value()->json, rejection("the command's answer is not valid JSON"));
    });
}

// ---- channels ----

TEST(Channels, MessagesArriveInOrderAndLargeOnesArePulled) {
    GateApp t;
    // 40000 bytes is large enough to be sent by the pull path, as the test's name says, rather
    // than inline.
    const std::string large(40000, 'x');
    // The channel is bound to the calling webview under id 7. send encodes its value as JSON, and
    // send_raw takes text that must already be valid JSON. After release, every send fails.
    t.extra = [&](CommandCall& call) {
        Channel channel = bind_channel(call.webview(), 7);
        EXPECT_TRUE(channel.send("first").has_value());
        EXPECT_TRUE(channel.send(large).has_value());
        EXPECT_TRUE(channel.send_raw("3").has_value());
        EXPECT_FALSE(channel.send_raw("not json").has_value());
        channel.release();
        auto late = channel.send("after release");
        EXPECT_FALSE(late.has_value());
        call.resolve(nullptr);
        return true;
    };
    // Queued directly, ahead of the steps run adds, so the streaming call happens in an earlier
    // idle turn than the checks.
    t.backend->when_idle([&] {
        auto probe = t.backend->invoke("main", "stream", Json::object());
        EXPECT_TRUE(probe->answered());
    });
    t.run([&] {
        // By now the page has pulled the large message.
        headless::ChannelLog log = t.backend->channel("main", 7);
        ASSERT_EQ(log.messages.size(), 3u);
        // Each message is logged as JSON text. A string send gives a quoted string, and send_raw's
        // "3" is kept as it is. The rejected "not json" and the send after release are absent.
        EXPECT_EQ(log.messages[0], "\"first\"");
        EXPECT_EQ(log.messages[1], Json(large).dump());
        EXPECT_EQ(log.messages[2], "3");
        // release marks the channel as ended.
        EXPECT_TRUE(log.ended);
    });
}

TEST(Channels, APulledMessageCanBeTakenOnceAndOnlyByItsWebview) {
    GateApp t;
    const std::string large(20000, 'y');
    t.extra = [&](CommandCall& call) {
        Channel channel = bind_channel(call.webview(), 2);
        EXPECT_TRUE(channel.send(large).has_value());
        call.resolve(nullptr);
        return true;
    };
    std::string pull_id;
    t.backend->when_idle([&] {
        WindowConfig other = main_window_config();
        other.label = "other";
        ASSERT_TRUE(t.app->handle().build_window(other, {}).has_value());
        (void)t.backend->invoke("main", "stream", Json::object());
        // The pull notice, which carries the message's id, comes first. The end mark follows once
        // the channel is dropped at the end of the handler.
        auto deliveries = t.backend->deliveries("main");
        ASSERT_EQ(deliveries.size(), 2u);  // the pull notice, then the end
        ASSERT_EQ(deliveries[0].kind, ChannelDelivery::Kind::pull);
        pull_id = deliveries[0].data;
        // The pull id is 32 characters long.
        EXPECT_EQ(pull_id.size(), 32u);
        // Before the page has fetched it, another webview asks for it.
        auto stolen = t.backend->invoke("other", "plugin:channel|fetch", Json{{"id", pull_id}});
        // The other webview is refused, and the message stays waiting for main.
        EXPECT_FALSE(stolen->value()->resolved);
    });
    t.run([&] {
        // Main's page has fetched the message by the time the checks run.
        EXPECT_EQ(t.backend->channel("main", 2).messages, std::vector<std::string>{Json(large).dump()});
        // Once taken, a message is gone, so a second fetch with the same id finds nothing.
        auto again = t.backend->invoke("main", "plugin:channel|fetch", Json{{"id", pull_id}});
        EXPECT_EQ(again->value()->json, rejection("no channel message `" + pull_id + "` is waiting for this page"));
        // fetch requires the id key, and its absence uses the same missing-key text as
        // read_string_arg.
        auto no_id = t.backend->invoke("main", "plugin:channel|fetch", Json::object());
        EXPECT_EQ(no_id->value()->json,
                  rejection("invalid args `id` for command `fetch`: command fetch missing required key id"));
    });
}

TEST(Channels, SendingToAGoneWebviewFails) {
    GateApp t;
    t.extra = [](CommandCall& call) {
        Channel channel = bind_channel(call.webview(), 1);
        (void)call.webview().window()->close();  // nothing prevents it
        // The window was closed before this send, so sending on the channel bound to its webview
        // fails.
        auto sent = channel.send("x");
        EXPECT_FALSE(sent.has_value());
        call.resolve(nullptr);
        return true;
    };
    t.run([&] { (void)t.backend->invoke("main", "close_then_send", Json::object()); });
}

// ---- notification and opener plugins ----

TEST(Plugins, NotifyShowsADesktopNotificationUnderTheIdentifier) {
    // The plugin is added through the configure hook. Only the first notify passes its argument
    // checks. A missing title or a non-string title is rejected before anything is shown, so
    // exactly one notification is recorded.
    GateApp t([](Builder& builder) { builder.plugin(make_notification_plugin()); });
    t.run([&] {
        auto shown = t.backend->invoke("main", "plugin:notification|notify",
                                       Json{{"options", {{"title", "Done"}, {"body", "Installed"}}}});
        EXPECT_TRUE(shown->value()->resolved) << shown->value()->json;
        auto untitled = t.backend->invoke("main", "plugin:notification|notify", Json{{"options", Json::object()}});
        EXPECT_EQ(untitled->value()->json,
                  rejection("invalid args `options` for command `notify`: missing field `title`"));
        auto numeric = t.backend->invoke("main", "plugin:notification|notify", Json{{"options", {{"title", 5}}}});
        EXPECT_EQ(
            numeric->value()->json,
            rejection("invalid args `options` for command `notify`: invalid type: integer `5`, expected a string"));
        ASSERT_EQ(t.backend->notifications().size(), 1u);
        // The notification is filed under the context's identifier.
        EXPECT_EQ(t.backend->notifications()[0].app_id, "com.example.test");
        EXPECT_EQ(t.backend->notifications()[0].title, "Done");
        EXPECT_EQ(t.backend->notifications()[0].body, "Installed");
    });
}

// One call to a plugin command with every plugin command granted: what it answers.
struct PluginCall {
    std::string command;
    Json args;
    bool resolved;
    std::string answer;  // JSON text
};

// Runs `calls` in order against an application with `plugin` registered and
// each of the calls' commands granted to the main window.
void expect_answers(std::shared_ptr<Plugin> plugin, const std::vector<PluginCall>& calls,
                    const std::shared_ptr<HeadlessBackend>& backend = std::make_shared<HeadlessBackend>()) {
    // Every listed command is granted locally before build, so every call passes the gate and each
    // answer comes from the plugin itself.
    AppContext context = test_context();
    for (const PluginCall& call : calls) {
        // A command listed twice just receives the same single grant again.
        context.permissions.granted[call.command] = {local_grant()};
    }
    Builder builder(backend);
    builder.setup(build_main_window).plugin(std::move(plugin));
    auto app = std::move(builder).build(std::move(context));
    ASSERT_TRUE(app.has_value());
    // The calls and the exit request share one idle step, so the calls run in order against one
    // app.
    backend->when_idle([&] {
        for (const PluginCall& call : calls) {
            auto probe = backend->invoke("main", call.command, call.args);
            ASSERT_TRUE(probe->value().has_value()) << call.command;
            EXPECT_EQ(probe->value()->resolved, call.resolved) << call.command;
            EXPECT_EQ(probe->value()->json, call.answer) << call.command;
        }
        app->handle().request_exit(0);
    });
    EXPECT_EQ(app->run(), 0);
}

// Answers with the handler that ran and the command name it was given.
class TablePlugin final : public Plugin {
public:
    std::string_view name() const override { return "table"; }

    bool handle_command(std::string_view command, CommandCall call) override {
        // The static table finds the handler for the name. A name missing from it is answered by
        // the router as "not found", as the cases show.
        return COMMANDS.dispatch(*this, command, std::move(call));
    }

private:
    void first(std::string_view command, CommandCall call) { call.resolve("first " + std::string(command)); }
    void second(std::string_view command, CommandCall call) { call.resolve("second " + std::string(command)); }

    // Two names may share one handler. The handler receives the name it was called by, so also_two
    // answers "second also_two".
    static constexpr auto COMMANDS = command_table<TablePlugin>({
        {"one", &TablePlugin::first},
        {"two", &TablePlugin::second},
        {"also_two", &TablePlugin::second},
    });
};

TEST(Plugins, ACommandTableHandsEachNameToItsHandlerAndNoOtherName) {
    // Lookup is exact, so letter case, a trailing blank and an empty name all miss.
    expect_answers(std::make_shared<TablePlugin>(),
                   {
                       {"plugin:table|one", Json::object(), true, R"("first one")"},
                       {"plugin:table|two", Json::object(), true, R"("second two")"},
                       {"plugin:table|also_two", Json::object(), true, R"("second also_two")"},
                       {"plugin:table|three", Json::object(), false, rejection("Command three not found")},
                       {"plugin:table|One", Json::object(), false, rejection("Command One not found")},
                       {"plugin:table|one ", Json::object(), false, rejection("Command one  not found")},
                       {"plugin:table|", Json::object(), false, rejection("Command  not found")},
                   });
}

TEST(Plugins, EveryNotificationCommandAnswersAsADesktopDoes) {
    const Json one = {{"title", "One"}};
    const Json two = {{"title", "Two"}, {"body", "second"}};
    auto backend = std::make_shared<HeadlessBackend>();
    // Each command gives the answer shown. batch reads every entry before showing any, so the
    // failing batches show nothing. The titles shown are One from show, then One and Two from the
    // first batch. The backend is passed in so its notifications can be read after the run.
    expect_answers(
        make_notification_plugin(),
        {
            {"plugin:notification|show", {{"options", one}}, true, "null"},
            {"plugin:notification|batch", {{"notifications", {one, two}}}, true, "null"},
            // Every entry is read before the first is shown: nothing of this batch shows.
            {"plugin:notification|batch",
             {{"notifications", {two, {{"body", "untitled"}}}}},
             false,
             rejection("invalid args `notifications` for command `batch`: missing field `title`")},
            {"plugin:notification|batch",
             {{"notifications", one}},
             false,
             rejection("invalid args `notifications` for command `batch`: invalid type: map, expected a sequence")},
            {"plugin:notification|is_permission_granted", Json::object(), true, "true"},
            {"plugin:notification|request_permission", Json::object(), true, R"("granted")"},
            {"plugin:notification|permission_state", Json::object(), true, R"("granted")"},
            {"plugin:notification|check_permissions", Json::object(), true, R"({"notification":"granted"})"},
            {"plugin:notification|get_pending", Json::object(), true, "[]"},
            {"plugin:notification|get_active", Json::object(), true, "[]"},
            {"plugin:notification|list_channels", Json::object(), true, "[]"},
            {"plugin:notification|cancel", Json::object(), true, "null"},
            {"plugin:notification|remove_active", Json::object(), true, "null"},
            {"plugin:notification|create_channel", Json::object(), true, "null"},
            {"plugin:notification|delete_channel", Json::object(), true, "null"},
            {"plugin:notification|register_action_types", Json::object(), true, "null"},
            {"plugin:notification|register_listener", Json::object(), true, "null"},
            {"plugin:notification|remove_listener", Json::object(), true, "null"},
            {"plugin:notification|schedule", Json::object(), false, rejection("Command schedule not found")},
        },
        backend);
    std::vector<std::string> titles;
    for (const Notification& shown : backend->notifications()) {
        titles.push_back(shown.title);
    }
    EXPECT_THAT(titles, ElementsAre("One", "One", "Two"));
}

TEST(Plugins, TheOpenerOpensOnlyItsDefaultSchemesWhenGranted) {
    auto backend = std::make_shared<HeadlessBackend>();
    AppContext context = test_context();
    // Only open_url is granted, and only locally.
    context.permissions.granted["plugin:opener|open_url"] = {local_grant()};
    Builder builder(backend);
    builder.setup(build_main_window).plugin(make_opener_plugin());
    auto app = std::move(builder).build(std::move(context));
    ASSERT_TRUE(app.has_value());
    backend->when_idle([&] {
        auto web = backend->invoke("main", "plugin:opener|open_url", Json{{"url", "https://example.com/a b"}});
        EXPECT_TRUE(web->value()->resolved);
        // A file URL is refused even though the command is granted.
        auto file = backend->invoke("main", "plugin:opener|open_url", Json{{"url", "file:///etc/passwd"}});
        EXPECT_EQ(file->value()->json, rejection("Not allowed to open url file:///etc/passwd"));
        app->handle().request_exit(0);
    });
    EXPECT_EQ(app->run(), 0);
    // Only the https URL reaches the backend, with its blank encoded as %20.
    EXPECT_THAT(backend->opened_urls(), ElementsAre("https://example.com/a%20b"));
}

// ---- permissions ----

TEST(Permissions, GlobPatternsAreCaseSensitive) {
    struct Case {
        std::string pattern;
        std::string text;
        bool matches;
    };
    // Patterns match the whole text, and case counts. * matches any run of characters, including
    // none. ? matches one character. Brackets take sets, ranges and ! for negation. A backslash
    // escapes the next character, and a lone [ with no closing bracket matches itself.
    const std::vector<Case> cases = {
        {"main", "main", true},
        {"main", "Main", false},
        {"main", "main ", false},
        {"main", "mai", false},
        {"*", "", true},
        {"m*", "main", true},
        {"*n", "main", true},
        {"m*x", "main", false},
        {"m?in", "main", true},
        {"[mn]ain", "nain", true},
        {"[!m]ain", "main", false},
        {"[a-c]x", "bx", true},
        {"\\*", "*", true},
        {"\\*", "a", false},
        {"[", "[", true},
        {"https://*.example.com/*", "https://a.example.com/x", true},
        {"https://*.example.com/*", "https://example.org/x", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(glob_match(c.pattern, c.text), c.matches) << c.pattern << " vs " << c.text;
    }
}

TEST(Permissions, DenialsWinAndRemoteGrantsMatchTheirUrlPattern) {
    // Denials are checked before grants: command c has a local grant but a "*" denial, so it is
    // refused. check_command_access answers with the grants that matched the call, or with
    // nothing.
    PermissionAuthority authority;
    // The remote grant is limited to URLs matching the pattern and to windows named main.
    GrantedCommand remote{CallContext::remote("https://*.example.com/*"), {"main"}, {}, std::nullopt};
    // This grant names no windows and only webviews matching view-*.
    GrantedCommand by_webview{CallContext::local(), {}, {"view-*"}, std::nullopt};
    authority.granted["plugin:x|a"] = {local_grant(), remote};
    authority.granted["plugin:x|b"] = {by_webview};
    authority.denied["plugin:x|c"] = {local_grant("*")};
    authority.granted["plugin:x|c"] = {local_grant()};

    auto local = authority.check_command_access("plugin:x|a", "main", "main", CallContext::local());
    ASSERT_TRUE(local.has_value());
    // A local call on command a matches only the local grant, not the remote one.
    EXPECT_EQ(*local, std::vector<GrantedCommand>{local_grant()});
    auto matching = authority.check_command_access("plugin:x|a", "main", "main",
                                                   CallContext::remote("https://app.example.com/page"));
    ASSERT_TRUE(matching.has_value());
    EXPECT_EQ(*matching, std::vector<GrantedCommand>{remote});
    EXPECT_FALSE(
        authority.check_command_access("plugin:x|a", "main", "main", CallContext::remote("https://example.org/"))
            .has_value());
    // Command b's grant names only webviews, so the window label does not matter: view-1 passes
    // and other does not.
    EXPECT_TRUE(authority.check_command_access("plugin:x|b", "any", "view-1", CallContext::local()).has_value());
    EXPECT_FALSE(authority.check_command_access("plugin:x|b", "any", "other", CallContext::local()).has_value());
    EXPECT_FALSE(authority.check_command_access("plugin:x|c", "main", "main", CallContext::local()).has_value());
    // A command with no entry at all is refused.
    EXPECT_FALSE(authority.check_command_access("plugin:x|d", "main", "main", CallContext::local()).has_value());
}

}  // namespace
}  // namespace shell_test
