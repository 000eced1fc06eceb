// The window-state file: which texts are usable and what they hold, the
// exact bytes written, and a read-then-write round trip.

#include "shell/window_state/state_file.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

namespace shell::window_state {
namespace {

// The writer's exact layout for one window: two-space indent, keys in a fixed order, no trailing
// newline; it serves as input, as expected output and, cut short, as a truncated file.
constexpr std::string_view MAIN_RECORD_TEXT =
    "{\n"
    "  \"main\": {\n"
    "    \"width\": 1200,\n"
    "    \"height\": 800,\n"
    "    \"x\": 360,\n"
    "    \"y\": 140,\n"
    "    \"prev_x\": 360,\n"
    "    \"prev_y\": 140,\n"
    "    \"maximized\": false,\n"
    "    \"visible\": true,\n"
    "    \"decorated\": true,\n"
    "    \"fullscreen\": false\n"
    "  }\n"
    "}";

// Defaults of visible and decorated true match SavedWindowRecord{}, which the default_record_kept
// case shows to equal zeros with visible and decorated true.
SavedWindowRecord record(std::uint32_t width, std::uint32_t height, std::int32_t x, std::int32_t y, std::int32_t prev_x,
                         std::int32_t prev_y, bool maximized = false, bool visible = true, bool decorated = true,
                         bool fullscreen = false) {
    // Aggregate initialization, so the arguments follow the record's field order, which is also
    // the order of the ten-element array form.
    return SavedWindowRecord{width, height, x, y, prev_x, prev_y, maximized, visible, decorated, fullscreen};
}

// A record object with the ten keys, `extra` inserted after the first one.
std::string record_text(std::string_view width = "1", std::string_view extra = "") {
    // width and extra are pasted in unchanged, so any JSON value or malformed text can go in;
    // extra must begin with a comma, and with the defaults the result reads as ONE_TO_SIX.
    return "{\"width\": " + std::string(width) + std::string(extra) +
           ", \"height\": 2, \"x\": 3, \"y\": 4, \"prev_x\": 5, \"prev_y\": 6, \"maximized\": false, "
           "\"visible\": true, \"decorated\": true, \"fullscreen\": false}";
}

// The label is pasted in without escaping, so escapes and raw bytes in it reach the parser as
// given.
std::string file_with(std::string_view label, const std::string& record) {
    return "{\"" + std::string(label) + "\": " + record + "}";
}

struct ReadCase {
    std::string name;
    std::string text;
    // An expected map requires that the result equal it exactly.
    std::optional<StateMap> expected;  // none: the whole text is refused
};

// gtest prints only the case name, not the raw text with its control and invalid bytes.
void PrintTo(const ReadCase& test, std::ostream* out) { *out << test.name; }

const SavedWindowRecord ONE_TO_SIX = record(1, 2, 3, 4, 5, 6);

std::vector<ReadCase> read_cases() {
    // Accepted texts come first; the rest must each be refused as a whole: known keys exactly once
    // in any order, unknown keys skipped even when repeated, later duplicate labels replacing
    // earlier ones, width and height unsigned 32-bit, positions signed 32-bit, integers only with
    // no fraction or exponent, strict JSON whitespace, no byte order mark, no trailing commas, and
    // UTF-8 checked in labels and in skipped values.
    return {
        {"written_layout", std::string(MAIN_RECORD_TEXT), StateMap{{"main", record(1200, 800, 360, 140, 360, 140)}}},
        {"empty_map", "{}", StateMap{}},
        {"empty_map_with_whitespace", " \t\r\n{ \n }\n\t ", StateMap{}},
        {"compact_and_any_key_order",
         R"({"main":{"fullscreen":true,"decorated":false,"visible":false,"maximized":true,)"
         R"("prev_y":-6,"prev_x":-5,"y":-4,"x":-3,"height":2,"width":1}})",
         StateMap{{"main", record(1, 2, -3, -4, -5, -6, true, false, false, true)}}},
        {"unknown_keys_skipped_with_nested_values",
         file_with("main", record_text("1", R"(, "note": {"a": [1, {"b": null}], "c": "x"}, "n": 1.5, "s": [])")),
         StateMap{{"main", ONE_TO_SIX}}},
        {"unknown_key_twice", file_with("main", record_text("1", R"(, "note": 1, "note": 2)")),
         StateMap{{"main", ONE_TO_SIX}}},
        {"record_as_array_of_ten", R"({"main": [1, 2, 3, 4, 5, 6, true, false, false, true]})",
         StateMap{{"main", record(1, 2, 3, 4, 5, 6, true, false, false, true)}}},
        {"several_labels",
         R"({"a": [1, 2, 3, 4, 5, 6, false, true, true, false], "b": [7, 8, 9, 10, 11, 12, false, true, true, false]})",
         StateMap{{"a", ONE_TO_SIX}, {"b", record(7, 8, 9, 10, 11, 12)}}},
        {"later_label_wins",
         R"({"main": [1, 1, 1, 1, 1, 1, false, true, true, false], "main": [2, 2, 2, 2, 2, 2, true, true, true, false]})",
         StateMap{{"main", record(2, 2, 2, 2, 2, 2, true)}}},
        {"escaped_label", file_with(R"(a\"b\u00e9\n)", record_text()), StateMap{{"a\"b\xC3\xA9\n", ONE_TO_SIX}}},
        {"size_limits", R"({"m": [4294967295, 0, -2147483648, 2147483647, 0, 0, false, true, true, false]})",
         StateMap{{"m", record(4294967295u, 0, -2147483647 - 1, 2147483647, 0, 0)}}},
        {"minus_zero_is_zero", R"({"m": [-0, 2, -0, 4, 5, 6, false, true, true, false]})",
         StateMap{{"m", record(0, 2, 0, 4, 5, 6)}}},
        {"default_record_kept", R"({"m": [0, 0, 0, 0, 0, 0, false, true, true, false]})",
         StateMap{{"m", SavedWindowRecord{}}}},

        {"missing_key", R"({"main": {"width": 1, "height": 2, "x": 3, "y": 4, "prev_x": 5, "prev_y": 6,
                                  "maximized": false, "visible": true, "decorated": true}})",
         std::nullopt},
        {"repeated_key", file_with("main", record_text("1", R"(, "width": 1)")), std::nullopt},
        {"negative_width", file_with("main", record_text("-1")), std::nullopt},
        {"width_above_32_bits", file_with("main", record_text("4294967296")), std::nullopt},
        {"position_below_32_bits", R"({"m": [1, 2, -2147483649, 4, 5, 6, false, true, true, false]})", std::nullopt},
        {"position_above_32_bits", R"({"m": [1, 2, 3, 2147483648, 5, 6, false, true, true, false]})", std::nullopt},
        {"number_above_64_bits", file_with("main", record_text("184467440737095516160")), std::nullopt},
        {"fraction", file_with("main", record_text("1.5")), std::nullopt},
        {"whole_fraction", file_with("main", record_text("1.0")), std::nullopt},
        {"exponent", file_with("main", record_text("1e3")), std::nullopt},
        {"string_for_number", file_with("main", record_text("\"1\"")), std::nullopt},
        {"boolean_for_number", file_with("main", record_text("true")), std::nullopt},
        {"null_for_number", file_with("main", record_text("null")), std::nullopt},
        {"number_for_boolean", R"({"m": [1, 2, 3, 4, 5, 6, 0, true, true, false]})", std::nullopt},
        {"object_for_number", file_with("main", record_text("{}")), std::nullopt},
        {"record_is_a_string", R"({"main": "record"})", std::nullopt},
        {"record_is_null", R"({"main": null})", std::nullopt},
        {"array_of_nine", R"({"m": [1, 2, 3, 4, 5, 6, false, true, true]})", std::nullopt},
        {"array_of_eleven", R"({"m": [1, 2, 3, 4, 5, 6, false, true, true, false, 1]})", std::nullopt},
        {"array_in_array", R"({"m": [1, 2, 3, 4, 5, 6, false, true, true, []]})", std::nullopt},
        {"top_level_array", R"([{"main": [1, 2, 3, 4, 5, 6, false, true, true, false]}])", std::nullopt},
        {"top_level_number", "1", std::nullopt},
        {"empty_text", "", std::nullopt},
        {"only_whitespace", " \n", std::nullopt},
        {"trailing_bytes", "{} x", std::nullopt},
        {"second_object", "{}{}", std::nullopt},
        {"trailing_comma", R"({"m": [1, 2, 3, 4, 5, 6, false, true, true, false],})", std::nullopt},
        {"trailing_comma_in_array", R"({"m": [1, 2, 3, 4, 5, 6, false, true, true, false,]})", std::nullopt},
        {"trailing_comma_in_record", R"({"m": {"width": 1, "height": 2, "x": 3, "y": 4, "prev_x": 5, "prev_y": 6,
             "maximized": false, "visible": true, "decorated": true, "fullscreen": false,}})",
         std::nullopt},
        {"truncated", std::string(MAIN_RECORD_TEXT.substr(0, MAIN_RECORD_TEXT.size() - 8)), std::nullopt},
        {"invalid_utf8_in_label", file_with("ma\xFFin", record_text()), std::nullopt},
        {"overlong_utf8_in_label", file_with("\xC0\xAF", record_text()), std::nullopt},
        {"invalid_utf8_in_skipped_value", file_with("main", record_text("1", ", \"note\": \"\xE2\x82\"")),
         std::nullopt},
        {"lone_surrogate_escape", file_with("\\ud800", record_text()), std::nullopt},
        {"byte_order_mark", "\xEF\xBB\xBF{}", std::nullopt},
        {"non_json_whitespace", "{}\v", std::nullopt},
    };
}

