#include "fields/fields.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <istream>
#include <limits>

namespace fields {
namespace {

std::string stars(int w) { return std::string(w > 0 ? static_cast<std::size_t>(w) : 0, '*'); }

// Right-aligns `body` in w columns, or asterisks when it does not fit.
std::string right(const std::string& body, int w) {
    if (w < 0 || body.size() > static_cast<std::size_t>(w)) return stars(w);
    return std::string(static_cast<std::size_t>(w) - body.size(), ' ') + body;
}

// NaN and infinities, the way the numeric fields show them.
std::string not_finite(double v, int w) {
    if (std::isnan(v)) return right("NaN", w);
    if (v > 0) return right(w >= 8 ? "Infinity" : "Inf", w);
    return right(w >= 9 ? "-Infinity" : "-Inf", w);
}

// printf of one double with a precision (a negative one counts as 0).
// Input:  format  "%#.*f" or "%.*e"; precision; v finite.
// Output: the printed text, of any length (the largest double takes 309
//         digits before the point, and the precision is the caller's).
// Notes:  printf rounds the exact binary value correctly, ties to even.
std::string printed(const char* format, int precision, double v) {
    const int p = precision < 0 ? 0 : precision;
    char small[128];
    const int len = std::snprintf(small, sizeof small, format, p, v);
    if (len < 0) return std::string();
    if (static_cast<std::size_t>(len) < sizeof small)
        return std::string(small, static_cast<std::size_t>(len));
    std::string big(static_cast<std::size_t>(len) + 1, '\0');
    std::snprintf(big.data(), big.size(), format, p, v);
    big.resize(static_cast<std::size_t>(len));
    return big;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Checks the grammar of a real number written without blanks:
// [sign] digits [. digits] [(E|D) [sign] digits], at least one mantissa digit.
bool real_grammar(std::string_view s) {
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
        ++i;
        ++digits;
    }
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
            ++i;
            ++digits;
        }
    }
    if (digits == 0) return false;
    if (i < s.size() && (s[i] == 'E' || s[i] == 'e' || s[i] == 'D' || s[i] == 'd')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        std::size_t exp_digits = 0;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
            ++i;
            ++exp_digits;
        }
        if (exp_digits == 0) return false;
    }
    return i == s.size();
}

bool int_grammar(std::string_view s) {
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (i == s.size()) return false;
    for (; i < s.size(); ++i)
        if (s[i] < '0' || s[i] > '9') return false;
    return true;
}

std::optional<float> convert_real(std::string_view s) {
    if (!real_grammar(s)) return std::nullopt;
    std::string text(s);
    for (char& c : text)
        if (c == 'D' || c == 'd') c = 'E';
    errno = 0;
    char* end = nullptr;
    const float v = std::strtof(text.c_str(), &end);
    if (end != text.c_str() + text.size() || std::isinf(v)) return std::nullopt;
    return v;
}

std::optional<int> convert_int(std::string_view s) {
    if (!int_grammar(s)) return std::nullopt;
    std::string text(s);
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    if (errno == ERANGE || v > std::numeric_limits<int>::max() || v < std::numeric_limits<int>::min())
        return std::nullopt;
    return static_cast<int>(v);
}

std::string without_blanks(std::string_view arg, int width) {
    std::string out;
    const std::size_t n = width < 0 ? 0 : std::min(arg.size(), static_cast<std::size_t>(width));
    for (std::size_t i = 0; i < n; ++i)
        if (!is_blank(arg[i])) out += arg[i];
    return out;
}

// The text of v in fix(w,d) before it is right-aligned, possibly longer
// than w. Input: v finite.
std::string fixed_body(double v, int w, int d) {
    // "%#.*f" keeps the point also with no decimals ("12.").
    std::string s = printed("%#.*f", d, v);
    if (w >= 0 && s.size() > static_cast<std::size_t>(w)) {
        // No room for the leading zero of a magnitude below 1: drop it.
        if (s.rfind("0.", 0) == 0)
            s.erase(0, 1);
        else if (s.rfind("-0.", 0) == 0)
            s.erase(1, 1);
    }
    return s;
}

// Right-aligns `body` in w columns, or writes it whole when it is longer.
std::string right_or_wider(const std::string& body, int w) {
    if (w < 0 || body.size() >= static_cast<std::size_t>(w)) return body;
    return std::string(static_cast<std::size_t>(w) - body.size(), ' ') + body;
}

bool has_digit(const std::string& s) { return s.find_first_of("0123456789") != std::string::npos; }

}  // namespace

std::string int_(long long v, int w) { return right(std::to_string(v), w); }

std::string int0(long long v, int w) {
    if (v < 0) return stars(w);
    const std::string digits = std::to_string(v);
    if (w < 0 || digits.size() > static_cast<std::size_t>(w)) return stars(w);
    return std::string(static_cast<std::size_t>(w) - digits.size(), '0') + digits;
}

std::string fix(double v, int w, int d) {
    if (!std::isfinite(v)) return not_finite(v, w);
    return right(fixed_body(v, w, d), w);
}

// Input:  v any value; w, d as for fix.
// Output: fix(v, w, d) when that has no asterisks; otherwise the first of
//         fix(v, w, d - 1), ..., fix(v, w, 0) that fits w columns and shows
//         a digit; otherwise v rounded to a whole number with its point
//         ("12346.", "-0."), wider than w.
// Notes:  Each reduced form is rounded afresh from v (99.995 in fix(5,2) is
//         "100.0", not a cut of "100.00"). A field with no room for "NaN" or
//         "Inf" grows to hold it.
std::string fix_fit(double v, int w, int d) {
    if (!std::isfinite(v)) {
        const std::string s = not_finite(v, w);
        if (s.find('*') == std::string::npos) return s;
        return right_or_wider(std::isnan(v) ? "NaN" : v > 0 ? "Inf" : "-Inf", w);
    }
    for (int dd = d < 0 ? 0 : d; dd >= 0; --dd) {
        const std::string body = fixed_body(v, w, dd);
        if (w >= 0 && body.size() <= static_cast<std::size_t>(w) && has_digit(body)) return right(body, w);
    }
    return right_or_wider(printed("%#.*f", 0, v), w);
}

