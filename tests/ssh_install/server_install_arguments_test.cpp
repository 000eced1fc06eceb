/*
 * Tests the code that turns a `server_install` call's arguments into install options, and the code
 * that turns results back into answers. Requests are read from the "request" member in either
 * array or object form. Errors are reported in the shell's own wording, behind a prefix that names
 * the argument and command. Other tests cover trimming and port defaulting in
 * make_install_options, wiping the password from the call, reading the "__CHANNEL__:ID" lines
 * argument, compact JSON rendering of results and errors, and locating the known-hosts file from
 * XDG_DATA_HOME or HOME.
 */
#include "velquist/server_install/answer.hpp"
#include "velquist/server_install/request.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

namespace velquist::server_install {
namespace {

using shell::InvokePayload;
using shell::Json;

// Prefix every request error gets, except that the channel-format error further below is not
// wrapped.
const std::string REQUEST_WRAP = "invalid args `request` for command `server_install`: ";
const std::string LINES_WRAP = "invalid args `lines` for command `server_install`: ";

InvokePayload payload(const char* json) { return Json::parse(json); }

// Returns "(read)" on success, so that successes and errors can share one table of expected texts.
std::string request_error(const InvokePayload& arguments) {
    auto request = read_install_request(arguments);
    return request ? std::string("(read)") : request.error();
}

// A payload that is not an object, such as [1,2], counts as missing the key. In the array form,
// elements are checked in order as they are read. ["h","22"] therefore fails on the port's type
// before the length, and [1,22,"u","p",5] fails on the first element before its extra length. A
// null port in a three-element array still fails on length. Numbers are shown in full decimal:
// 1e21 as 1000000000000000000000.0. Whole-valued floats such as 22.0 are still refused as floating
// point.
TEST(ReadInstallRequest, RejectsWithTheShellsTexts) {
    const struct {
        const char* arguments;
        std::string expected;
    } cases[] = {
        {R"({})", REQUEST_WRAP + "command server_install missing required key request"},
        {R"({"lines":"__CHANNEL__:1"})", REQUEST_WRAP + "command server_install missing required key request"},
        {R"([1,2])", REQUEST_WRAP + "command server_install missing required key request"},
        {R"({"request":null})", REQUEST_WRAP + "invalid type: null, expected struct InstallRequest"},
        {R"({"request":true})", REQUEST_WRAP + "invalid type: boolean `true`, expected struct InstallRequest"},
        {R"({"request":-7})", REQUEST_WRAP + "invalid type: integer `-7`, expected struct InstallRequest"},
        {R"({"request":1.5})", REQUEST_WRAP + "invalid type: floating point `1.5`, expected struct InstallRequest"},
        {R"({"request":"h"})", REQUEST_WRAP + "invalid type: string \"h\", expected struct InstallRequest"},
        // Array form: length, element types, and which comes first.
        {R"({"request":[]})", REQUEST_WRAP + "invalid length 0, expected struct InstallRequest with 4 elements"},
        {R"({"request":["h"]})", REQUEST_WRAP + "invalid length 1, expected struct InstallRequest with 4 elements"},
        {R"({"request":["h",22]})", REQUEST_WRAP + "invalid length 2, expected struct InstallRequest with 4 elements"},
        {R"({"request":["h",null,"u"]})",
         REQUEST_WRAP + "invalid length 3, expected struct InstallRequest with 4 elements"},
        {R"({"request":["h","22"]})", REQUEST_WRAP + "invalid type: string \"22\", expected u16"},
        {R"({"request":["h",22,"u","p",5]})", REQUEST_WRAP + "invalid length 5, expected fewer elements in array"},
        {R"({"request":["h",22,"u","p",5,6]})", REQUEST_WRAP + "invalid length 6, expected fewer elements in array"},
        {R"({"request":[1,22,"u","p",5]})", REQUEST_WRAP + "invalid type: integer `1`, expected a string"},
        {R"({"request":["h",22,null,"p"]})", REQUEST_WRAP + "invalid type: null, expected a string"},
        {R"({"request":["h",22,"u",["p"]]})", REQUEST_WRAP + "invalid type: sequence, expected a string"},
        // Object form: members in ascending byte order, then the missing ones.
        {R"({"request":{}})", REQUEST_WRAP + "missing field `host`"},
        {R"({"request":{"host":"h"}})", REQUEST_WRAP + "missing field `user`"},
        {R"({"request":{"host":"h","user":"u"}})", REQUEST_WRAP + "missing field `password`"},
        {R"({"request":{"user":"u","password":"p"}})", REQUEST_WRAP + "missing field `host`"},
        {R"({"request":{"user":5,"host":7}})", REQUEST_WRAP + "invalid type: integer `7`, expected a string"},
        {R"({"request":{"user":5,"password":{},"host":"h"}})", REQUEST_WRAP + "invalid type: map, expected a string"},
        {R"({"request":{"port":"x","user":5}})", REQUEST_WRAP + "invalid type: string \"x\", expected u16"},
        {R"({"request":{"host":"h","user":"u","password":"p","port":-1}})",
         REQUEST_WRAP + "invalid value: integer `-1`, expected u16"},
        {R"({"request":{"host":"h","user":"u","password":"p","port":65536}})",
         REQUEST_WRAP + "invalid value: integer `65536`, expected u16"},
        {R"({"request":{"host":"h","user":"u","password":"p","port":22.5}})",
         REQUEST_WRAP + "invalid type: floating point `22.5`, expected u16"},
        {R"({"request":{"host":"h","user":"u","password":"p","port":22.0}})",
         REQUEST_WRAP + "invalid type: floating point `22.0`, expected u16"},
        {R"({"request":{"host":"h","user":"u","password":"p","port":1e21}})",
         REQUEST_WRAP + "invalid type: floating point `1000000000000000000000.0`, expected u16"},
        {R"({"request":{"host":"h","user":"u","password":"p","port":1e-7}})",
         REQUEST_WRAP + "invalid type: floating point `0.0000001`, expected u16"},
        {R"({"request":{"host":"h","user":"u","password":"p","port":-2.5e-10}})",
         REQUEST_WRAP + "invalid type: floating point `-0.00000000025`, expected u16"},
        {R"({"request":{"host":"h","user":"u","password":"p","port":"22"}})",
         REQUEST_WRAP + "invalid type: string \"22\", expected u16"},
        {R"({"request":{"host":"h","user":"u","password":"p","port":true}})",
         REQUEST_WRAP + "invalid type: boolean `true`, expected u16"},
        {R"({"request":{"host":"a\"b\\c","user":1}})", REQUEST_WRAP + "invalid type: integer `1`, expected a string"},
        {R"({"request":{"host":"h","password":"p","user":"u\"q"},"x":1,"port":[]})", "(read)"},
    };
    // The argument text is streamed on failure to show which case failed.
    for (const auto& c : cases) EXPECT_EQ(request_error(payload(c.arguments)), c.expected) << c.arguments;

    // A bytes payload is refused with its own text, still behind the request prefix.
    const InvokePayload bytes = std::vector<std::uint8_t>{1, 2, 3};
    EXPECT_EQ(
        request_error(bytes),
        REQUEST_WRAP + "command server_install expected a value for key request but the IPC call used a bytes payload");
}

