/*
 * Tests helpers from velquist::text: lossy UTF-8 decoding, trimming of Unicode White_Space at both
 * ends, JSON string quoting and percent decoding. Each test is a table whose case name or input is
 * printed on failure.
 */
#include "velquist/text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using velquist::text::decode_utf8_lossy;
using velquist::text::json_string;
using velquist::text::trim_white_space;

// The bytes that each invalid stretch of input becomes in the lossy decoder's output.
const std::string FFFD = "\xEF\xBF\xBD";

struct LossyCase {
    const char* name;
    std::string input;
    std::string expected;
};

// A truncated but valid prefix of a sequence becomes one replacement: "\xE2\x82" cut off by 'a'
// gives one FFFD and then 'a'. A byte that cannot continue the bytes before it is replaced on its
// own. After E0, 80 is not allowed, so "\xE0\x80\x80" gives three replacements.
TEST(DecodeUtf8Lossy, ReplacesEachMaximalSubpartOnce) {
    const LossyCase cases[] = {
        {"ascii", "abc", "abc"},
        {"valid multi-byte", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"lone FF",
         "a\xFF"
         "b",
         "a" + FFFD + "b"},
        {"lone continuation", "\x80", FFFD},
        {"two continuations", "\x80\x80", FFFD + FFFD},
        {"overlong C0", "\xC0\xAF", FFFD + FFFD},
        {"truncated 3-byte",
         "\xE2\x82"
         "a",
         FFFD + "a"},
        {"truncated 4-byte at end", "\xF0\x9F\x98", FFFD},
        {"surrogate ED A0 80", "\xED\xA0\x80", FFFD + FFFD + FFFD},
        {"E0 80 is not a subpart", "\xE0\x80\x80", FFFD + FFFD + FFFD},
        {"above U+10FFFF", "\xF4\x90\x80\x80", FFFD + FFFD + FFFD + FFFD},
        {"F5 lead", "\xF5\x80", FFFD + FFFD},
        // The Unicode Standard's own example (section 3.9, U+FFFD substitution).
        {"standard example", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
         "a" + FFFD + FFFD + FFFD + "b" + FFFD + "c" + FFFD + FFFD + "d"},
        {"NUL kept", std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decode_utf8_lossy(c.input), c.expected) << c.name;
    }
}

// White space is matched by whole code point, both one-byte and multi-byte. Only the ends are
// trimmed, so the bytes of "é" stay, and an all-blank input becomes empty.
TEST(TrimWhiteSpace, RemovesEveryWhiteSpaceCharacterAtBothEnds) {
    const struct {
        std::string input;
        std::string expected;
    } cases[] = {
        {"  root  ", "root"},
        {"\t\n\v\f\rhost\r\n", "host"},
        {"\xC2\xA0x\xC2\x85", "x"},                                  // U+00A0, U+0085
        {"\xE1\x9A\x80x\xE2\x80\x8A", "x"},                          // U+1680, U+200A
        {"\xE2\x80\xA8\xE2\x80\xA9x\xE2\x80\xAF", "x"},              // U+2028, U+2029, U+202F
        {"\xE2\x81\x9Fx\xE3\x80\x80", "x"},                          // U+205F, U+3000
        {"a b", "a b"},                                              // inner blanks stay
        {"\xE2\x80\x8Bx\xE2\x80\x8B", "\xE2\x80\x8Bx\xE2\x80\x8B"},  // U+200B is not White_Space
        {"\xEF\xBB\xBFx", "\xEF\xBB\xBFx"},                          // nor is the BOM
        {"   ", ""},
        {"", ""},
        {"\xC3\xA9 ", "\xC3\xA9"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(trim_white_space(c.input), c.expected) << c.input;
    }
}

TEST(JsonString, EscapesExactlyTheListedCharacters) {
    EXPECT_EQ(json_string(""), "\"\"");
    EXPECT_EQ(json_string("a\"b\\c"), "\"a\\\"b\\\\c\"");
    EXPECT_EQ(json_string("\b\t\n\f\r"), "\"\\b\\t\\n\\f\\r\"");
    EXPECT_EQ(json_string(std::string("\0\x01\x1f", 3)), "\"\\u0000\\u0001\\u001f\"");
    EXPECT_EQ(json_string("\x0b"), "\"\\u000b\"");
    EXPECT_EQ(json_string("/ \x7f \xC3\xA9 \xE2\x80\xA8"), "\"/ \x7f \xC3\xA9 \xE2\x80\xA8\"");
}

}  // namespace

namespace {

// A percent sign followed by two hex digits of either case is decoded; anything else stays as it
// is. In "%%41" the first '%' has no hex pair, so it stays, and "%41" then gives 'A'.
TEST(PercentDecode, DecodesOnlyPercentWithTwoHexDigits) {
    const struct {
        const char* input;
        std::string expected;
    } cases[] = {
        {"%5Bid%5d", "[id]"},          {"%41%", "A%"},         {"%4", "%4"}, {"%zz%2", "%zz%2"}, {"%%41", "%A"},
        {"%00", std::string(1, '\0')}, {"%C3%A9", "\xC3\xA9"}, {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(velquist::text::percent_decode(c.input), c.expected) << c.input;
    }
}

}  // namespace
