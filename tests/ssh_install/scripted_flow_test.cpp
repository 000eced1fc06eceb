/*
 * Tests the installer's whole SSH run against scripted servers on the loopback. The fixture gives
 * each test a scratch folder and settings made for it. Each call to start() clears the recorded
 * hosts and replaces the server the fixture holds. install() then runs one install as "ana"
 * against that server. The tests check the lines the install collects, its outcome or error text,
 * timing bounds and what the server saw: commands, users, disconnect reasons and connection
 * counts. One test runs many installs at once, and another checks that no file descriptor outlives
 * a run.
 */
#include "install_runner.hpp"
#include "velquist/ssh_install/known_hosts.hpp"
#include "velquist/testing/channel_refusing_ssh_server.hpp"
#include "velquist/testing/fake_banner_server.hpp"
#include "velquist/testing/scripted_ssh_server.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace velquist::ssh_install::test {
namespace {

using namespace std::chrono_literals;
using testing::ScratchDir;
using testing::ScriptAction;
using testing::ScriptedSshServer;
using testing::ScriptedSshServerOptions;
using testing::ServerFailure;
using Lines = std::vector<std::string>;

// Built once from the UNFINISHED_TEXT macro, so that expected describe() texts for a session that
// never reported an exit status can be written as "session: " + UNFINISHED.
const std::string UNFINISHED(UNFINISHED_TEXT);

class ScriptedFlow : public ::testing::Test {
protected:
    // An ASSERT failure here ends SetUp with a fatal failure, and gtest then skips the test body.
    // dir_ is an optional so that it can be filled only after ScratchDir::create succeeds.
    // settings_ are derived from that folder, so they must come after it.
    void SetUp() override {
        auto dir = ScratchDir::create("velquist-install-test");
        ASSERT_TRUE(dir) << dir.error();
        dir_.emplace(std::move(*dir));
        settings_ = settings_in(*dir_);
    }

    // Every test server has a fresh host key, and the system may give a new
    // server the port of one this test started earlier. The installer would
    // then rightly refuse it as a host whose key changed, so each new server
    // starts with no host recorded.
    void forget_recorded_hosts() { std::filesystem::remove(settings_.known_hosts_file); }

    // Starts a server that plays `script` for user "ana" with password "pw".
    ScriptedSshServer& start(std::vector<ScriptAction> script, ServerFailure failure = ServerFailure::none,
                             std::chrono::milliseconds auth_delay = 0ms) {
        // This must happen before the server starts, so that the new host key is met as a first
        // contact.
        forget_recorded_hosts();
        ScriptedSshServerOptions options;
        options.user = "ana";
        options.password = "pw";
        options.script = std::move(script);
        options.failure = failure;
        options.auth_delay = auth_delay;
        auto server = ScriptedSshServer::start(std::move(options));
        // Throws instead of asserting because gtest's ASSERT macros only work in functions that
        // return void, and this one returns a reference.
        if (!server) throw std::runtime_error(server.error());
        // Assigning here destroys any server started earlier. A reference returned by an earlier
        // start() is then dangling, which is why the host-key test moves server_ out before
        // starting a second server.
        server_ = std::move(*server);
        return *server_;
    }

    // The default "pw" matches the password every start() gives the server. Tests pass other texts
    // to provoke an auth failure. Only the port, user and password are set on the request.
    FinishedInstall install(std::string password = "pw") {
        InstallRequest request;
        request.port = server_->port();
        request.user = "ana";
        request.password = std::move(password);
        return run_one_install(request, settings_);
    }

