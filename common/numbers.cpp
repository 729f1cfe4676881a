/*
 * Turns command-line text into numbers, refusing whatever is not wholly a decimal number. Both
 * parsers drop one leading plus, let from_chars read, then check the characters and that reading
 * stopped at the very end. Failures are thrown as UsageError.
 */
#include "common/numbers.h"

#include <charconv>
#include <cmath>
#include <string_view>

#include "fields/errors.h"

namespace common {
namespace {

// The text without one leading '+' (from_chars takes '-' only).
std::string_view unsigned_plus(const std::string& text) {
    std::string_view s = text;
    // "+4" becomes "4", but "+-1" keeps its plus, which from_chars then refuses.
    if (s.size() > 1 && s.front() == '+' && s[1] != '-' && s[1] != '+') s.remove_prefix(1);
    return s;
}

// True when every character is one a decimal number may hold: from_chars
// also reads "inf", "nan" and, in some forms, hexadecimal.
bool decimal_characters(std::string_view s, bool real) {
    for (const char c : s) {
        const bool digit = c >= '0' && c <= '9';
        // Only the character set is checked here; misplaced signs are left to from_chars, which
        // stops early at them.
        const bool other = c == '-' || (real && (c == '.' || c == 'e' || c == 'E' || c == '+'));
        if (!digit && !other) return false;
    }
    return true;
}

}  // namespace

double parse_real(const std::string& what, const std::string& text) {
    const std::string_view s = unsigned_plus(text);
    double v = 0.0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // For "1e" reading stops after the 1, so `end` falls short; "1e999" is caught by `ec`.
    if (s.empty() || !decimal_characters(s, true) || ec != std::errc() || end != s.data() + s.size() ||
        !std::isfinite(v))
        throw fields::UsageError(what + ": '" + text + "' is not a number");
    return v;
}

long long parse_whole(const std::string& what, const std::string& text, long long low, long long high) {
    const std::string_view s = unsigned_plus(text);
    long long v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (s.empty() || !decimal_characters(s, false) || ec == std::errc::invalid_argument ||
        end != s.data() + s.size())
        throw fields::UsageError(what + ": '" + text + "' is not a whole number");
    // `ec` must be tested too: on overflow v stays 0, which may lie within the range.
    if (ec == std::errc::result_out_of_range || v < low || v > high)
        throw fields::UsageError(what + ": '" + text + "' is outside " + std::to_string(low) + " to " +
                                 std::to_string(high));
    return v;
}

}  // namespace common
