// Numbers as precise as what they measure: results written for people and
// other programs carry the digits their source holds, not the float noise
// of the arithmetic (a band edge of 0.5 Hz computed from a float sample
// interval is 0.49999997625127546 as a double).
#pragma once

#include <cstddef>
#include <string>

namespace vspq {

// significant: v rounded to n significant decimal digits (n >= 1).
// Output: the double nearest that decimal, so its shortest text has at
//         most n digits; v itself when 0 or not finite.
double significant(double v, int n);

// float_digits: a value computed from float data (sample interval, header
// fields) rounded to the 6 significant digits every float holds.
double float_digits(double v);

// to_error: a measured value rounded to the decimal place of the second
// significant digit of its standard error, keeping 3 to 6 significant
// digits (6 when the error is 0 or not finite).
// Notes:  31.4159 +- 0.27 -> 31.42; 1987.82 +- 3.4 -> 1987.8.
double to_error(double v, double err);

// counted: a count and its noun, "1 trace", "2 traces", "0 traces": `one`
// for 1, else `many` (by default `one` with an s).
std::string counted(std::size_t n, const std::string& one, const std::string& many = "");

}  // namespace vspq