std::string sci(double v, int w, int d) {
    if (!std::isfinite(v)) return not_finite(v, w);
    if (d < 1) return stars(w);
    const bool negative = std::signbit(v);
    std::string digits;
    int exponent = 0;
    if (v == 0.0) {
        digits.assign(static_cast<std::size_t>(d), '0');
    } else {
        // d significant digits, correctly rounded: "1.2500000e+01".
        const std::string s = printed("%.*e", d - 1, std::fabs(v));
        const std::size_t e = s.find('e');
        digits = s.substr(0, 1) + (e > 2 ? s.substr(2, e - 2) : std::string());
        exponent = std::atoi(s.c_str() + e + 1) + 1;
    }
    std::string body = negative ? "-0." : " 0.";
    body += digits;
    const int mag = exponent < 0 ? -exponent : exponent;
    char exp_text[16];
    if (mag <= 99)
        std::snprintf(exp_text, sizeof exp_text, "E%c%02d", exponent < 0 ? '-' : '+', mag);
    else
        std::snprintf(exp_text, sizeof exp_text, "%c%03d", exponent < 0 ? '-' : '+', mag);
    body += exp_text;
    return right(body, w);
}

std::string sp(int n) { return std::string(n > 0 ? static_cast<std::size_t>(n) : 0, ' '); }

std::string fixed_text(std::string_view text, std::size_t len) {
    std::string out(text.substr(0, std::min(text.size(), len)));
    out.resize(len, ' ');
    return out;
}

int trunc_to_int(float q, int nan_value) {
    // 2^31 is exactly representable; every float below it truncates into range.
    if (q >= -2147483648.0f && q < 2147483648.0f) return static_cast<int>(q);
    if (q > 0.0f) return std::numeric_limits<int>::max();
    if (q < 0.0f) return std::numeric_limits<int>::min();
    return nan_value;
}

std::string_view trimmed(std::string_view text) {
    const std::size_t last = text.find_last_not_of(' ');
    return last == std::string_view::npos ? std::string_view() : text.substr(0, last + 1);
}

std::string free_line(std::string_view text) {
    std::string out = " ";
    out += text;
    out += '\n';
    return out;
}

std::string fixed_line(std::string_view text) {
    std::string out(text);
    out += '\n';
    return out;
}

std::optional<float> read_real_field(std::string_view arg, int width) {
    const std::string s = without_blanks(arg, width);
    if (s.empty()) return 0.0f;
    return convert_real(s);
}

std::optional<int> read_int_field(std::string_view arg, int width) {
    const std::string s = without_blanks(arg, width);
    if (s.empty()) return 0;
    return convert_int(s);
}

std::optional<float> parse_real_token(std::string_view token) { return convert_real(token); }

std::optional<int> parse_int_token(std::string_view token) { return convert_int(token); }

FreeReader::FreeReader(std::istream& in) : in_(in) {}

bool FreeReader::next_line(std::string& line) {
    if (!std::getline(in_, line)) return false;
    ++line_;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
}

bool FreeReader::read_line(std::string& out) { return next_line(out); }

FreeReader::Status FreeReader::read_reals(float* out, int count) {
    return read_values(Kind::real, out, nullptr, count);
}

FreeReader::Status FreeReader::read_int(int& out) { return read_values(Kind::integer, nullptr, &out, 1); }

// Input:  kind and count of the values wanted; reals or ints receives them.
// Output: Status::ok with all `count` values stored; otherwise nothing is
//         stored (a pair cut short by the end of the input is not half a pair).
// Notes:  Values are gathered in a small local buffer first; count above its
//         size is read in place.
FreeReader::Status FreeReader::read_values(Kind kind, float* reals, int* ints, int count) {
    constexpr int kLocal = 8;
    float local_reals[kLocal];
    int local_ints[kLocal];
    const bool staged = count <= kLocal;
    float* const real_dest = reals;
    int* const int_dest = ints;
    if (staged) {
        reals = local_reals;
        ints = local_ints;
    }
    int got = 0;
    std::string line;
    while (got < count) {
        if (!next_line(line)) return Status::end;
        std::size_t i = 0;
        while (got < count && i < line.size()) {
            while (i < line.size() && (is_blank(line[i]) || line[i] == ',' || line[i] == '\r')) ++i;
            if (i == line.size()) break;
            const std::size_t start = i;
            while (i < line.size() && !is_blank(line[i]) && line[i] != ',' && line[i] != '\r') ++i;
            const std::string_view token(line.data() + start, i - start);
            if (kind == Kind::real) {
                const auto v = convert_real(token);
                if (!v) {
                    bad_token_ = std::string(token);
                    return Status::bad;
                }
                reals[got] = *v;
            } else {
                const auto v = convert_int(token);
                if (!v) {
                    bad_token_ = std::string(token);
                    return Status::bad;
                }
                ints[got] = *v;
            }
            ++got;
        }
    }
    if (staged) {
        for (int k = 0; k < count; ++k) {
            if (kind == Kind::real)
                real_dest[k] = local_reals[k];
            else
                int_dest[k] = local_ints[k];
        }
    }
    return Status::ok;
}

}  // namespace fields
