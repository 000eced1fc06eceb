// The autostart plugin's commands through the gate of a headless
// application, on a sign-in store scripted in memory.

#include "harness.hpp"
#include "scripted_sign_in_store.hpp"

#include <shell/plugins/autostart.hpp>

#include <thread>

namespace shell_test {
namespace {

using namespace sign_in_testing;

// Names the package "Velquist" and grants four commands, including "nope", which the plugin has no
// command for, so that call ends in "Command nope not found".
AppContext autostart_context() {
    AppContext context = test_context();
    context.package_info.name = "Velquist";
    for (const char* command : {"plugin:autostart|enable", "plugin:autostart|disable", "plugin:autostart|is_enabled",
                                "plugin:autostart|nope"}) {
        context.permissions.granted[command] = {local_grant()};
    }
    return context;
}

// An application with the main window and the autostart plugin on `store`,
// for the program at `program`.
Result<Application> build_autostart_app(const std::shared_ptr<HeadlessBackend>& backend,
                                        std::shared_ptr<ScriptedStore> store, std::filesystem::path program) {
    Builder builder(backend);
    builder.setup(build_main_window);
    // The plugin is given "--minimized" as the start-up arguments, the scripted store, and a
    // function that always returns `program` as the path of the program.
    builder.plugin(make_autostart_plugin({{"--minimized"}, std::move(store), [program = std::move(program)] {
                                              return velquist::Expected<std::filesystem::path, OsError>(program);
                                          }}));
    return std::move(builder).build(autostart_context());
}

// Encodes the text as a JSON string, the form in which a probe holds a rejection; for example,
// rejection("x") gives "\"x\"".
std::string rejection(std::string_view text) { return Json(std::string(text)).dump(); }

TEST(AutostartPlugin, CommandsRunOnTheRuntimeAndAnswerNullNullAndABoolean) {
    auto store = std::make_shared<ScriptedStore>();
    store->unelevated();
    auto backend = std::make_shared<HeadlessBackend>();
    auto app = build_autostart_app(backend, store, "/opt/Velquist app/velquist");
    ASSERT_TRUE(app) << app.error().diagnostic();

    const auto main_thread = std::this_thread::get_id();
    struct Step {
        std::string command;
        std::string answer;  // JSON text
    };
    const std::vector<Step> steps = {
        {"plugin:autostart|is_enabled", "false"}, {"plugin:autostart|enable", "null"},
        {"plugin:autostart|is_enabled", "true"},  {"plugin:autostart|disable", "null"},
        {"plugin:autostart|is_enabled", "false"}, {"plugin:autostart|nope", rejection("Command nope not found")},
    };
    // Each call is answered on the main thread after its task has run, so
    // the next one is injected only once the previous answer is in.
    std::vector<std::shared_ptr<headless::CallProbe>> probes;
    for (const Step& step : steps) {
        // Every step waits on the same condition: the last probe has been answered, or none exists
        // yet. After a step injects its call, the new unanswered probe holds back the remaining
        // steps until its answer arrives.
        backend->when(
            [&] { return probes.empty() || probes.back()->answered(); },
            [&, command = step.command] { probes.push_back(backend->invoke("main", command, Json::object())); });
    }
    // The exit is requested only after all six calls exist and the last one has been answered.
    backend->when([&] { return probes.size() == steps.size() && probes.back()->answered(); },
                  [&] { app->handle().request_exit(0); });
    EXPECT_EQ(app->run(), 0);

    ASSERT_EQ(probes.size(), steps.size());
    for (std::size_t i = 0; i < steps.size(); ++i) {
        ASSERT_TRUE(probes[i]->value()) << steps[i].command;
        EXPECT_EQ(probes[i]->value()->json, steps[i].answer) << steps[i].command;
        // Each call must be answered exactly once.
        EXPECT_EQ(probes[i]->count(), 1u) << steps[i].command;
    }
    // The non-empty check keeps the loop below from passing without checking anything; every store
    // access must have happened off the main thread.
    ASSERT_FALSE(store->threads().empty());
    for (const std::thread::id thread : store->threads()) {
        EXPECT_NE(thread, main_thread) << "the store was used on the main thread";
    }
}

TEST(AutostartPlugin, AFailureIsRejectedWithTheSystemsText) {
    auto store = std::make_shared<ScriptedStore>();
    store->unelevated();
    // Makes the store's create_run_list step under the user root fail with access denied and
    // ACCESS_DENIED's text, so enable must reject with that text and the OS error number.
    store->fail(SignInRoot::user, "create_run_list", StoreFailure::access_denied, ACCESS_DENIED);
    auto backend = std::make_shared<HeadlessBackend>();
    auto app = build_autostart_app(backend, store, "/usr/bin/velquist");
    ASSERT_TRUE(app) << app.error().diagnostic();
    const auto probe = run_one_call(*backend, *app, "plugin:autostart|enable");
    ASSERT_TRUE(probe && probe->value());
    // resolved is false for a rejected call.
    EXPECT_FALSE(probe->value()->resolved);
    EXPECT_EQ(probe->value()->json, rejection("Access is denied. (os error -2147024891)"));
}

TEST(AutostartPlugin, SetUpTakesTheEntryFromThePackageAndFailsWithoutTheProgramsPath) {
    auto store = std::make_shared<ScriptedStore>();
    {
        auto backend = std::make_shared<HeadlessBackend>();
        Builder builder(backend);
        // The program path lookup fails here with OS error 2, so building must fail with a
        // diagnostic that names the autostart plugin and the error in "(os error N)" form.
        builder.plugin(make_autostart_plugin({{"--minimized"}, store, [] {
                                                  return velquist::Expected<std::filesystem::path, OsError>(
                                                      velquist::Unexpected{OsError{2, "No such file or directory"}});
                                              }}));
        auto app = std::move(builder).build(autostart_context());
        ASSERT_FALSE(app);
        EXPECT_THAT(app.error().diagnostic(), ::testing::HasSubstr("autostart"));
        EXPECT_THAT(app.error().diagnostic(), ::testing::HasSubstr("No such file or directory (os error 2)"));
    }
    // Set up with a path: enable writes exactly the settings.
    auto backend = std::make_shared<HeadlessBackend>();
    auto app = build_autostart_app(backend, store, "/opt/Velquist app/velquist");
    ASSERT_TRUE(app) << app.error().diagnostic();
    run_one_call(*backend, *app, "plugin:autostart|enable");
    // enable stores the entry under the package name, with the program path kept as given, spaces
    // included, and the argument list exactly {"--minimized"}.
    ASSERT_TRUE(store->machine.commands.contains("Velquist"));
    EXPECT_EQ(store->machine.commands.at("Velquist").program, "/opt/Velquist app/velquist");
    EXPECT_EQ(store->machine.commands.at("Velquist").arguments, std::vector<std::string>{"--minimized"});
}

}  // namespace
}  // namespace shell_test
