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

// Input:  v.
// Output: v in printf's %g form, for messages and the table's comment line.
inline std::string fmt_g(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

}  // namespace synthvsp
