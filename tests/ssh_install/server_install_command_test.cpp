// The whole command on the headless window shell: a page calls
// `server_install`, the task runs the install against a scripted SSH server,
// the lines arrive on the page's channel, and then the call is answered.
#include "velquist/server_install/answer.hpp"
#include "velquist/server_install/request.hpp"
#include "velquist/server_install/command.hpp"
#include "velquist/testing/scratch_dir.hpp"
#include "velquist/testing/scripted_ssh_server.hpp"

#include <shell/headless.hpp>
#include <shell/shell.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace velquist::server_install {
namespace {

using namespace std::chrono_literals;
using shell::Json;
using testing::ScriptAction;

// Serves an empty response for every request, because the test window loads no pages.
class LocalFiles final : public shell::FileProvider {
public:
    shell::LocalResponse serve(const shell::LocalRequest&, std::string_view) const override { return {}; }
};

shell::AppContext test_context() {
    shell::AppContext context;
    context.config.product_name = "Test";
    context.config.identifier = "com.example.install-test";
    context.config.version = *shell::SemVer::parse("1.0.0");
    shell::WindowConfig window;
    window.label = "main";
    window.title = "Test";
    // The window is only described here and is not created with the context. The setup callback
    // below builds it explicitly.
    window.create = false;
    context.config.windows = {window};
    context.files = std::make_unique<LocalFiles>();
    return context;
}

// answers counts how many times the call was answered, so a test can check there was exactly one.
// lines is the log of channel 7 in window "main".
struct CallOutcome {
    std::optional<shell::IpcAnswer> answer;
    std::size_t answers = 0;
    shell::headless::ChannelLog lines;
};

// Runs an application whose router hands `server_install` to the command's
// task, injects one call with `arguments` and waits for its answer.
CallOutcome call_server_install(Json arguments) {
    auto backend = std::make_shared<shell::headless::HeadlessBackend>();
    shell::Builder builder(backend);
    // Builds the "main" window from the same config the context uses. A failure to build ends
    // setup with its message.
    builder
        .setup([](shell::App& app) -> Expected<Ok, std::string> {
            shell::WindowConfig window = test_context().config.windows.front();
            auto built = app.build_window(window, {});
            if (!built) return Unexpected{built.error().message};
            return Ok{};
        })
        .invoke_handler([](shell::CommandCall call) {
            // Returning false leaves any other command unhandled.
            if (call.command() != COMMAND) return false;
            const shell::App app = call.app();
            return shell::spawn(app, server_install(std::move(call)));
        });
    auto app = std::move(builder).build(test_context());
    if (!app) throw std::runtime_error(app.error().message);
    // Bounds how long the backend waits while idle, so that a call that is never answered does not
    // hang the test forever.
    backend->set_idle_timeout(30s);

    std::shared_ptr<shell::headless::CallProbe> probe;
    // The call is injected only once the application is idle, so that the window exists when it is
    // sent.
    backend->when_idle([&] { probe = backend->invoke("main", std::string(COMMAND), std::move(arguments)); });
    // The exit is requested only after the probe reports an answer, so that app->run() returns
    // with the answer in place.
    backend->when([&] { return probe && probe->answered(); }, [&] { app->handle().request_exit(0); });
    EXPECT_EQ(app->run(), 0);
    CallOutcome outcome;
    outcome.answer = probe->value();
    outcome.answers = probe->count();
    // Channel 7 is the ID every test passes in its "__CHANNEL__:" argument.
    outcome.lines = backend->channel("main", 7);
    return outcome;
}

class ServerInstallCommand : public ::testing::Test {
protected:
    void SetUp() override {
        auto dir = testing::ScratchDir::create("velquist-command-test");
        ASSERT_TRUE(dir) << dir.error();
        dir_.emplace(std::move(*dir));
        // Host keys go to this test's own data folder.
        ::setenv("XDG_DATA_HOME", dir_->path().c_str(), 1);
    }

