// The top of every program's main: the standard descriptors made safe, the
// body run, and every error it throws turned into a message and an exit
// status by one rule.
#pragma once

#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

namespace common {

// Exit statuses shared by the programs.
inline constexpr int kDone = 0;
inline constexpr int kFailed = 1;      // bad input, a file that cannot be read or written
inline constexpr int kBadCommand = 2;  // an unusable command line
inline constexpr int kNoFigure = 3;    // results written, a figure not drawn

// run_main: run `body` on the program's arguments and return main's status.
// Input:  name the program's name for messages; argc, argv as main has them;
//         body the program, returning its exit status.
// Output: body's status, or:
//         - fields::UsageError: "NAME: message" and "Try 'NAME --help'." on
//           standard error, status 2;
//         - fields::Stop: its console text on standard output, its status;
//         - any other fields::Error: its message (prefixed with "NAME: " when
//           it does not already name the program) on standard error, status 1;
//         - std::bad_alloc and any other exception: "NAME: ..." with what is
//           known, status 1. Nothing escapes.
//         A standard output that cannot be written (closed, full) at the end
//         is an error too: "NAME: cannot write standard output: REASON",
//         status 1.
// Notes:  Descriptors 0, 1 and 2 are opened on /dev/null first when closed,
//         so that no file the program opens is given one of them.
int run_main(const std::string& name, int argc, char** argv,
             const std::function<int(const std::vector<std::string>&)>& body);

// report_error: for use inside a catch block: the exception being handled
// reported on `err` by run_main's rule (fields::Stop excepted: the caller
// handles it first), and the exit status that goes with it.
int report_error(const std::string& name, std::ostream& err);

// message: `text` as a message of program `name`: "NAME: text" unless it
// already starts with "NAME:".
std::string message(const std::string& name, const std::string& text);

}  // namespace common
