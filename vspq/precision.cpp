#include "vspq/precision.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace vspq {

double significant(double v, int n) {
    if (v == 0.0 || !std::isfinite(v)) return v;
    // The decimal text with n digits, read back: the nearest double to that
    // decimal, which is what its shortest round-trip text then shows.
    char text[64];
    std::snprintf(text, sizeof text, "%.*e", std::max(n, 1) - 1, v);
    return std::strtod(text, nullptr);
}

double float_digits(double v) { return significant(v, 6); }

double to_error(double v, double err) {
    if (v == 0.0 || !std::isfinite(v)) return v;
    if (!(err > 0.0) || !std::isfinite(err)) return significant(v, 6);
    // Digits of v down to the place of the error's second digit:
    //   n = floor(log10 |v|) - floor(log10 err) + 2,
    // the error first rounded to 2 digits (9.96 is 10, one place up).
    const int lead_v = static_cast<int>(std::floor(std::log10(std::fabs(significant(v, 6)))));
    const int lead_e = static_cast<int>(std::floor(std::log10(significant(err, 2))));
    return significant(v, std::clamp(lead_v - lead_e + 2, 3, 6));
}

std::string counted(std::size_t n, const std::string& one, const std::string& many) {
    return std::to_string(n) + " " + (n == 1 ? one : many.empty() ? one + "s" : many);
}

}  // namespace vspq
