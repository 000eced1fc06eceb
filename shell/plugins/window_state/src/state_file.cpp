/*
 * Turns a StateMap into the file's text and back. Writing builds an ordered JSON document so each
 * record's keys come out in field order, then dumps it with two-space indent. Reading streams the
 * parser's events into StateFileReader, which tracks a depth of 0, 1 or 2, fills a scratch record
 * field by field, checks it is complete when the record closes and only then stores it under its
 * label. Any callback that returns false records the first reason and stops the parse, so a
 * half-read text never yields a map.
 */
#include "shell/window_state/state_file.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <limits>
#include <optional>

namespace shell::window_state {

namespace {

using velquist::Unexpected;

// The record's keys in the order of its fields, which is also the order of
// the values when a record is written as an array.
constexpr std::array<std::string_view, 10> RECORD_KEYS = {"width",  "height",    "x",       "y",         "prev_x",
                                                          "prev_y", "maximized", "visible", "decorated", "fullscreen"};

// A linear search over the ten keys; an unknown key gives nullopt, which the reader turns into a
// skipped value.
std::optional<std::size_t> key_index(std::string_view key) {
    for (std::size_t index = 0; index < RECORD_KEYS.size(); ++index) {
        if (RECORD_KEYS[index] == key) return index;
    }
    return std::nullopt;
}

// One scalar as the parser reported it.
struct Scalar {
    // The parser's number callbacks are folded into these kinds so that assign can range-check
    // without the parser's types; fraction and string carry no value because every field refuses
    // them.
    enum class Type { null, boolean, negative, non_negative, fraction, string };
    Type type = Type::null;
    bool boolean = false;
    std::int64_t negative = 0;  // also "-0"
    std::uint64_t non_negative = 0;
};

// Puts `value` into field `index` of `record`, or says why it does not fit.
std::optional<std::string> assign(SavedWindowRecord& record, std::size_t index, const Scalar& value) {
    const std::string_view key = RECORD_KEYS[index];
    auto wrong = [&](std::string_view expected) {
        return std::optional<std::string>("`" + std::string(key) + "` is not " + std::string(expected));
    };
    // Sizes take any non-negative integer up to 4294967295, plus "-0" as 0; 4294967296 or -1 is
    // refused.
    if (index < 2) {  // unsigned 32-bit sizes
        std::uint32_t size = 0;
        if (value.type == Scalar::Type::non_negative &&
            value.non_negative <= std::numeric_limits<std::uint32_t>::max()) {
            size = static_cast<std::uint32_t>(value.non_negative);
        } else if (value.type == Scalar::Type::negative && value.negative == 0) {
            size = 0;
        } else {
            return wrong("an unsigned 32-bit integer");
        }
        (index == 0 ? record.width : record.height) = size;
        return std::nullopt;
    }
    // Positions take -2147483648 through 2147483647; 2147483648 arrives as non_negative and fails
    // the first test, -2147483649 fails the second.
    if (index < 6) {  // signed 32-bit positions
        std::int32_t coordinate = 0;
        if (value.type == Scalar::Type::non_negative &&
            value.non_negative <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
            coordinate = static_cast<std::int32_t>(value.non_negative);
        } else if (value.type == Scalar::Type::negative && value.negative >= std::numeric_limits<std::int32_t>::min()) {
            coordinate = static_cast<std::int32_t>(value.negative);
        } else {
            return wrong("a signed 32-bit integer");
        }
        // Indexes 2 to 5 map onto x, y, prev_x, prev_y in RECORD_KEYS order.
        std::array<std::int32_t*, 4> fields = {&record.x, &record.y, &record.prev_x, &record.prev_y};
        *fields[index - 2] = coordinate;
        return std::nullopt;
    }
    // Indexes 6 to 9 accept only a JSON boolean; 0, 1 or "true" are refused.
    if (value.type != Scalar::Type::boolean) return wrong("a boolean");
    std::array<bool*, 4> flags = {&record.maximized, &record.visible, &record.decorated, &record.fullscreen};
    *flags[index - 6] = value.boolean;
    return std::nullopt;
}

// Reads the file's events one by one: the top-level object, each record
// (object or array) and the values inside it, skipping unknown keys with
// whatever value they hold. The first problem stops the parse.
class StateFileReader final : public nlohmann::json_sax<nlohmann::json> {
public:
    StateMap& states() { return states_; }
    const std::string& problem() const { return problem_; }