class ReadStateFile : public testing::TestWithParam<ReadCase> {};

TEST_P(ReadStateFile, UsableOrRefusedAsAWhole) {
    const ReadCase& test = GetParam();
    // A refusal carries an error text, which is printed when an accepted case fails.
    auto states = read_state_file(test.text);
    if (!test.expected) {
        EXPECT_FALSE(states) << "accepted: " << test.text;
        return;
    }
    ASSERT_TRUE(states) << states.error() << "\n" << test.text;
    EXPECT_EQ(*states, *test.expected);
}

// The case names become the test names, so each must be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Texts, ReadStateFile, testing::ValuesIn(read_cases()),
                         [](const testing::TestParamInfo<ReadCase>& info) { return info.param.name; });

TEST(WriteStateFile, OneWindowInTheFileLayout) {
    auto text = write_state_file(StateMap{{"main", record(1200, 800, 360, 140, 360, 140)}});
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, MAIN_RECORD_TEXT);
}

// Labels come out in map order, "about" before "main"; extreme values are printed in full, and
// records are separated by ",\n".
TEST(WriteStateFile, SeveralWindowsEachInTheFileLayout) {
    auto text = write_state_file(StateMap{{"main", record(1, 2, -3, -4, 0, 0, true, false, false, true)},
                                          {"about", record(4294967295u, 0, -2147483647 - 1, 2147483647, 7, 8)}});
    ASSERT_TRUE(text);
    EXPECT_EQ(*text,
              "{\n"
              "  \"about\": {\n"
              "    \"width\": 4294967295,\n"
              "    \"height\": 0,\n"
              "    \"x\": -2147483648,\n"
              "    \"y\": 2147483647,\n"
              "    \"prev_x\": 7,\n"
              "    \"prev_y\": 8,\n"
              "    \"maximized\": false,\n"
              "    \"visible\": true,\n"
              "    \"decorated\": true,\n"
              "    \"fullscreen\": false\n"
              "  },\n"
              "  \"main\": {\n"
              "    \"width\": 1,\n"
              "    \"height\": 2,\n"
              "    \"x\": -3,\n"
              "    \"y\": -4,\n"
              "    \"prev_x\": 0,\n"
              "    \"prev_y\": 0,\n"
              "    \"maximized\": true,\n"
              "    \"visible\": false,\n"
              "    \"decorated\": false,\n"
              "    \"fullscreen\": true\n"
              "  }\n"
              "}");
}

