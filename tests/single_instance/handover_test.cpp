// The hand-over's names and payload: what a second copy sends and what the
// running copy reads from it, in both forms.

#include "shell/plugins/single_instance/handover.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace shell::single_instance {
namespace {

using namespace std::string_literals;

// Expected wherever a byte sequence is not valid UTF-8.
const std::string REPLACEMENT = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

// Each name is the identifier followed by its own suffix, and the identifier itself is kept
// unchanged.
TEST(InstanceNames, AreTheIdentifierWithEachSuffix) {
    const platform::InstanceNames names = instance_names("com.velquist.app");
    EXPECT_EQ(names.identifier, "com.velquist.app");
    EXPECT_EQ(names.mutex, "com.velquist.app-sim");
    EXPECT_EQ(names.window_class, "com.velquist.app-sic");
    EXPECT_EQ(names.window_title, "com.velquist.app-siw");
}

// name becomes the test's name through the generator passed to INSTANTIATE_TEST_SUITE_P.
struct PayloadCase {
    const char* name;
    std::string working_directory;
    std::vector<std::string> args;
    std::string payload;
};

class BuiltPayload : public ::testing::TestWithParam<PayloadCase> {};

// The folder comes first and each argument is preceded by a NUL, with none at the end; for example
// "/srv" with no arguments stays "/srv", and an empty argument still adds its NUL.
TEST_P(BuiltPayload, IsTheFolderThenANulBeforeEachArgument) {
    const PayloadCase& c = GetParam();
    EXPECT_EQ(build_handover_payload(c.working_directory, c.args), c.payload);
}

// Payloads use the s suffix so that embedded NULs are kept; a plain string literal would stop at
// the first NUL.
INSTANTIATE_TEST_SUITE_P(
    Cases, BuiltPayload,
    ::testing::Values(PayloadCase{"OneArgumentAfterTheProgram",
                                  "C:\\Users\\u",
                                  {"C:\\Program Files\\Velquist\\velquist.exe", "--x"},
                                  "C:\\Users\\u\0C:\\Program Files\\Velquist\\velquist.exe\0--x"s},
                      PayloadCase{"OnlyTheProgram", "/home/u", {"/usr/bin/velquist"}, "/home/u\0/usr/bin/velquist"s},
                      PayloadCase{"UnreadableFolderAndEmptyArgument", "", {"velquist", ""}, "\0velquist\0"s},
                      PayloadCase{"NoArgumentsAtAll", "/srv", {}, "/srv"},
                      PayloadCase{"InvalidUtf8BecomesReplacementCharacters",
                                  "/tmp/\xFF",
                                  {"v", "a\xC3(b", "\xE2\x82"},
                                  "/tmp/" + REPLACEMENT + "\0v\0a"s + REPLACEMENT + "(b\0"s + REPLACEMENT},
                      PayloadCase{"ValidUtf8StaysAsItIs", "/home/zoë", {"v", "日本"}, "/home/zoë\0v\0日本"s}),
    [](const auto& info) { return std::string(info.param.name); });

// The tag chooses the form; expected is empty for a tag with no known form.
struct DecodeCase {
    const char* name;
    std::uint32_t tag;
    std::string data;
    std::optional<Handover> expected;
};

class DecodedHandover : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodedHandover, GivesTheFolderAndTheArguments) {
    const DecodeCase& c = GetParam();
    const std::optional<Handover> got = decode_handover(c.tag, c.data);
    // Presence must match; the fields are compared only when both results hold a value.
    ASSERT_EQ(got.has_value(), c.expected.has_value());
    if (!got) return;
    EXPECT_EQ(got->working_directory, c.expected->working_directory);
    EXPECT_EQ(got->args, c.expected->args);
}