TEST(ReadInstallRequest, OtherMembersAreNeverLookedAt) {
    // Unknown members inside the request are skipped, even one holding a bad "port", so the port
    // stays unset.
    const auto request = read_install_request(
        payload(R"({"request":{"aaa":null,"host":"h","password":"p","user":"u","zzz":{"port":"x"}}})"));
    ASSERT_TRUE(request.has_value()) << request.error();
    EXPECT_EQ(request->port, std::nullopt);
}

// The port becomes 22 only when it is absent or null; 0 is kept as 0. Host and user lose
// surrounding whitespace, including the Unicode no-break space U+00A0 and ideographic space U+3000
// in the user. The password keeps its blanks, and empty strings are accepted.
TEST(MakeInstallOptions, TrimsHostAndUserOnlyAndDefaultsThePort) {
    const struct {
        const char* arguments;
        std::string host;
        std::string user;
        std::string password;
        std::uint16_t port;
    } cases[] = {
        {R"({"request":{"host":"h","user":"u","password":"p"}})", "h", "u", "p", 22},
        {R"({"request":{"host":"h","user":"u","password":"p","port":null}})", "h", "u", "p", 22},
        {R"({"request":{"host":"h","user":"u","password":"p","port":0}})", "h", "u", "p", 0},
        {R"({"request":{"host":"h","user":"u","password":"p","port":65535}})", "h", "u", "p", 65535},
        {R"({"request":["h",2222,"u","p"]})", "h", "u", "p", 2222},
        {R"({"request":["h",null,"u","p"]})", "h", "u", "p", 22},
        {R"({"request":{"host":" \t server.example\n","user":"\u00a0 root \u3000","password":"  p w  "}})",
         "server.example", "root", "  p w  ", 22},
        {R"({"request":{"host":"","user":"","password":""}})", "", "", "", 22},
    };
    for (const auto& c : cases) {
        auto request = read_install_request(payload(c.arguments));
        ASSERT_TRUE(request.has_value()) << c.arguments << ": " << request.error();
        // make_install_options takes the request by value, so it is moved in here.
        const ssh_install::InstallOptions options = make_install_options(std::move(*request));
        EXPECT_EQ(options.host, c.host) << c.arguments;
        EXPECT_EQ(options.user, c.user) << c.arguments;
        EXPECT_EQ(options.password.view(), c.password) << c.arguments;
        EXPECT_EQ(options.port, c.port) << c.arguments;
    }
}