    // Empty until SetUp has created the folder.
    std::optional<ScratchDir> dir_;
    InstallSettings settings_;
    // Null until start() is called. install() dereferences it, so a test must start a server
    // before calling install().
    std::unique_ptr<ScriptedSshServer> server_;
};

// The script mixes stdout and stderr, a CR LF ending and a pair-link line. The result must keep
// all three lines in the order sent, with their line endings removed, and take the link from the
// text after VELQUIST_PAIR_LINK=.
TEST_F(ScriptedFlow, StreamsLinesAndReportsTheOutcome) {
    ScriptedSshServer& server = start({
        ScriptAction::out("installing\r\n"),
        ScriptAction::err("warning: x\n"),
        ScriptAction::out("VELQUIST_PAIR_LINK=https://pair.example/abc\n"),
        ScriptAction::exit_status(0),
    });
    const FinishedInstall done = install();
    ASSERT_NE(done.outcome(), nullptr) << done.describe();
    EXPECT_EQ(done.outcome()->exit_status, 0u);
    EXPECT_EQ(done.outcome()->pair_link, "https://pair.example/abc");
    EXPECT_EQ(done.outcome()->host_key, server.host_key_fingerprint());
    EXPECT_EQ(done.lines, (Lines{"installing", "warning: x", "VELQUIST_PAIR_LINK=https://pair.example/abc"}));
    // The only command the client executes is the one build_install_command makes for user "ana"
    // and the test script URL.
    EXPECT_EQ(server.exec_commands(), Lines{build_install_command("ana", TEST_SCRIPT_URL, {})});
    EXPECT_EQ(server.users_seen(), Lines{"ana"});
    // The goodbye really reaches the server, as "by application".
    EXPECT_TRUE(server.wait_for_finished_connections(1, 5s));
    EXPECT_EQ(server.disconnect_reasons(), std::vector<std::uint32_t>{11});
}

struct OutputCase {
    const char* name;
    std::vector<ScriptAction> script;
    Lines lines;
    std::optional<std::uint32_t> exit_status;  // nothing: the run ends in the unfinished-session error
    std::optional<std::string> pair_link;
};

TEST_F(ScriptedFlow, OutputAndExitStatusAsTheServerSentThem) {
    // The UTF-8 encoding of U+FFFD, the replacement character. The case with an invalid byte
    // expects it in place of the lone 0xFF.
    const std::string fffd = "\xEF\xBF\xBD";
    // Each stream keeps its own unfinished line. In the first case, "abc" waits on stdout while
    // "err\n" completes a stderr line, so the lines are "err" and then "abcdef". At the end, any
    // unfinished stdout line is flushed before any unfinished stderr line.
    const OutputCase cases[] = {
        {"stderr line interleaves with an unfinished stdout line",
         {ScriptAction::out("abc"), ScriptAction::err("err\n"), ScriptAction::out("def\n"),
          ScriptAction::exit_status(0)},
         {"err", "abcdef"},
         0u,
         std::nullopt},
        {"UTF-8 split between messages, and an invalid byte",
         {ScriptAction::out("caf\xC3"), ScriptAction::out("\xA9\n\xFF\n"), ScriptAction::exit_status(0)},
         {"caf\xC3\xA9", fffd},
         0u,
         std::nullopt},
        {"line ends CR LF, LF, CR; empty lines dropped; unfinished line flushed",
         {ScriptAction::out("a\r\nb\n\n\r\nc\rd"), ScriptAction::exit_status(0)},
         {"a", "b", "c", "d"},
         0u,
         std::nullopt},
        {"unfinished stdout comes before unfinished stderr",
         {ScriptAction::err("tail-err"), ScriptAction::out("tail-out"), ScriptAction::exit_status(0)},
         {"tail-out", "tail-err"},
         0u,
         std::nullopt},
        {"the last of two exit statuses wins",
         {ScriptAction::exit_status(1), ScriptAction::exit_status(0)},
         {},
         0u,
         std::nullopt},
        {"non-zero exit status is an outcome", {ScriptAction::exit_status(3)}, {}, 3u, std::nullopt},
        {"the full unsigned range", {ScriptAction::exit_status(0xFFFFFFFFu)}, {}, 0xFFFFFFFFu, std::nullopt},
        {"output after the exit status still arrives",
         {ScriptAction::exit_status(7), ScriptAction::out("late\n")},
         {"late"},
         7u,
         std::nullopt},
        {"pair link on stderr; the last one wins",
         {ScriptAction::out("VELQUIST_PAIR_LINK=https://first.example\n"),
          ScriptAction::err("  VELQUIST_PAIR_LINK=\thttps://second.example extra\n"), ScriptAction::out("done\n"),
          ScriptAction::exit_status(0)},
         {"VELQUIST_PAIR_LINK=https://first.example", "  VELQUIST_PAIR_LINK=\thttps://second.example extra", "done"},
         0u,
         "https://second.example"},
        {"killed by a signal: lines arrive, then no outcome",
         {ScriptAction::out("VELQUIST_PAIR_LINK=https://x.example\n"), ScriptAction::exit_signal("KILL")},
         {"VELQUIST_PAIR_LINK=https://x.example"},
         std::nullopt,
         std::nullopt},
        {"channel closed without any exit status",
         {ScriptAction::out("bye\n"), ScriptAction::close()},
         {"bye"},
         std::nullopt,
         std::nullopt},
    };
    // Each case gets a fresh server through start(), which destroys the previous one. SCOPED_TRACE
    // adds the case name to every failure inside the loop.
    for (const OutputCase& c : cases) {
        SCOPED_TRACE(c.name);
        start(c.script);
        const FinishedInstall done = install();
        EXPECT_EQ(done.lines, c.lines);
        if (c.exit_status) {
            ASSERT_NE(done.outcome(), nullptr) << done.describe();
            EXPECT_EQ(done.outcome()->exit_status, *c.exit_status);
            EXPECT_EQ(done.outcome()->pair_link, c.pair_link);
        } else {
            EXPECT_EQ(done.describe(), "session: " + UNFINISHED);
        }
    }
}

TEST_F(ScriptedFlow, ManyLinesArriveInOrder) {
    // 50000 stdout lines of 80 characters, then 10 stderr lines of 200, test that order holds
    // under volume.
    constexpr std::size_t COUNT = 50000;
    start({ScriptAction::lines(COUNT, 80), ScriptAction::lines(10, 200, ScriptAction::Stream::standard_error),
           ScriptAction::exit_status(0)});
    const FinishedInstall done = install();
    ASSERT_NE(done.outcome(), nullptr) << done.describe();
    // Asserted before indexing, so that a short result cannot read past the end of done.lines.
    ASSERT_EQ(done.lines.size(), COUNT + 10);
    // generated_line numbers lines from 1, hence i + 1. ASSERT stops at the first mismatch instead
    // of reporting up to 50000 failures.
    for (std::size_t i = 0; i < COUNT; ++i) {
        ASSERT_EQ(done.lines[i], ScriptAction::generated_line(i + 1, 80)) << i;
    }
    // The last line is the tenth stderr line, because the script sends every stdout line before
    // any stderr line.
    EXPECT_EQ(done.lines.back(), ScriptAction::generated_line(10, 200));
}

TEST_F(ScriptedFlow, RefusedChannelNamesTheReason) {
    start({ScriptAction::exit_status(0)}, ServerFailure::refuse_channel);
    const FinishedInstall done = install();
    EXPECT_EQ(done.describe(), "session: Failed to open channel (AdministrativelyProhibited)");
    EXPECT_TRUE(done.lines.empty());
    // The refusal comes before any exec, so the server never receives a command.
    EXPECT_TRUE(server_->exec_commands().empty());
}

// libssh's server can refuse only with code 1; the others come from a small Paramiko server.
TEST_F(ScriptedFlow, EveryStandardRefusalReasonIsNamed) {
    // The test is skipped, not failed, when the refusing server cannot be run on this machine.
    if (auto reason = testing::ChannelRefusingSshServer::unavailable_reason()) GTEST_SKIP() << *reason;
    // The four reason codes that SSH defines for a refused channel open, each paired with the name
    // the installer must show.
    const std::pair<std::uint32_t, std::string> reasons[] = {
        {1, "AdministrativelyProhibited"}, {2, "ConnectFailed"}, {3, "UnknownChannelType"}, {4, "ResourceShortage"}};
    for (const auto& [code, name] : reasons) {
        // Each refusing server has a new key and may reuse an earlier port, so the record is
        // cleared on every pass.
        forget_recorded_hosts();
        auto server = testing::ChannelRefusingSshServer::start({.user = "ana", .password = "pw", .reason = code});
        ASSERT_TRUE(server) << server.error();
        InstallRequest request;
        request.port = (*server)->port();
        request.user = "ana";
        request.password = "pw";
        const FinishedInstall done = run_one_install(request, settings_);
        EXPECT_EQ(done.describe(), "session: Failed to open channel (" + name + ")");
    }
}

// Authentication finished, because users_seen holds "ana", but the connection closed before the
// channel answer. The run reports "Disconnected" and sends no command.
TEST_F(ScriptedFlow, ConnectionClosedBeforeTheChannelAnswerIsDisconnected) {
    start({ScriptAction::exit_status(0)}, ServerFailure::close_before_channel);
    const FinishedInstall done = install();
    EXPECT_EQ(done.describe(), "session: Disconnected");
    EXPECT_EQ(server_->users_seen(), Lines{"ana"});
    EXPECT_TRUE(server_->exec_commands().empty());
}

TEST_F(ScriptedFlow, RefusedExecEndsAsUnfinished) {
    // The scripted output is never sent, because the server refuses the exec request.
    start({ScriptAction::out("never sent\n"), ScriptAction::exit_status(0)}, ServerFailure::refuse_exec);
    EXPECT_EQ(install().describe(), "session: " + UNFINISHED);
}

TEST_F(ScriptedFlow, WrongPasswordIsAuth) {
    start({ScriptAction::exit_status(0)});
    // The password must match exactly. Empty text and a leading or trailing space are all refused,
    // so the password is not trimmed on this path. One server serves all four tries.
    for (const char* password : {"wrong", "", " pw", "pw "}) {
        const FinishedInstall done = install(password);
        EXPECT_EQ(done.describe(), "auth") << '"' << password << '"';
    }
    EXPECT_TRUE(server_->exec_commands().empty());
}

TEST_F(ScriptedFlow, NulInsideTheCredentialsIsRefusedBeforeAnythingIsSent) {
    // The text before the NUL is right: cut there, it would log in.
    using namespace std::string_literals;
    const struct {
        const char* name;
        std::string user;
        std::string password;
    } cases[] = {
        {"password with a wrong tail", "ana", "pw\0wrong"s},
        {"password that ends in a NUL", "ana", "pw\0"s},
        {"user name with a tail", "ana\0root"s, "pw"},
    };
    // A connection count of zero after every case shows that the embedded NUL is refused before
    // the client connects at all.
    ScriptedSshServer& server = start({ScriptAction::exit_status(0)});
    for (const auto& c : cases) {
        InstallRequest request;
        request.port = server.port();
        request.user = c.user;
        request.password = c.password;
        EXPECT_EQ(run_one_install(request, settings_).describe(), "auth") << c.name;
    }
    EXPECT_EQ(server.connection_count(), 0u);
}

TEST_F(ScriptedFlow, ConnectionClosedBeforeTheAuthAnswerIsAuth) {
    // Losing the connection while waiting for the auth answer is reported as "auth", not as a
    // connect or session error.
    start({ScriptAction::exit_status(0)}, ServerFailure::close_before_auth);
    EXPECT_EQ(install().describe(), "auth");
}

TEST_F(ScriptedFlow, ServerThatNeverAnswersAuthIsGivenUpByKeepalive) {
    settings_.keepalive_interval = 200ms;
    settings_.keepalive_max = 2;
    start({ScriptAction::exit_status(0)}, ServerFailure::ignore_auth);
    const FinishedInstall done = install();
    EXPECT_EQ(done.describe(), "auth");
    // Three silent intervals: more than keepalive_max missed in a row.
    EXPECT_GE(done.took, 550ms);
    // The upper bound catches a run that hangs instead of giving up.
    EXPECT_LT(done.took, 5s);
}

TEST_F(ScriptedFlow, SlowAuthenticationIsNotCutOffByTheConnectLimit) {
    // The 1s connect limit is shorter than the 1.5s auth delay. The run must still succeed, so
    // that limit does not cover authentication.
    settings_.connect_timeout = 1s;
    start({ScriptAction::exit_status(0)}, ServerFailure::none, 1500ms);
    const FinishedInstall done = install();
    ASSERT_NE(done.outcome(), nullptr) << done.describe();
    EXPECT_GE(done.took, 1500ms);
}

TEST_F(ScriptedFlow, SilentServerIsGivenUpByKeepalive) {
    settings_.keepalive_interval = 200ms;
    settings_.keepalive_max = 3;
    start({ScriptAction::out("started\n")}, ServerFailure::silent_after_exec);
    const FinishedInstall done = install();
    EXPECT_EQ(done.describe(), "session: " + UNFINISHED);
    // keepalive_max 3 gives up after four silent intervals, 4 × 200ms = 800ms; 750ms leaves 50ms
    // of slack.
    EXPECT_GE(done.took, 750ms);
    EXPECT_LT(done.took, 5s);
}

TEST_F(ScriptedFlow, KeepaliveCountsFromTheLastPacketReceived) {
    // The last output arrives one interval and a little after the
    // connection is ready, so that checks kept on a schedule from the
    // connection's start would come almost a whole interval late.
    constexpr auto interval = 400ms;
    settings_.keepalive_interval = interval;
    settings_.keepalive_max = 3;
    start({ScriptAction::out("first\n"), ScriptAction::pause_for(interval), ScriptAction::out("last\n")},
          ServerFailure::silent_after_script);
    const FinishedInstall done = install();
    EXPECT_EQ(done.describe(), "session: " + UNFINISHED);
    // Asserted so that line_times.back() below exists and belongs to "last".
    ASSERT_EQ(done.lines, (Lines{"first", "last"}));
    // Given up when the fourth interval without a packet ends.
    const auto silence = done.took - done.line_times.back();
    // With a 400ms interval the run must end between 1550ms and 1800ms after "last" arrived. A
    // schedule counted from the connection's start would end nearly an interval earlier than that.
    EXPECT_GE(silence, 4 * interval - 50ms);
    EXPECT_LT(silence, 4 * interval + interval / 2);
}

TEST_F(ScriptedFlow, SilentServerIsGivenUpByTheInactivityLimit) {
    // Keepalive is set to zero here, so that the 600ms inactivity limit is what ends the wait;
    // 550ms leaves 50ms of slack.
    settings_.keepalive_interval = 0ms;
    settings_.inactivity_timeout = 600ms;
    start({}, ServerFailure::silent_after_exec);
    const FinishedInstall done = install();
    EXPECT_EQ(done.describe(), "session: " + UNFINISHED);
    EXPECT_GE(done.took, 550ms);
    EXPECT_LT(done.took, 5s);
}

TEST_F(ScriptedFlow, QuietButAnsweringServerIsKeptAsLongAsItTakes) {
    settings_.keepalive_interval = 150ms;
    // A 1500ms pause is ten keepalive intervals with a limit of one missed answer. The run must
    // still succeed, because the server answers the keepalives during the pause.
    settings_.keepalive_max = 1;
    start({ScriptAction::out("working\n"), ScriptAction::pause_for(1500ms), ScriptAction::out("done\n"),
           ScriptAction::exit_status(0)});
    const FinishedInstall done = install();
    ASSERT_NE(done.outcome(), nullptr) << done.describe();
    EXPECT_EQ(done.lines, (Lines{"working", "done"}));
}

TEST_F(ScriptedFlow, FirstContactIsRecordedAndAChangedKeyIsRefusedBeforeThePassword) {
    start({ScriptAction::exit_status(0)});
    // Moved out of server_ so that the start() below does not destroy the first server while this
    // test still reads its port and key.
    const std::unique_ptr<ScriptedSshServer> kept = std::move(server_);
    const ScriptedSshServer& first = *kept;
    server_ = nullptr;
    InstallRequest request;
    request.port = first.port();
    request.user = "ana";
    request.password = "pw";
    ASSERT_NE(run_one_install(request, settings_).outcome(), nullptr);
    std::ifstream recorded(settings_.known_hosts_file);
    std::string line;
    std::getline(recorded, line);
    // The first contact adds a line holding the known-hosts name for the address and port,
    // followed by the server's public key.
    EXPECT_EQ(line, known_hosts_name("127.0.0.1", first.port()) + " " + first.host_public_key());
    ASSERT_NE(run_one_install(request, settings_).outcome(), nullptr) << "the same key again is fine";

    // Another server on a port the file knows with some other key.
    ScriptedSshServer& second = start({ScriptAction::exit_status(0)});
    // start() removed the file, so after this append it holds only one entry: the second server's
    // port with the first server's key. That makes the second server look like a known host whose
    // key has changed.
    std::ofstream(settings_.known_hosts_file, std::ios::app)
        << known_hosts_name("127.0.0.1", second.port()) << " " << first.host_public_key() << "\n";
    const FinishedInstall refused = install();
    ASSERT_NE(refused.error(), nullptr) << refused.describe();
    EXPECT_EQ(refused.error()->kind, InstallError::Kind::Connect);
    // The error names the address, the port and both fingerprints, the recorded one and the one
    // offered.
    for (const std::string& part : {std::string("127.0.0.1"), "port " + std::to_string(second.port()),
                                    first.host_key_fingerprint(), second.host_key_fingerprint()}) {
        EXPECT_NE(refused.error()->text.find(part), std::string::npos) << part << " in " << refused.error()->text;
    }
    EXPECT_TRUE(second.users_seen().empty()) << "no password may reach a server with a changed key";
}

TEST_F(ScriptedFlow, RunsSideBySideWithoutMixingOutput) {
    start({ScriptAction::lines(2000, 60), ScriptAction::exit_status(5)});
    // Twenty identical requests to one server go through run_installs with 4 as its third
    // argument. Every result must hold exactly its own 2000 lines and exit status 5.
    std::vector<InstallRequest> requests(20);
    for (InstallRequest& request : requests) {
        request.port = server_->port();
        request.user = "ana";
        request.password = "pw";
    }
    const std::vector<FinishedInstall> all = run_installs(requests, settings_, 4);
    for (const FinishedInstall& done : all) {
        ASSERT_NE(done.outcome(), nullptr) << done.describe();
        EXPECT_EQ(done.outcome()->exit_status, 5u);
        ASSERT_EQ(done.lines.size(), 2000u);
        EXPECT_EQ(done.lines[1999], ScriptAction::generated_line(2000, 60));
    }
}

TEST_F(ScriptedFlow, NoDescriptorOutlivesARun) {
    start({ScriptAction::out("x\n"), ScriptAction::exit_status(0)});
    ASSERT_NE(install().outcome(), nullptr);  // warm-up: the known-hosts file and the server exist now
    // The server-side close of the warm-up connection must finish before the baseline is counted,
    // or its descriptor would be counted in the baseline.
    ASSERT_TRUE(server_->wait_for_finished_connections(1, 5s));
    const std::size_t before = open_descriptor_count();

    ASSERT_NE(install().outcome(), nullptr);
    EXPECT_EQ(install("wrong").describe(), "auth");
    settings_.keepalive_interval = 100ms;
    settings_.keepalive_max = 1;
    // Only the port is set, and port 1 is expected to refuse the connection, so this covers the
    // connect-failure path.
    InstallRequest closed_port;
    closed_port.port = 1;
    EXPECT_NE(run_one_install(closed_port, settings_).error(), nullptr);
    // Kept alive so that its connection count can be awaited at the end, because the next start()
    // would destroy it.
    std::unique_ptr<ScriptedSshServer> success = std::move(server_);

    start({}, ServerFailure::refuse_channel);
    EXPECT_NE(install().error(), nullptr);
    start({}, ServerFailure::ignore_auth);
    EXPECT_EQ(install().describe(), "auth");
    start({}, ServerFailure::silent_after_exec);
    EXPECT_EQ(install().describe(), "session: " + UNFINISHED);
    // Destroys the last failing server before the banner case and the final count.
    server_.reset();
    {
        // Given up at the connect limit in the middle of the key exchange.
        testing::FakeBannerServerOptions stuck;
        stuck.mode = testing::BannerMode::custom_bytes;
        // Only a version banner is sent and nothing more, so the key exchange stalls until the
        // 300ms connect limit.
        stuck.bytes = "SSH-2.0-Fake_1.0\r\n";
        auto banner = testing::FakeBannerServer::start(stuck);
        ASSERT_TRUE(banner) << banner.error();
        settings_.connect_timeout = 300ms;
        InstallRequest request;
        request.port = (*banner)->port();
        request.user = "ana";
        request.password = "pw";
        EXPECT_EQ(run_one_install(request, settings_).describe(), "connect: timeout");
    }

    // The kept server has served three connections: the warm-up, the second success and the wrong
    // password. All of them must be closed before the counts are compared.
    ASSERT_TRUE(success->wait_for_finished_connections(3, 5s));
    EXPECT_EQ(open_descriptor_count(), before);
}

}  // namespace
}  // namespace velquist::ssh_install::test