    std::optional<testing::ScratchDir> dir_;
};

TEST_F(ServerInstallCommand, StreamsTheLinesThenResolvesWithTheResult) {
    testing::ScriptedSshServerOptions options;
    options.user = "root";
    options.password = " pw ";
    options.script = {ScriptAction::out("step \"1\"\n"), ScriptAction::err("warn\t!\n"),
                      ScriptAction::out("VELQUIST_PAIR_LINK=https://pair.example/?a=1&b=\"2\"\n"),
                      ScriptAction::exit_status(3)};
    auto server = testing::ScriptedSshServer::start(options);
    ASSERT_TRUE(server) << server.error();

    // The host and user carry blanks that the command trims. The password " pw " keeps its spaces
    // and matches the server's. "+7" names channel 7.
    const CallOutcome outcome = call_server_install(
        {{"request",
          {{"host", " 127.0.0.1\n"}, {"port", (*server)->port()}, {"user", "\troot "}, {"password", " pw "}}},
         {"lines", "__CHANNEL__:+7"}});

    ASSERT_TRUE(outcome.answer.has_value());
    EXPECT_EQ(outcome.answers, 1u);
    // A non-zero exit status still resolves the call; it is part of the result, not an error.
    EXPECT_TRUE(outcome.answer->resolved) << outcome.answer->json;
    EXPECT_EQ(outcome.answer->json,
              "{\"exitCode\":3,\"pairLink\":\"https://pair.example/?a=1&b=\\\"2\\\"\",\"hostKey\":\"" +
                  (*server)->host_key_fingerprint() + "\"}");
    // Each line arrives on the channel as a JSON string, with its quotes and tab escaped.
    EXPECT_EQ(outcome.lines.messages,
              (std::vector<std::string>{"\"step \\\"1\\\"\"", "\"warn\\t!\"",
                                        "\"VELQUIST_PAIR_LINK=https://pair.example/?a=1&b=\\\"2\\\"\""}));
    EXPECT_TRUE(outcome.lines.ended) << "the channel is released before the answer";
    // Trimmed "root": no sudo in the command.
    ASSERT_EQ((*server)->exec_commands().size(), 1u);
    EXPECT_EQ((*server)->exec_commands()[0].find("sudo"), std::string::npos);
    // The host key went to the data folder under the identifier.
    std::ifstream known_hosts(dir_->path() / "com.example.install-test" / "known_hosts");
    std::string line;
    std::getline(known_hosts, line);
    // The recorded name puts the address in brackets followed by the port, since the port is not
    // 22.
    EXPECT_EQ(line, "[127.0.0.1]:" + std::to_string((*server)->port()) + " " + (*server)->host_public_key());
}

TEST_F(ServerInstallCommand, RejectsWithTheInstallErrorText) {
    testing::ScriptedSshServerOptions options;
    options.user = "ana";
    options.password = "pw";
    auto server = testing::ScriptedSshServer::start(options);
    ASSERT_TRUE(server) << server.error();
    const CallOutcome outcome = call_server_install(
        {{"request", Json::array({"127.0.0.1", (*server)->port(), "ana", "wrong"})}, {"lines", "__CHANNEL__:7"}});
    ASSERT_TRUE(outcome.answer.has_value());
    EXPECT_FALSE(outcome.answer->resolved);
    // The rejection is the error text as a JSON string, and no line reaches the channel.
    EXPECT_EQ(outcome.answer->json, "\"auth\"");
    EXPECT_TRUE(outcome.lines.messages.empty());
}

TEST_F(ServerInstallCommand, BadArgumentsAreRejectedBeforeAnyConnection) {
    testing::ScriptedSshServerOptions options;
    // A server is started only so that its connection count can show, at the end, that no case
    // ever connected.
    auto server = testing::ScriptedSshServer::start(options);
    ASSERT_TRUE(server) << server.error();
    const Json good_request = {{"host", "127.0.0.1"}, {"port", (*server)->port()}, {"user", "u"}, {"password", "p"}};
    const struct {
        Json arguments;
        std::string rejection;
    } cases[] = {
        {Json::object(),
         "invalid args `request` for command `server_install`: command server_install missing required key request"},
        {{{"request", nullptr}, {"lines", "__CHANNEL__:7"}},
         "invalid args `request` for command `server_install`: invalid type: null, expected struct InstallRequest"},
        {{{"request", good_request}},
         "invalid args `lines` for command `server_install`: command server_install missing required key lines"},
        {{{"request", good_request}, {"lines", "__CHANNEL__:-7"}},
         "invalid channel value `__CHANNEL__:-7`, expected a string in the `__CHANNEL__:ID` format"},
    };
    for (const auto& c : cases) {
        const CallOutcome outcome = call_server_install(c.arguments);
        ASSERT_TRUE(outcome.answer.has_value());
        EXPECT_FALSE(outcome.answer->resolved);
        // Compared as parsed JSON, because each rejection is a JSON string.
        EXPECT_EQ(Json::parse(outcome.answer->json), Json(c.rejection));
    }
    EXPECT_EQ((*server)->connection_count(), 0u);
}

}  // namespace
}  // namespace velquist::server_install
