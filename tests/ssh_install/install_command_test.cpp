/*
 * Pins down the shell text that build_install_command produces for a remote install. It also tests
 * shell_quote, which quotes the URL and every environment value, and extract_pair_link, which
 * takes the link after the VELQUIST_PAIR_LINK= marker out of one output line. The command tests
 * compare exact strings and lengths, so any change to the fixed wording must update them together.
 * The other tests cover the user rule for sudo, the environment-key filter and the quoting of
 * values that contain quotes.
 */
#include "velquist/ssh_install/install_command.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using velquist::ssh_install::build_install_command;
using velquist::ssh_install::EnvironmentEntries;
using velquist::ssh_install::extract_pair_link;
using velquist::ssh_install::shell_quote;

// Restarts each search one byte past the previous hit, so overlapping matches would each be
// counted. "sudo -n " cannot overlap itself, so here this is a plain count.
std::size_t count_of(const std::string& haystack, const std::string& needle) {
    std::size_t count = 0;
    for (std::size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) ++count;
    return count;
}

TEST(ShellQuote, WrapsInSingleQuotesAndEscapesOnlyTheQuote) {
    const struct {
        std::string input;
        std::string expected;
    } cases[] = {
        {"", "''"},
        {"'", "''\\'''"},
        {"plain", "'plain'"},
        {"a b $HOME \\ \" `x` \n;", "'a b $HOME \\ \" `x` \n;'"},
        {"it's", "'it'\\''s'"},
        {"''", "''\\'''\\'''"},
    };
    for (const auto& c : cases) EXPECT_EQ(shell_quote(c.input), c.expected) << c.input;
    // A lone quote becomes six bytes: an empty quoted string '', the escaped quote \' and another
    // empty quoted string ''.
    EXPECT_EQ(shell_quote("'").size(), 6u);
}

constexpr const char* URL = "https://get.velquist.app/install.sh";

TEST(BuildInstallCommand, NonRootCommandIsExact) {
    // In the expected text, curl is installed only when command -v cannot find it, and apt's
    // output is discarded. The script is then piped to bash through env, where any taken
    // environment entries go.
    EXPECT_EQ(build_install_command("alice", URL, {}),
              "export DEBIAN_FRONTEND=noninteractive; command -v curl >/dev/null 2>&1 || { "
              "sudo -n apt-get update -qq && sudo -n apt-get install -y -qq curl ca-certificates; } "
              ">/dev/null; curl -fsSL 'https://get.velquist.app/install.sh' | sudo -n env bash");
}

TEST(BuildInstallCommand, RootCommandIsExact) {
    // The root form is the same text with each "sudo -n " removed.
    EXPECT_EQ(build_install_command("root", URL, {}),
              "export DEBIAN_FRONTEND=noninteractive; command -v curl >/dev/null 2>&1 || { "
              "apt-get update -qq && apt-get install -y -qq curl ca-certificates; } "
              ">/dev/null; curl -fsSL 'https://get.velquist.app/install.sh' | env bash");
}

TEST(BuildInstallCommand, LengthIsFixedPartsPlusQuotedUrl) {
    const std::string url31 = "https://example.org/install.sh";  // 30 bytes
    ASSERT_EQ((url31 + "x").size(), 31u);
    // The non-root command is 205 bytes plus the URL, and the root command is 181 bytes plus the
    // URL; the URL's two quotes count in the fixed part. With this 31-byte URL that gives 205 + 31
    // = 236 and 181 + 31 = 212. The 24-byte gap is three "sudo -n " prefixes of 8 bytes each.
    EXPECT_EQ(build_install_command("bob", url31 + "x", {}).size(), 236u);
    EXPECT_EQ(build_install_command("root", url31 + "x", {}).size(), 212u);
    for (const std::string& url : {std::string(), std::string("h"), std::string(URL), std::string(300, 'u')}) {
        // None of these URLs holds a single quote, so quoting adds exactly two bytes and the
        // length grows byte for byte with the URL, from empty up to 300 bytes.
        EXPECT_EQ(build_install_command("bob", url, {}).size(), 205 + url.size()) << url;
        EXPECT_EQ(build_install_command("root", url, {}).size(), 181 + url.size()) << url;
    }
}

TEST(BuildInstallCommand, OnlyExactlyRootSkipsSudo) {
    const std::string root = build_install_command("root", URL, {});
    EXPECT_EQ(root.find("sudo"), std::string::npos);
    // A double space here would mean that dropping sudo left a gap behind.
    EXPECT_EQ(root.find("  "), std::string::npos);
    EXPECT_EQ(root.rfind("export DEBIAN_FRONTEND=noninteractive; ", 0), 0u);
    EXPECT_TRUE(root.ends_with(" | env bash"));

    // The user is compared as an exact, case-sensitive string. Surrounding spaces, other
    // capitalisation, an empty name and near-misses all get sudo.
    for (const char* user : {" root", "root ", "Root", "ROOT", "", "roo", "rooot", "admin"}) {
        const std::string command = build_install_command(user, URL, {});
        // The three prefixes go on the apt-get update, the apt-get install and the env that runs
        // the script.
        EXPECT_EQ(count_of(command, "sudo -n "), 3u) << '"' << user << '"';
        EXPECT_TRUE(command.ends_with(" | sudo -n env bash")) << user;
    }
}

