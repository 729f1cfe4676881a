// Fuzz target: fixed-width number fields (command-line arguments) and the
// fixed-column writers.
//
// Input:  byte 0 picks the field width, the rest is the argument text; when
//         at least 11 bytes are given, bytes 1-8 are also a double to write
//         and bytes 9-10 pick w and d of fix and sci.
// Notes:  Besides crashes and undefined behaviour, a finding is any broken
//         property: a reader looks at the first w characters only, never
//         gives a non-finite value, and agrees with the token parser on text
//         without blanks; a writer fills exactly w columns, and a number it
//         writes reads back within half a unit of its last digit.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "fields/fields.h"

namespace {

[[noreturn]] void finding(const char* what) {
    std::fprintf(stderr, "property broken: %s\n", what);
    std::abort();
}

bool all_stars(const std::string& s) { return s.find_first_not_of('*') == std::string::npos; }

void check_readers(std::string_view arg, int width) {
    const std::string_view field = arg.substr(0, std::min(arg.size(), static_cast<std::size_t>(width)));
    const auto real = fields::read_real_field(arg, width);
    const auto real_cut = fields::read_real_field(field, 1 << 20);
    if (real.has_value() != real_cut.has_value()) finding("real field looks past its width");
    if (real && std::memcmp(&*real, &*real_cut, sizeof(float)) != 0)
        finding("real field looks past its width");
    if (real && !std::isfinite(*real)) finding("real field gave a non-finite value");

    const auto integer = fields::read_int_field(arg, width);
    const auto integer_cut = fields::read_int_field(field, 1 << 20);
    if (integer != integer_cut) finding("integer field looks past its width");
    // An integer field that reads is also a real field of the same digits.
    if (integer && !fields::read_real_field(arg, width)) finding("integer reads but real does not");

    if (field.find_first_of(" \t") == std::string_view::npos && !field.empty()) {
        const auto token = fields::parse_real_token(field);
        if (token.has_value() != real.has_value()) finding("token and field disagree");
        if (token && std::memcmp(&*token, &*real, sizeof(float)) != 0) finding("token and field disagree");
        if (fields::parse_int_token(field) != integer) finding("int token and field disagree");
    }
}

void check_fix(double v, int w, int d) {
    const std::string s = fields::fix(v, w, d);
    if (s.size() != static_cast<std::size_t>(w)) finding("fix does not fill its width");
    if (!std::isfinite(v) || all_stars(s)) return;
    if (s.find('.') == std::string::npos) finding("fix without a point");
    const long double back = std::strtold(s.c_str(), nullptr);
    const long double half_unit = 0.5L * std::pow(10.0L, static_cast<long double>(-d));
    const long double lv = v;
    if (std::fabs(back - lv) > half_unit * (1.0L + 1e-9L) + std::fabs(lv) * 1e-15L)
        finding("fix rounding off");
    if (std::signbit(v) != (s.find('-') != std::string::npos)) finding("fix sign");
}

void check_sci(double v, int w, int d) {
    const std::string s = fields::sci(v, w, d);
    if (s.size() != static_cast<std::size_t>(w)) finding("sci does not fill its width");
    if (!std::isfinite(v) || all_stars(s)) return;
    // " 0.ddddE+xx" or, past two exponent digits, " 0.dddd+xxx".
    const std::size_t point = s.find("0.");
    if (point == std::string::npos || point == 0) finding("sci without its sign position and 0.");
    const char sign = s[point - 1];
    if (sign != ' ' && sign != '-') finding("sci sign position");
    if ((sign == '-') != static_cast<bool>(std::signbit(v))) finding("sci sign");
    std::string text = s.substr(point);
    const std::size_t e = text.find_first_of("E+-", 2);
    if (e == std::string::npos || e != 2 + static_cast<std::size_t>(d)) finding("sci digit count");
    if (text[e] != 'E') text.insert(e, "E");
    // Long double: the rounded decimal may lie past the largest double.
    const long double back = std::strtold(text.c_str(), nullptr);
    if (v == 0.0) {
        if (back != 0.0) finding("sci of zero");
        return;
    }
    if (text[2] == '0') finding("sci not normalised");
    const int exponent = std::atoi(text.c_str() + e + 1);
    const long double half_unit = 0.5L * std::pow(10.0L, static_cast<long double>(exponent - d));
    // Reading the text back and forming 10^k each round once more: allow a
    // few units in the last place of v on top of the half unit of the field.
    const long double mag = std::fabs(static_cast<long double>(v));
    if (std::fabs(back - mag) > half_unit * (1.0L + 1e-9L) + mag * 1e-15L) finding("sci rounding off");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const int width = data[0] % 24;
    const std::string_view arg(reinterpret_cast<const char*>(data + 1), size - 1);
    check_readers(arg, width);

    if (size >= 11) {
        double v;
        std::memcpy(&v, data + 1, sizeof v);
        const int w = data[9] % 48;
        const int d = data[10] % 24;
        check_fix(v, w, d);
        check_fix(static_cast<double>(static_cast<float>(v)), w, d);
        check_sci(v, w, d);
        check_sci(static_cast<double>(static_cast<float>(v)), w, d);
    }
    return 0;
}
