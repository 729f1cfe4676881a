// One set of rules for the numbers a command line gives.
#pragma once

#include <string>

namespace common {

// parse_real: the finite number the whole of `text` spells.
// Input:  what names the value in a message ("--gate", "EMIN"); text.
// Output: the value.
// Notes:  Accepted: an optional sign, decimal digits with an optional point,
//         an optional exponent (e or E). Refused with fields::UsageError
//         naming `what` and the text: empty text, blanks, hexadecimal, "nan",
//         "inf", a value beyond double's range, anything after the number.
double parse_real(const std::string& what, const std::string& text);

// parse_whole: the whole number `text` spells, within [low, high].
// Notes:  Decimal digits with an optional sign only ("1e3", "20.5", "0x10"
//         are refused); fields::UsageError names `what`, the text and the
//         range when it is outside.
long long parse_whole(const std::string& what, const std::string& text, long long low, long long high);

}  // namespace common
