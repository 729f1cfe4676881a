// The ways a program run fails, shared by every program of the project.
//
// Library code throws these and never prints or exits; only a program's
// main (or its run function) turns them into a message and an exit status.
// The message of each error is complete: it names the program, the file or
// value and the reason, and is written to standard error as it stands.
#pragma once

#include <stdexcept>
#include <string>

namespace fields {

// Base of the three: what() is the whole message.
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The command line (or a prompted reply) cannot be used.
class UsageError : public Error {
public:
    using Error::Error;
};

// An input file, record or value is refused: missing, unreadable, malformed,
// or outside what the program can analyse.
class InputError : public Error {
public:
    using Error::Error;
};

// A file or stream cannot be created or written.
class OutputError : public Error {
public:
    using Error::Error;
};

// A stop the program makes by its own rules rather than a failure of its
// input or output: the lines it writes on standard output (`console`, already
// formed, possibly empty) and the exit status it then ends with.
struct Stop {
    int status;
    std::string console = {};
};

}  // namespace fields
