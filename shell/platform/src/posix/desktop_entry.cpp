/*
 * Writes launch commands as desktop entry Exec values and reads entry files back, keeping only the
 * first group's keys. exec_value builds the line word by word with append_word, checks the result,
 * then escapes it with escape_string; read_main_group walks the text line by line and gives
 * nothing at the first malformed line.
 */
#include "desktop_entry.hpp"

#include "velquist/text.hpp"

#include <set>

namespace shell::platform::desktop_entry {
namespace {

// Decodes one code point at a time and fails at the first ill-formed one; empty text counts as
// UTF-8.
bool is_utf8(std::string_view bytes) {
    while (!bytes.empty()) {
        const velquist::text::DecodedCodePoint decoded = velquist::text::decode_code_point(bytes);
        if (!decoded.well_formed) return false;
        bytes.remove_prefix(decoded.length);
    }
    return true;
}

// Control characters have no place in a value, except the three that the
// string escapes can carry.
bool has_unwritable_control(std::string_view word) {
    for (const char c : word) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && c != '\t' && c != '\n' && c != '\r') || byte == 0x7f) return true;
    }
    return false;
}

// Characters that make an argument need quotes.
bool needs_quotes(std::string_view word) {
    // An empty argument is quoted so that it still reads back as one, empty, argument.
    return word.empty() || word.find_first_of(" \t\n\"'\\><~|&;$*?#()`") != std::string_view::npos;
}

void append_word(std::string& out, std::string_view word, bool quote) {
    if (quote) out.push_back('"');
    for (const char c : word) {
        // A % is doubled whether quoted or not, since the Exec key reserves % for field codes: 50%
        // becomes 50%%.
        if (c == '%') {
            out.append("%%");
            continue;
        }
        // Unquoted words never hold these four characters, because needs_quotes sends any word
        // with one of them to the quoted branch.
        if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) out.push_back('\\');
        out.push_back(c);
    }
    if (quote) out.push_back('"');
}

std::string_view trim_blanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

bool is_key(std::string_view key) {
    // A name of A-Za-z0-9-, optionally followed by a locale in brackets.
    const std::size_t bracket = key.find('[');
    const std::string_view name = key.substr(0, bracket);
    if (name.empty()) return false;
    for (const char c : name) {
        const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
        if (!allowed) return false;
    }
    if (bracket == std::string_view::npos) return true;
    // A locale needs at least one character and a closing bracket: "Name[d]" passes, "Name[]"
    // fails because its size 6 is not above 4 + 2.
    return key.back() == ']' && key.size() > bracket + 2;
}

}  // namespace

std::string escape_string(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        switch (c) {
            case '\\': out.append("\\\\"); break;
            case '\n': out.append("\\n"); break;
            case '\t': out.append("\\t"); break;
            case '\r': out.append("\\r"); break;
            // Only a space at the very start becomes \s: " a b" is written "\sa b".
            case ' ': out.append(i == 0 ? "\\s" : " "); break;
            default: out.push_back(c);
        }
    }
    return out;
}

std::optional<std::string> exec_value(const LaunchCommand& command) {
    std::string line;
    append_word(line, command.program, true);
    for (const std::string& argument : command.arguments) {
        line.push_back(' ');
        append_word(line, argument, needs_quotes(argument));
    }
    // The check runs on the finished line, because quoting adds only ASCII. For program /a and
    // argument x"y the line is "/a" "x\"y", which escape_string then writes as "/a" "x\\"y".
    if (!is_utf8(line) || has_unwritable_control(line)) return std::nullopt;
    return escape_string(line);
}

std::optional<Group> read_main_group(std::string_view text) {
    if (!is_utf8(text)) return std::nullopt;
    Group main;
    std::set<std::string, std::less<>> keys_of_group;
    bool in_main = false;
    bool seen_group = false;
    while (!text.empty()) {
        // The last line may lack a line feed and is then taken whole.
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        // Accepts CRLF line ends by dropping the carriage return.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

        // A comment needs # as the very first character; the blank check runs first, so line is
        // not empty here.
        if (trim_blanks(line).empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            // "[]" fails the size check, so a group name is never empty.
            if (line.back() != ']' || line.size() < 3) return std::nullopt;
            const std::string_view name = line.substr(1, line.size() - 2);
            if (name.find_first_of("[]") != std::string_view::npos) return std::nullopt;
            // The first group must be "Desktop Entry", and no later group may have that name.
            if (!seen_group && name != "Desktop Entry") return std::nullopt;
            if (seen_group && name == "Desktop Entry") return std::nullopt;
            in_main = !seen_group;
            seen_group = true;
            // Keys are unique per group, so the same key may appear again in a later group.
            keys_of_group.clear();
            continue;
        }
        const std::size_t equals = line.find('=');
        // A key=value line before any header, or a line without =, makes the whole file malformed.
        if (!seen_group || equals == std::string_view::npos) return std::nullopt;
        const std::string_view key = trim_blanks(line.substr(0, equals));
        if (!is_key(key) || !keys_of_group.emplace(key).second) return std::nullopt;
        // Values are kept with their escapes as written, only trimmed of surrounding blanks.
        if (in_main) main.emplace(std::string(key), std::string(trim_blanks(line.substr(equals + 1))));
    }
    // Text with no group at all, including empty text, gives nothing.
    if (!seen_group) return std::nullopt;
    return main;
}

// Any other value, such as "TRUE" or "yes", is neither true nor false.
bool is_true(std::string_view value) { return value == "true" || value == "1"; }
bool is_false(std::string_view value) { return value == "false" || value == "0"; }

}  // namespace shell::platform::desktop_entry