    bool null() override { return scalar({}); }
    bool boolean(bool value) override {
        Scalar scalar_value;
        scalar_value.type = Scalar::Type::boolean;
        scalar_value.boolean = value;
        return scalar(scalar_value);
    }
    bool number_integer(number_integer_t value) override {
        Scalar scalar_value;
        if (value <= 0) {  // non-negative numbers come as unsigned, except "-0"
            scalar_value.type = Scalar::Type::negative;
            scalar_value.negative = value;
        } else {
            scalar_value.type = Scalar::Type::non_negative;
            scalar_value.non_negative = static_cast<std::uint64_t>(value);
        }
        return scalar(scalar_value);
    }
    bool number_unsigned(number_unsigned_t value) override {
        Scalar scalar_value;
        scalar_value.type = Scalar::Type::non_negative;
        scalar_value.non_negative = value;
        return scalar(scalar_value);
    }
    bool number_float(number_float_t, const string_t&) override {
        // A fraction, an exponent, or an integer too large for 64 bits.
        Scalar scalar_value;
        scalar_value.type = Scalar::Type::fraction;
        return scalar(scalar_value);
    }
    bool string(string_t&) override {
        Scalar scalar_value;
        scalar_value.type = Scalar::Type::string;
        return scalar(scalar_value);
    }
    // A binary value can never be a field, so it stops the parse.
    bool binary(binary_t&) override { return fail("unexpected binary value"); }

    bool start_object(std::size_t) override { return start(Container::object); }
    bool start_array(std::size_t) override { return start(Container::array); }
    bool end_object() override { return end(); }
    bool end_array() override { return end(); }

    // Keys at depth 1 name a window and are kept for the record that follows and for error texts;
    // keys inside a skipped value are ignored.
    bool key(string_t& name) override {
        if (skipping_ > 0) return true;
        if (depth_ == 1) {
            label_ = name;
            return true;
        }
        // depth 2: a key of a record
        const std::optional<std::size_t> index = key_index(name);
        // An unknown key's value, scalar or nested, is consumed without checks; "note": {"a": [1]}
        // is passed over whole.
        if (!index) {
            skip_next_value_ = true;
            return true;
        }
        // seen_ is reset for each record, so a key may appear in many records but only once in
        // each.
        if (seen_[*index]) return fail("`" + name + "` occurs twice in the record of `" + label_ + "`");
        seen_[*index] = true;
        field_ = *index;
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) override {
        return fail(error.what());
    }

private:
    enum class Container { object, array };

    // Keeps only the first reason and always returns false, so every caller can stop the parse
    // with return fail(...).
    bool fail(std::string problem) {
        if (problem_.empty()) problem_ = std::move(problem);
        return false;
    }

    // A value that is not a container, at the current place.
    bool scalar(const Scalar& value) {
        if (skipping_ > 0) return true;
        // The value of an unknown key is consumed here and the flag cleared, so the following key
        // is read normally.
        if (skip_next_value_) {
            skip_next_value_ = false;
            return true;
        }
        // A bare scalar at the top, such as 42, or a record written as a scalar, such as "main":
        // 1, is refused.
        if (depth_ == 0) return fail("the file does not hold an object");
        if (depth_ == 1) return fail("the record of `" + label_ + "` is neither an object nor an array");
        // In an array record field_ is the next position: the first ten values go to fields in
        // RECORD_KEYS order, an eleventh fails.
        if (record_container_ == Container::array) {
            if (field_ >= RECORD_KEYS.size()) return fail("the record of `" + label_ + "` has more than ten values");
            if (auto problem = assign(record_, field_, value)) return fail(*problem);
            ++field_;
            return true;
        }
        // In an object record field_ was set by key() to the index of the key just read.
        if (auto problem = assign(record_, field_, value)) return fail(*problem);
        return true;
    }