// "  root " trims to "root", so the built command must not contain "sudo".
TEST(MakeInstallOptions, RootWithBlanksAroundIsRoot) {
    auto request = read_install_request(payload(R"({"request":{"host":"h","user":"  root ","password":"p"}})"));
    ASSERT_TRUE(request.has_value());
    const ssh_install::InstallOptions options = make_install_options(std::move(*request));
    EXPECT_EQ(ssh_install::build_install_command(options.user, INSTALL_SCRIPT_URL, {}).find("sudo"), std::string::npos);
}

TEST(WipePassword, LeavesNoPasswordInTheArguments) {
    // Also from requests that are refused: their arguments go with the call all the same.
    for (const char* arguments :
         {R"({"request":{"host":"h","user":"u","password":"secret"}})", R"({"request":["h",null,"u","secret"]})",
          R"({"request":{"host":"h","password":"secret"}})", R"({"request":["h",null,"u","secret",5]})"}) {
        // wipe_password changes the call in place. Afterwards the dumped JSON must not contain the
        // secret anywhere, even for requests that fail to read.
        InvokePayload call = payload(arguments);
        wipe_password(call);
        EXPECT_EQ(std::get<Json>(call).dump().find("secret"), std::string::npos) << arguments;
    }
}

// The text must start with the exact, case-sensitive "__CHANNEL__:", followed by decimal digits
// with at most one leading '+'. Leading zeros are allowed. 4294967295 is the largest value, and
// 4294967296 overflows and is refused. Any space, sign other than '+', or trailing character is
// refused.
TEST(ReadLinesChannelId, AcceptsAU32WithOneOptionalPlus) {
    const struct {
        const char* lines;
        std::optional<std::uint32_t> id;
    } cases[] = {
        {"__CHANNEL__:0", 0u},
        {"__CHANNEL__:17", 17u},
        {"__CHANNEL__:+17", 17u},
        {"__CHANNEL__:007", 7u},
        {"__CHANNEL__:4294967295", 4294967295u},
        {"__CHANNEL__:4294967296", std::nullopt},
        {"__CHANNEL__:", std::nullopt},
        {"__CHANNEL__:+", std::nullopt},
        {"__CHANNEL__:-1", std::nullopt},
        {"__CHANNEL__:++1", std::nullopt},
        {"__CHANNEL__: 1", std::nullopt},
        {"__CHANNEL__:1 ", std::nullopt},
        {"__CHANNEL__:1x", std::nullopt},
        {"x__CHANNEL__:1", std::nullopt},
        {"__channel__:1", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        // "request" is null here, and the channel must still read, so the lines argument is read
        // independently of the request.
        Json arguments = {{"request", nullptr}, {"lines", c.lines}};
        const auto id = read_lines_channel_id(InvokePayload(arguments));
        if (c.id) {
            ASSERT_TRUE(id.has_value()) << c.lines << ": " << id.error();
            EXPECT_EQ(*id, *c.id);
        } else {
            ASSERT_FALSE(id.has_value()) << c.lines;
            // Unlike the missing or mistyped cases below, a bad channel format is reported without
            // the lines prefix.
            EXPECT_EQ(id.error(), std::string("invalid channel value `") + c.lines +
                                      "`, expected a string in the `__CHANNEL__:ID` format");
        }
    }
}

TEST(ReadLinesChannelId, WrapsMissingAndMistypedValues) {
    EXPECT_EQ(read_lines_channel_id(payload(R"({"request":{}})")).error(),
              LINES_WRAP + "command server_install missing required key lines");
    EXPECT_EQ(read_lines_channel_id(payload(R"({"lines":3})")).error(),
              LINES_WRAP + "invalid type: integer `3`, expected a string");
    EXPECT_EQ(read_lines_channel_id(payload(R"({"lines":null})")).error(),
              LINES_WRAP + "invalid type: null, expected a string");
}

// No whitespace, and the members come in the order exitCode, pairLink, hostKey. An absent link
// becomes null.
TEST(RenderInstallResult, IsCompactWithMembersInOrder) {
    EXPECT_EQ(render_install_result({3, std::nullopt, ""}), R"({"exitCode":3,"pairLink":null,"hostKey":""})");
    EXPECT_EQ(render_install_result({4294967295u, "https://p.example/x", "SHA256:abc"}),
              R"({"exitCode":4294967295,"pairLink":"https://p.example/x","hostKey":"SHA256:abc"})");
    const std::string odd = render_install_result({0, std::string("q\"b\\\b\t\n\f\r\x01\x1F\x7F\xC3\xA9"), "k\x02"});
    EXPECT_EQ(odd,
              "{\"exitCode\":0,\"pairLink\":\"q\\\"b\\\\\\b\\t\\n\\f\\r\\u0001\\u001f\x7F\xC3\xA9\","
              "\"hostKey\":\"k\\u0002\"}");
    // Parsing the text back must give the original string, which shows the escaping round-trips.
    const Json parsed = Json::parse(odd);
    EXPECT_EQ(parsed["pairLink"], "q\"b\\\b\t\n\f\r\x01\x1F\x7F\xC3\xA9");
}

TEST(RenderInstallError, PrefixesConnectAndSession) {
    using ssh_install::InstallError;
    // Connect and session errors get their kind and ": " before the text, while auth is the bare
    // word.
    EXPECT_EQ(render_install_error(InstallError::connect("timeout")), "connect: timeout");
    EXPECT_EQ(render_install_error(InstallError::auth()), "auth");
    EXPECT_EQ(render_install_error(InstallError::session("Failed to open channel (ConnectFailed)")),
              "session: Failed to open channel (ConnectFailed)");
}

// An absolute XDG_DATA_HOME is used as it stands. A relative or empty one falls back to HOME plus
// .local/share. With neither variable set, or with an empty identifier, the result is an empty
// path.
TEST(KnownHostsFile, FollowsTheXdgDataFolderOfTheIdentifier) {
    using Variables = std::map<std::string, std::string, std::less<>>;
    const struct {
        Variables variables;
        std::string_view identifier;
        std::filesystem::path expected;
    } cases[] = {
        {{{"XDG_DATA_HOME", "/data"}, {"HOME", "/home/ana"}}, "com.velquist.app", "/data/com.velquist.app/known_hosts"},
        {{{"HOME", "/home/ana"}}, "com.velquist.app", "/home/ana/.local/share/com.velquist.app/known_hosts"},
        {{{"XDG_DATA_HOME", "relative"}, {"HOME", "/home/ana"}},
         "com.example.other",
         "/home/ana/.local/share/com.example.other/known_hosts"},
        {{{"XDG_DATA_HOME", ""}, {"HOME", "/home/ana"}},
         "com.velquist.app",
         "/home/ana/.local/share/com.velquist.app/known_hosts"},
        {{}, "com.velquist.app", ""},
        {{{"HOME", "/home/ana"}}, "", ""},
    };
    for (const auto& c : cases) {
        const Variables variables = c.variables;
        // The environment is given as a function from a variable name to its value, so a test can
        // supply variables without touching the real environment. It captures the local map by
        // reference, so the map must outlive each call.
        const shell::platform::Environment environment = [&variables](std::string_view name) {
            const auto found = variables.find(name);
            return found == variables.end() ? std::nullopt : std::optional<std::string>(found->second);
        };
        EXPECT_EQ(known_hosts_file(c.identifier, environment), c.expected) << c.expected;
    }
}

}  // namespace
}  // namespace velquist::server_install