// NUL form: the text up to the first NUL is the folder and each following piece an argument; pipe
// form: cut at the first NUL, then split on '|', so "C:\\d|a\0|b" gives "C:\\d" and {"a"}.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecodedHandover,
    ::testing::Values(
        DecodeCase{"NulFormFolderAndTwoArguments", HANDOVER_DATA_NUL, "C:\\Users\\u\0C:\\velquist.exe\0--x"s,
                   Handover{"C:\\Users\\u", {"C:\\velquist.exe", "--x"}}},
        DecodeCase{"NulFormWithoutAnyNulIsAllFolder", HANDOVER_DATA_NUL, "C:\\only|a", Handover{"C:\\only|a", {}}},
        DecodeCase{"NulFormEmpty", HANDOVER_DATA_NUL, "", Handover{"", {}}},
        DecodeCase{"NulFormEmptyPiecesAreEmptyArguments", HANDOVER_DATA_NUL, "\0\0x\0"s, Handover{"", {"", "x", ""}}},
        DecodeCase{"NulFormInvalidUtf8", HANDOVER_DATA_NUL, "d\xFF\0a\xC3"s,
                   Handover{"d" + REPLACEMENT, {"a" + REPLACEMENT}}},
        DecodeCase{"PipeFormFolderAndTwoArguments", HANDOVER_DATA_PIPE, "C:\\d|a|b", Handover{"C:\\d", {"a", "b"}}},
        DecodeCase{"PipeFormEndsAtItsFirstNul", HANDOVER_DATA_PIPE, "C:\\d|a\0|b"s, Handover{"C:\\d", {"a"}}},
        DecodeCase{"PipeFormStartingWithNulIsEmpty", HANDOVER_DATA_PIPE, "\0C:\\d|a"s, Handover{"", {}}},
        DecodeCase{"PipeFormEmptyPieces", HANDOVER_DATA_PIPE, "||", Handover{"", {"", ""}}},
        DecodeCase{"PipeFormInvalidUtf8", HANDOVER_DATA_PIPE, "\xF0\x9F|x", Handover{REPLACEMENT, {"x"}}},
        DecodeCase{"OtherTagIsIgnored", 0x608, "C:\\d\0a"s, std::nullopt},
        DecodeCase{"TagZeroIsIgnored", 0, "", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// A null address gives empty bytes whatever size is passed, and those decode in the NUL form to an
// empty folder with no arguments.
TEST(HandoverBytes, AMissingAddressCountsAsEmptyWhateverTheSize) {
    EXPECT_EQ(handover_bytes(nullptr, 12), "");
    const auto decoded = decode_handover(HANDOVER_DATA_NUL, handover_bytes(nullptr, 12));
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->working_directory, "");
    EXPECT_TRUE(decoded->args.empty());
    const char data[] = "C:\\d\0a";
    // Six bytes covers the embedded NUL but not the literal's terminating NUL, which would make
    // the array's size seven.
    EXPECT_EQ(handover_bytes(data, 6), std::string_view(data, 6));
}

// Empty arguments, spaces and non-ASCII text all survive building the payload and decoding it.
TEST(HandoverPayload, WhatASecondCopySendsTheRunningCopyReadsBack) {
    const std::vector<std::string> args = {"/opt/Velquist/velquist", "--minimized", "", "a b", "ü"};
    const auto decoded = decode_handover(HANDOVER_DATA_NUL, build_handover_payload("/home/u/some folder", args));
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->working_directory, "/home/u/some folder");
    EXPECT_EQ(decoded->args, args);
}

TEST(HandoverLimits, FindLoopAndTimeout) {
    EXPECT_EQ(HANDOVER_DATA_NUL, 1543u);
    EXPECT_EQ(HANDOVER_DATA_PIPE, 1542u);
    // The find loop's attempts times its interval add up to one second in total.
    EXPECT_EQ(HANDOVER_FIND_ATTEMPTS * HANDOVER_FIND_INTERVAL, std::chrono::milliseconds(1000));
    EXPECT_EQ(HANDOVER_TIMEOUT, std::chrono::seconds(10));
}

}  // namespace
}  // namespace shell::single_instance
