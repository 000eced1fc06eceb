// The URL parser against the web-platform-tests URL data (data/urltestdata.json,
// see data/README.md): every case whose input is an absolute URL, judged on
// the same parts a browser's URL object shows.
#include "shell/url.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <array>
#include <cstddef>
#include <fstream>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

using shell::Url;

// What the data expects of one input.
struct DataCase {
    std::size_t number = 0;  // the case's place among the file's cases, from 1
    std::string input;
    std::optional<std::string> base;
    bool failure = false;
    std::string href;
    std::string protocol;
    std::string username;
    std::string password;
    std::string host;
    std::string hostname;
    std::string port;
    std::string pathname;
    std::string search;
    std::string hash;
};

void PrintTo(const DataCase& c, std::ostream* out) {
    *out << "case " << c.number << " \"" << c.input << "\"";
    if (c.base) *out << " against \"" << *c.base << "\"";
}

// Cases whose expectation the parser does not share, each with the reason,
// by their input.
struct ListedSkip {
    std::string_view input;
    std::string_view reason;
};
// The copy of the data predates the standard's adding "^" to the path
// percent-encode set; the parser follows the standard as it is now and
// writes "%5E" in a path.
constexpr std::string_view CARET_IN_PATH = "the data keeps \"^\" in a path; the standard now encodes it";
constexpr std::array<ListedSkip, 2> LISTED_SKIPS{{
    {"foo://host/ !\"$%&'()*+,-./:;<=>@[\\]^_`{|}~", CARET_IN_PATH},
    {"wss://host/ !\"$%&'()*+,-./:;<=>@[\\]^_`{|}~", CARET_IN_PATH},
}};

// The data is JSON written for JavaScript, whose strings are UTF-16: a few
// inputs hold lone surrogates ("\uD800"), which no UTF-8 text can. A browser
// turns each into U+FFFD before its parser sees it, and so does this.
std::string replace_lone_surrogate_escapes(const std::string& json) {
    const auto surrogate_at = [&json](std::size_t at) -> unsigned {
        if (at + 6 > json.size() || json[at] != '\\' || json[at + 1] != 'u') return 0;
        const unsigned value = static_cast<unsigned>(std::stoul(json.substr(at + 2, 4), nullptr, 16));
        return value >= 0xD800 && value <= 0xDFFF ? value : 0;
    };
    std::string out;
    out.reserve(json.size());
    for (std::size_t at = 0; at < json.size();) {
        if (json[at] != '\\') {
            out += json[at++];
            continue;
        }
        const unsigned first = surrogate_at(at);
        if (first >= 0xD800 && first <= 0xDBFF) {
            const unsigned second = surrogate_at(at + 6);
            if (second >= 0xDC00) {
                out.append(json, at, 12);  // a proper pair
                at += 12;
                continue;
            }
        }
        if (first != 0) {
            out += "\\uFFFD";
            at += 6;
            continue;
        }
        out.append(json, at, 2);  // any other escape, "\\" included
        at += 2;
    }
    return out;
}