TEST(BuildInstallCommand, UrlIsQuotedOnceRightAfterCurl) {
    const std::string command = build_install_command("root", "https://x/it's; rm -rf /", {});
    // The quote in the URL is closed, escaped and reopened, so the ';' and 'rm' stay inside curl's
    // argument instead of becoming shell commands.
    EXPECT_NE(command.find("curl -fsSL 'https://x/it'\\''s; rm -rf /' | env bash"), std::string::npos);
}

TEST(BuildInstallCommand, TakenEntriesStandBetweenEnvAndBashInOrder) {
    const EnvironmentEntries environment = {
        {"VELQUIST_A", "1"},
        {"VELQUIST_B", "two words"},
    };
    // Entries appear in the given order as KEY='value' words after env, and every value is quoted
    // even when it has no special characters.
    EXPECT_TRUE(
        build_install_command("root", URL, environment).ends_with(" | env VELQUIST_A='1' VELQUIST_B='two words' bash"));
}

// A key is taken when it starts with the upper-case VELQUIST_ prefix (which may be the whole key)
// and continues only with ASCII letters, digits and underscores. A lowercase prefix, a missing
// underscore, '-', non-ASCII bytes, a space, '=' or any other start means refusal.
TEST(BuildInstallCommand, EntryFilterKeepsOnlyPlainPrefixedKeys) {
    const struct {
        std::string key;
        bool taken;
    } cases[] = {
        {"VELQUIST_", true},     {"VELQUIST_VELQUIST_", true}, {"VELQUIST_x9_Z", true},      {"velquist_a", false},
        {"VELQUIST", false},     {"VELQUIST_A-B", false},      {"VELQUIST_\xC3\x89", false}, {"VELQUIST_A B", false},
        {"VELQUIST_A=B", false}, {"OTHER_A", false},           {"X_VELQUIST_A", false},      {"", false},
    };
    for (const auto& c : cases) {
        const std::string command = build_install_command("root", URL, {{c.key, "v"}});
        // A refused key is dropped without failing the build, and the command then ends just as it
        // would with no entries: " | env bash".
        const std::string expected_tail = c.taken ? " | env " + c.key + "='v' bash" : " | env bash";
        EXPECT_TRUE(command.ends_with(expected_tail)) << c.key << " -> " << command;
    }
}

TEST(BuildInstallCommand, ValuesCannotBreakOutOfTheirQuotes) {
    const std::string command = build_install_command("root", URL, {{"VELQUIST_X", "a'; reboot; '"}});
    // Each quote in the value becomes '\'', so the whole value stays one argument to env and
    // reboot never runs as a command.
    EXPECT_TRUE(command.ends_with(" | env VELQUIST_X='a'\\''; reboot; '\\''' bash")) << command;
}

TEST(ExtractPairLink, FindsTheFirstWordAfterTheMarker) {
    const std::string nbsp = "\xC2\xA0";
    const std::string ideographic_space = "\xE3\x80\x80";
    const struct {
        std::string line;
        std::optional<std::string> link;
    } cases[] = {
        {"VELQUIST_PAIR_LINK=https://a.example/p?x=1", "https://a.example/p?x=1"},
        {"   VELQUIST_PAIR_LINK=  https://a.example/p", "https://a.example/p"},
        {"VELQUIST_PAIR_LINK=https://a.example/p and more words", "https://a.example/p"},
        {"VELQUIST_PAIR_LINK=http://10.0.0.2:8080/pair", "http://10.0.0.2:8080/pair"},
        {"VELQUIST_PAIR_LINK=http://", "http://"},
        {"VELQUIST_PAIR_LINK=\thttps://t.example", "https://t.example"},
        {"VELQUIST_PAIR_LINK=" + nbsp + "https://n.example", "https://n.example"},
        {"VELQUIST_PAIR_LINK=https://n.example" + nbsp + "tail", "https://n.example"},
        {"VELQUIST_PAIR_LINK=https://cr.example\r", "https://cr.example"},
        {ideographic_space + "VELQUIST_PAIR_LINK=https://i.example" + ideographic_space, "https://i.example"},
        {"VELQUIST_PAIR_LINK=https://\xC3\xA9.example/x", "https://\xC3\xA9.example/x"},
        {"velquist_pair_link=https://a.example", std::nullopt},
        {"x VELQUIST_PAIR_LINK=https://a.example", std::nullopt},
        {"echo VELQUIST_PAIR_LINK=https://a.example", std::nullopt},
        {"VELQUIST_PAIR_LINK=", std::nullopt},
        {"VELQUIST_PAIR_LINK=   \t", std::nullopt},
        {"VELQUIST_PAIR_LINK", std::nullopt},
        {"VELQUIST_PAIR_LINK=ftp://a.example https://b.example", std::nullopt},
        {"VELQUIST_PAIR_LINK=HTTPS://a.example", std::nullopt},
        {"VELQUIST_PAIR_LINK=https:/a.example", std::nullopt},
        {"VELQUIST_PAIR_LINK=xhttps://a.example", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(extract_pair_link(c.line), c.link) << c.line;
}

TEST(ExtractPairLink, OnlyUnicodeWhiteSpaceSeparatesMarkerAndLink) {
    // A non-breaking space is white space; a zero-width space (U+200B) is not.
    EXPECT_EQ(extract_pair_link("VELQUIST_PAIR_LINK=\xE2\x80\x8Bhttps://z.example"), std::nullopt);
    // These bytes differ from the zero-width space only in the last byte and form a character that
    // counts as white space, so the link is found.
    EXPECT_EQ(extract_pair_link("VELQUIST_PAIR_LINK=\xE2\x80\x8Ahttps://z.example"), "https://z.example");
}

}  // namespace
