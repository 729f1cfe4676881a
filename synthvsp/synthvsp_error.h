// What the units of synthvsp share to report a value they cannot use: the
// error type, and the form numbers take in its messages.
#pragma once

#include <cstdio>
#include <string>

#include "fields/errors.h"

namespace synthvsp {

// A command-line value that cannot be used, found by the command line, the
// header geometry or the model. The message names the option; run_main adds
// the program's name and a pointer to --help.
using UsageError = fields::UsageError;

// A gather whose samples, as computed, no reader can use (not finite in
// single precision, or all zero). Found while the traces are made, before
// anything is published; the message names the options that lead to it.
class GatherError : public fields::InputError {
public:
    using fields::InputError::InputError;
};

// Input:  v.
// Output: v in printf's %g form, for messages and the table's comment line.
inline std::string fmt_g(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

}  // namespace synthvsp
