/*
 * Converts between UTF-16 wide text and UTF-8, checks UTF-16 for unpaired surrogates, and quotes
 * one argument for a Windows command line. narrow replaces each lone surrogate with the
 * replacement character rather than failing. widen turns each decoded code point into one or two
 * UTF-16 units.
 */
#include "shell/platform/win32.hpp"

#include "velquist/text.hpp"

namespace shell::platform::win32 {
namespace {

constexpr bool is_high_surrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
constexpr bool is_low_surrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

std::string narrow(std::wstring_view utf16) {
    std::string out;
    out.reserve(utf16.size());
    for (std::size_t i = 0; i < utf16.size(); ++i) {
        const char32_t unit = static_cast<char16_t>(utf16[i]);
        if (is_high_surrogate(unit) && i + 1 < utf16.size()) {
            const char32_t next = static_cast<char16_t>(utf16[i + 1]);
            if (is_low_surrogate(next)) {
                // For D83D followed by DE00: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
                velquist::text::append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00));
                ++i;
                continue;
            }
        }
        const bool lone = is_high_surrogate(unit) || is_low_surrogate(unit);
        velquist::text::append_utf8(out, lone ? velquist::text::REPLACEMENT_CHARACTER : unit);
    }
    return out;
}

std::wstring widen(std::string_view utf8) {
    std::wstring out;
    out.reserve(utf8.size());
    while (!utf8.empty()) {
        const velquist::text::DecodedCodePoint decoded = velquist::text::decode_code_point(utf8);
        const char32_t code_point = decoded.code_point;
        if (code_point >= 0x10000) {
            // 0x1F600 gives 0xD800 + 0x3D and 0xDC00 + 0x200, the reverse of the step in narrow.
            out += static_cast<wchar_t>(0xD800 + ((code_point - 0x10000) >> 10));
            out += static_cast<wchar_t>(0xDC00 + ((code_point - 0x10000) & 0x3FF));
        } else {
            out += static_cast<wchar_t>(code_point);
        }
        utf8.remove_prefix(decoded.length);
    }
    return out;
}

bool is_valid_utf16(std::wstring_view utf16) noexcept {
    for (std::size_t i = 0; i < utf16.size(); ++i) {
        const char32_t unit = static_cast<char16_t>(utf16[i]);
        if (is_high_surrogate(unit)) {
            if (i + 1 >= utf16.size() || !is_low_surrogate(static_cast<char16_t>(utf16[i + 1]))) return false;
            ++i;
        } else if (is_low_surrogate(unit)) {
            return false;
        }
    }
    return true;
}

std::wstring quoted_argument(std::wstring_view argument) {
    // An empty argument, or one holding a blank, tab, newline, vertical tab or quotation mark, is
    // quoted; any other is returned as it is.
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
        return std::wstring(argument);
    }
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are doubled, plus one, only before a quotation mark, and kept as they are
        // elsewhere: a\"b becomes "a\\\"b".
        out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, L'\\');
    out += L'"';
    return out;
}

}  // namespace shell::platform::win32
