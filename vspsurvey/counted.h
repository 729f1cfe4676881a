// Counts in vspsurvey's messages: a number with its noun in the number's
// form ("1 gather", "2 gathers", "0 gathers").
#pragma once

#include <string>

namespace vspsurvey {

// counted: n and the noun, singular for 1, else the plural (the singular
// with an "s" unless given).
inline std::string counted(long long n, const std::string& singular, const std::string& plural = "") {
    return std::to_string(n) + " " + (n == 1 ? singular : plural.empty() ? singular + "s" : plural);
}

}  // namespace vspsurvey