// An empty map is written as "{}" with no line breaks.
TEST(WriteStateFile, EmptyMapIsTwoBraces) {
    auto text = write_state_file(StateMap{});
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "{}");
}

TEST(WriteStateFile, LabelsAreJsonStringsWithTheUsualEscapes) {
    const std::string label = "q\"b\\s/\b\f\n\r\t\x01\x1F\x7F\xC3\xA9";
    auto text = write_state_file(StateMap{{label, SavedWindowRecord{}}});
    ASSERT_TRUE(text);
    const std::string expected_name = R"("q\"b\\s/\b\f\n\r\t\u0001\u001f)"
                                      "\x7F\xC3\xA9\"";
    // Offset 4 skips the "{\n  " that opens the file, so the comparison starts at the label's
    // opening quote.
    EXPECT_EQ(text->substr(4, expected_name.size()), expected_name) << *text;
    // Reading the written text back must give the original label byte for byte.
    auto back = read_state_file(*text);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->begin()->first, label);
}

TEST(WriteStateFile, LabelThatIsNotUtf8IsAnError) {
    // A label that is not UTF-8 makes the writer fail, just as the reader refuses one.
    EXPECT_FALSE(write_state_file(StateMap{{"ma\xFFin", SavedWindowRecord{}}}));
}

TEST(StateFileRoundTrip, UnknownKeysDroppedAndUnusedLabelsKept) {
    // An object record in another key order and with two unknown keys, next to an array record.
    const std::string text =
        R"({"old-window": {"x": -10, "y": 20, "width": 300, "height": 200, "prev_x": 1, "prev_y": 2,
                           "maximized": true, "visible": false, "decorated": false, "fullscreen": true,
                           "monitor": "DP-1", "scale": 1.25},
            "main": [1200, 800, 360, 140, 360, 140, false, true, true, false]})";
    auto states = read_state_file(text);
    ASSERT_TRUE(states) << states.error();
    auto written = write_state_file(*states);
    ASSERT_TRUE(written);
    // The writer drops the unknown keys and sorts labels, "main" before "old-window"; the expected
    // text is MAIN_RECORD_TEXT without its closing "\n}", followed by ",\n" and the second record.
    EXPECT_EQ(*written, std::string(MAIN_RECORD_TEXT.substr(0, MAIN_RECORD_TEXT.size() - 2)) +
                            ",\n"
                            "  \"old-window\": {\n"
                            "    \"width\": 300,\n"
                            "    \"height\": 200,\n"
                            "    \"x\": -10,\n"
                            "    \"y\": 20,\n"
                            "    \"prev_x\": 1,\n"
                            "    \"prev_y\": 2,\n"
                            "    \"maximized\": true,\n"
                            "    \"visible\": false,\n"
                            "    \"decorated\": false,\n"
                            "    \"fullscreen\": true\n"
                            "  }\n"
                            "}");
    // Reading the written text gives the same map again, so one write pass loses nothing that the
    // reader keeps.
    auto again = read_state_file(*written);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *states);
}

}  // namespace
}  // namespace shell::window_state
