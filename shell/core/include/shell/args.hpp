#pragma once
// Reading the arguments of a page's command call. Every command of the
// program and of the shell's plugins reads its arguments through here, so a
// malformed call is rejected with the same texts everywhere.

#include "velquist/expected.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace shell {

// Objects keep their members in ascending byte order of the names.
using Json = nlohmann::json;

// What a page sends with a call: JSON arguments or a raw byte payload.
using InvokePayload = std::variant<Json, std::vector<std::uint8_t>>;

// "invalid args `{key}` for command `{command}`: {reason}"
std::string wrap_arg_error(std::string_view key, std::string_view command, std::string_view reason);

// The kind of a JSON value as argument errors name it: "null",
// "boolean `true`", "integer `-1`", "floating point `22.5`",
// "string \"x\"", "sequence", "map".
std::string describe_value_kind(const Json& value);

// "invalid type: {kind}, expected {expectation}"
std::string invalid_type(const Json& value, std::string_view expectation);
// "invalid value: {kind}, expected {expectation}"
std::string invalid_value(const Json& value, std::string_view expectation);
// "invalid length {count}, expected {expectation}"
std::string invalid_length(std::size_t count, std::string_view expectation);

// The value under `key`, or the wrapped error text for a missing key
// (also when the arguments are not an object) or a bytes payload.
velquist::Expected<const Json*, std::string> arg_value(const InvokePayload& payload, std::string_view command,
                                                       std::string_view key);

// The string under `key`, or the wrapped error text.
velquist::Expected<std::string, std::string> read_string_arg(const InvokePayload& payload, std::string_view command,
                                                             std::string_view key);

}  // namespace shell