    bool start(Container container) {
        if (skipping_ > 0) {
            ++skipping_;
            return true;
        }
        // A container that is an unknown key's value starts a skip; skipping_ then counts nested
        // opens and closes and returns to 0 at that value's own closing bracket.
        if (skip_next_value_) {
            skip_next_value_ = false;
            skipping_ = 1;
            return true;
        }
        if (depth_ == 0) {
            if (container != Container::object) return fail("the file does not hold an object");
            depth_ = 1;
            return true;
        }
        // A record opens: the scratch record, the seen keys and the field position start afresh,
        // so nothing carries over from the previous record.
        if (depth_ == 1) {
            depth_ = 2;
            record_container_ = container;
            record_ = SavedWindowRecord{};
            seen_ = {};
            field_ = 0;
            return true;
        }
        // Inside a record every field is scalar, so a nested object or array there is refused.
        return fail("a value in the record of `" + label_ + "` is not a number or a boolean");
    }

    bool end() {
        if (skipping_ > 0) {
            --skipping_;
            return true;
        }
        // A record closes: an array needs exactly ten values, an object all ten keys, checked in
        // key order so the first missing key is named; a record lacking "y" and "fullscreen"
        // reports `y`.
        if (depth_ == 2) {
            if (record_container_ == Container::array) {
                if (field_ != RECORD_KEYS.size())
                    return fail("the record of `" + label_ + "` has fewer than ten values");
            } else {
                for (std::size_t index = 0; index < RECORD_KEYS.size(); ++index) {
                    if (!seen_[index]) {
                        return fail("the record of `" + label_ + "` has no `" + std::string(RECORD_KEYS[index]) + "`");
                    }
                }
            }
            states_.insert_or_assign(label_, record_);  // a later record of the same label wins
            depth_ = 1;
            return true;
        }
        // The top-level object closes; strict parsing then refuses anything but whitespace after
        // it.
        depth_ = 0;
        return true;
    }

    StateMap states_;
    std::string problem_;
    int depth_ = 0;  // 0 outside, 1 in the top-level object, 2 in a record
    std::string label_;
    Container record_container_ = Container::object;
    SavedWindowRecord record_;
    std::array<bool, RECORD_KEYS.size()> seen_{};
    std::size_t field_ = 0;  // object: the key just read; array: the next position
    bool skip_next_value_ = false;
    int skipping_ = 0;  // nesting depth inside a skipped value
};

}  // namespace

velquist::Expected<std::string, std::string> write_state_file(const StateMap& states) {
    // ordered_json keeps insertion order, so each record's keys are written in field order; labels
    // come in the map's sorted order.
    nlohmann::ordered_json document = nlohmann::ordered_json::object();
    for (const auto& [label, record] : states) {
        nlohmann::ordered_json fields = nlohmann::ordered_json::object();
        fields["width"] = record.width;
        fields["height"] = record.height;
        fields["x"] = record.x;
        fields["y"] = record.y;
        fields["prev_x"] = record.prev_x;
        fields["prev_y"] = record.prev_y;
        fields["maximized"] = record.maximized;
        fields["visible"] = record.visible;
        fields["decorated"] = record.decorated;
        fields["fullscreen"] = record.fullscreen;
        document[label] = std::move(fields);
    }
    try {
        // The library's exception text becomes the error.
        return document.dump(2);
    } catch (const nlohmann::json::exception& error) {
        return Unexpected{std::string(error.what())};
    }
}

velquist::Expected<StateMap, std::string> read_state_file(std::string_view text) {
    // The parser would pass over a byte-order mark; the file has none.
    if (text.starts_with("\xEF\xBB\xBF")) return Unexpected{std::string("the text begins with a byte-order mark")};
    StateFileReader reader;
    bool complete = false;
    try {
        // strict=true makes the parse fail when anything but whitespace follows the top-level
        // value; a callback returning false makes sax_parse return false.
        complete = nlohmann::json::sax_parse(text.begin(), text.end(), &reader, nlohmann::json::input_format_t::json,
                                             /*strict=*/true);
    } catch (const nlohmann::json::exception& error) {
        return Unexpected{std::string(error.what())};
    }
    // A stopped parse without a recorded reason still gets a message, so the caller never sees an
    // empty reason.
    if (!complete) {
        return Unexpected{reader.problem().empty() ? std::string("the text is not a state file") : reader.problem()};
    }
    // Reached only when the whole text was consumed and every record passed its checks.
    return std::move(reader.states());
}

}  // namespace shell::window_state