std::vector<DataCase> load_cases() {
    std::ifstream file(VELQUIST_URL_TEST_DATA, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    const nlohmann::json data = nlohmann::json::parse(replace_lone_surrogate_escapes(text.str()), nullptr, false);
    std::vector<DataCase> cases;
    if (!data.is_array()) return cases;
    for (const auto& entry : data) {
        if (!entry.is_object()) continue;  // the file's comments are plain strings
        DataCase c;
        c.number = cases.size() + 1;
        c.input = entry.at("input").get<std::string>();
        if (entry.at("base").is_string()) c.base = entry.at("base").get<std::string>();
        c.failure = entry.value("failure", false);
        if (!c.failure) {
            for (auto [key, field] : {std::pair{"href", &c.href},
                                      {"protocol", &c.protocol},
                                      {"username", &c.username},
                                      {"password", &c.password},
                                      {"host", &c.host},
                                      {"hostname", &c.hostname},
                                      {"port", &c.port},
                                      {"pathname", &c.pathname},
                                      {"search", &c.search},
                                      {"hash", &c.hash}}) {
                *field = entry.at(key).get<std::string>();
            }
        }
        cases.push_back(std::move(c));
    }
    return cases;
}

const std::vector<DataCase>& all_cases() {
    static const std::vector<DataCase> cases = load_cases();
    return cases;
}

// The text the basic parser starts from: without leading and trailing C0
// controls and spaces, and without tabs and newlines anywhere.
std::string preprocessed(std::string_view input) {
    const auto is_c0_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
    while (!input.empty() && is_c0_or_space(input.front())) input.remove_prefix(1);
    while (!input.empty() && is_c0_or_space(input.back())) input.remove_suffix(1);
    std::string out;
    for (const char c : input) {
        if (c != '\t' && c != '\n' && c != '\r') out += c;
    }
    return out;
}

// The scheme that the input names itself, in lower case, and what follows its colon.
struct OwnScheme {
    std::string scheme;
    std::string rest;
};
std::optional<OwnScheme> own_scheme(std::string_view input) {
    const std::string text = preprocessed(input);
    const auto is_alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (text.empty() || !is_alpha(text[0])) return std::nullopt;
    std::string scheme;
    for (std::size_t at = 0; at < text.size(); ++at) {
        const char c = text[at];
        if (c == ':') return OwnScheme{scheme, text.substr(at + 1)};
        if (!is_alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return std::nullopt;
        scheme += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    return std::nullopt;
}

bool is_special_scheme(std::string_view scheme) {
    for (const std::string_view special : {"ftp", "file", "http", "https", "ws", "wss"}) {
        if (scheme == special) return true;
    }
    return false;
}

// Why a case cannot run against a parser of absolute URLs without a base;
// nothing when it can.
std::optional<std::string_view> reason_to_skip(const DataCase& c) {
    for (const ListedSkip& listed : LISTED_SKIPS) {
        if (listed.input == c.input) return listed.reason;
    }
    const auto own = own_scheme(c.input);
    // "//host/path", "?q", "../x" and the like are resolved against the base.
    if (!own) return "a relative reference, resolved against its base";
    // "http:x" against an http base is the relative reference "x"; only
    // "http://..." reads the same with a base as without.
    if (c.base && is_special_scheme(own->scheme) && own_scheme(*c.base) && own_scheme(*c.base)->scheme == own->scheme &&
        !own->rest.starts_with("//")) {
        return "read relative to a base of the same special scheme";
    }
    return std::nullopt;
}

std::vector<DataCase> runnable_cases() {
    std::vector<DataCase> runnable;
    for (const DataCase& c : all_cases()) {
        if (!reason_to_skip(c)) runnable.push_back(c);
    }
    return runnable;
}

TEST(UrlTestData, EveryCaseIsReadAndEachSkipHasItsReason) {
    // 601 cases in the file; the count guards against a damaged copy.
    ASSERT_EQ(all_cases().size(), 601u);
    std::size_t relative = 0;
    std::size_t same_scheme_base = 0;
    std::size_t listed = 0;
    for (const DataCase& c : all_cases()) {
        const auto reason = reason_to_skip(c);
        if (!reason) continue;
        if (*reason == "a relative reference, resolved against its base") {
            ++relative;
        } else if (*reason == "read relative to a base of the same special scheme") {
            ++same_scheme_base;
        } else {
            ++listed;
        }
    }
    EXPECT_EQ(relative, 100u);
    EXPECT_EQ(same_scheme_base, 8u);
    // Each listed input names one case of the file.
    EXPECT_EQ(listed, LISTED_SKIPS.size());
    EXPECT_EQ(runnable_cases().size(), 601u - 100u - 8u - LISTED_SKIPS.size());
}

class UrlTestDataCase : public ::testing::TestWithParam<DataCase> {};

TEST_P(UrlTestDataCase, ParsesAsTheDataSays) {
    const DataCase& c = GetParam();
    const auto url = Url::parse(c.input);
    if (c.failure) {
        EXPECT_FALSE(url.has_value()) << "parsed as " << url->href();
        return;
    }
    ASSERT_TRUE(url.has_value()) << shell::describe(url.error());
    const std::string hostname = url->host().value_or("");
    const std::string port = url->port() ? std::to_string(*url->port()) : "";
    EXPECT_EQ(url->href(), c.href);
    EXPECT_EQ(url->scheme() + ":", c.protocol);
    EXPECT_EQ(url->username(), c.username);
    EXPECT_EQ(url->password(), c.password);
    EXPECT_EQ(port.empty() ? hostname : hostname + ":" + port, c.host);
    EXPECT_EQ(hostname, c.hostname);
    EXPECT_EQ(port, c.port);
    EXPECT_EQ(url->path(), c.pathname);
    // An empty query or fragment shows as nothing, as in a browser.
    const auto& query = url->query();
    const auto& fragment = url->fragment();
    EXPECT_EQ(query && !query->empty() ? "?" + *query : "", c.search);
    EXPECT_EQ(fragment && !fragment->empty() ? "#" + *fragment : "", c.hash);
}

INSTANTIATE_TEST_SUITE_P(WebPlatformTests, UrlTestDataCase, ::testing::ValuesIn(runnable_cases()),
                         [](const auto& info) { return "case_" + std::to_string(info.param.number); });

}  // namespace
