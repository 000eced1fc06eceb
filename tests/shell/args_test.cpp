/*
 * Tests the readers that turn an IPC payload into typed arguments, and the texts they reject with.
 * read_string_arg takes one string key from an object payload and ignores every other key. Any
 * other shape is refused with a message that names the key and the command and then says what was
 * found. How numbers appear in those messages is checked closely. parse_channel_reference is
 * checked for the strict prefix and digits it accepts.
 */
#include "shell/args.hpp"
#include "shell/ipc.hpp"

#include <gtest/gtest.h>

namespace {

using shell::InvokePayload;
using shell::Json;

TEST(ReadStringArg, RejectsWithTheShellTexts) {
    // A payload that is not an object reads as a missing key, the same as an object without the
    // key. A bytes payload has a message of its own. Every message starts with the same prefix
    // naming the key and then the command.
    const struct {
        const char* name;
        InvokePayload payload;
        const char* expected;
    } cases[] = {
        {"no key", Json::object(),
         "invalid args `open` for command `set_tray_labels`: command set_tray_labels missing required key open"},
        {"not an object", Json::array({1}),
         "invalid args `open` for command `set_tray_labels`: command set_tray_labels missing required key open"},
        {"bytes payload", std::vector<std::uint8_t>{1, 2},
         "invalid args `open` for command `set_tray_labels`: command set_tray_labels expected a value for key open but the IPC call used a bytes payload"},
        {"null", Json{{"open", nullptr}},
         "invalid args `open` for command `set_tray_labels`: invalid type: null, expected a string"},
        {"bool", Json{{"open", true}},
         "invalid args `open` for command `set_tray_labels`: invalid type: boolean `true`, expected a string"},
        {"negative", Json{{"open", -1}},
         "invalid args `open` for command `set_tray_labels`: invalid type: integer `-1`, expected a string"},
        {"unsigned", Json{{"open", 18446744073709551615ULL}},
         "invalid args `open` for command `set_tray_labels`: invalid type: integer `18446744073709551615`, expected a string"},
        {"fraction", Json{{"open", 22.5}},
         "invalid args `open` for command `set_tray_labels`: invalid type: floating point `22.5`, expected a string"},
        {"whole float", Json::parse(R"({"open": 1.0})"),
         "invalid args `open` for command `set_tray_labels`: invalid type: floating point `1.0`, expected a string"},
        {"large whole float", Json::parse(R"({"open": 1e21})"),
         "invalid args `open` for command `set_tray_labels`: invalid type: floating point `1000000000000000000000.0`, expected a string"},
        {"small fraction", Json::parse(R"({"open": 1e-7})"),
         "invalid args `open` for command `set_tray_labels`: invalid type: floating point `0.0000001`, expected a string"},
        {"negative fraction with exponent", Json::parse(R"({"open": -2.5e-10})"),
         "invalid args `open` for command `set_tray_labels`: invalid type: floating point `-0.00000000025`, expected a string"},
        {"long whole float", Json::parse(R"({"open": 1.2345678901234568e20})"),
         "invalid args `open` for command `set_tray_labels`: invalid type: floating point `123456789012345680000.0`, expected a string"},
        {"array", Json{{"open", Json::array()}},
         "invalid args `open` for command `set_tray_labels`: invalid type: sequence, expected a string"},
        {"object", Json{{"open", Json::object()}},
         "invalid args `open` for command `set_tray_labels`: invalid type: map, expected a string"},
    };
    // The rows show how a found value is described. Integers keep their sign and full range, up to
    // the largest unsigned 64-bit value. Floats are written in plain decimal with no exponent, and
    // whole ones end in .0. For example, 1e21 becomes 1000000000000000000000.0, -2.5e-10 becomes
    // -0.00000000025, and 1.2345678901234568e20 keeps its 17 significant digits and then pads with
    // zeros.
    for (const auto& c : cases) {
        const auto result = shell::read_string_arg(c.payload, "set_tray_labels", "open");
        ASSERT_FALSE(result.has_value()) << c.name;
        EXPECT_EQ(result.error(), c.expected) << c.name;
    }
}

TEST(ReadStringArg, ReadsStringsAndIgnoresOtherKeys) {
    // Other keys, even of other types, are ignored, and an empty string is a valid value rather
    // than a missing one.
    const InvokePayload payload = Json{{"open", ""}, {"quit", "Beenden"}, {"extra", 1}};
    EXPECT_EQ(shell::read_string_arg(payload, "set_tray_labels", "open").value(), "");
    EXPECT_EQ(shell::read_string_arg(payload, "set_tray_labels", "quit").value(), "Beenden");
}

TEST(DescribeValueKind, QuotesStringsWithEscapes) {
    // Strings are quoted, with their quote and backslash characters escaped.
    EXPECT_EQ(shell::describe_value_kind(Json("a\"b\\c")), "string \"a\\\"b\\\\c\"");
    // invalid_length puts the found count before the expected shape.
    EXPECT_EQ(shell::invalid_length(3, "struct InstallRequest with 4 elements"),
              "invalid length 3, expected struct InstallRequest with 4 elements");
    // invalid_value reuses the kind text of type errors under "invalid value". Here 65536 is one
    // more than the largest u16.
    EXPECT_EQ(shell::invalid_value(Json(65536), "u16"), "invalid value: integer `65536`, expected u16");
}

}  // namespace

// A reference is the exact, case-sensitive prefix at the start, then at most one plus sign, then
// decimal digits that fit in 32 bits. Leading zeros are allowed. 4294967295 is the largest id
// accepted, and 4294967296 overflows. Blanks, minus signs, a second plus, exponents, hex and an
// empty number are refused.
TEST(ParseChannelReference, AcceptsOneLeadingPlusAndU32DigitsOnly) {
    const struct {
        const char* text;
        std::optional<std::uint32_t> id;
    } cases[] = {
        {"__CHANNEL__:0", 0u},
        {"__CHANNEL__:42", 42u},
        {"__CHANNEL__:+42", 42u},
        {"__CHANNEL__:0042", 42u},
        {"__CHANNEL__:4294967295", 4294967295u},
        {"__CHANNEL__:4294967296", std::nullopt},
        {"__CHANNEL__:", std::nullopt},
        {"__CHANNEL__:+", std::nullopt},
        {"__CHANNEL__:++1", std::nullopt},
        {"__CHANNEL__:-1", std::nullopt},
        {"__CHANNEL__: 1", std::nullopt},
        {"__CHANNEL__:1 ", std::nullopt},
        {"__CHANNEL__:1e3", std::nullopt},
        {"__CHANNEL__:0x10", std::nullopt},
        {"x__CHANNEL__:1", std::nullopt},
        {"__channel__:1", std::nullopt},
        {"42", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shell::parse_channel_reference(c.text), c.id) << c.text;
    }
}
