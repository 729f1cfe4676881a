// common: what every program of the project shares (command line, numbers,
// version, the top of main, atomic files, child processes).
//
// options.h: one table of options per program drives both the parsing of
// its command line and its --help text, so the two cannot drift apart.
#pragma once

#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace common {

// One option of a program.
struct Option {
    std::string name;                 // long form, "--band"
    std::string short_name = {};      // "-h" or empty
    std::vector<std::string> values;  // names of its values ("FMIN", "FMAX"); empty for a flag
    std::string help;                 // what it does, for --help ('\n' breaks a line)
    // Takes the option's values (as many as `values` names); throws
    // fields::UsageError naming the option for a value it refuses.
    std::function<void(const std::vector<std::string>&)> set;
    bool hidden = false;  // parsed, but left out of --help (test hooks)
    // Its one value names a file (or directory): an empty value is refused,
    // since an empty name would otherwise read as "not given" and the run
    // would go on with the default in silence.
    bool file = false;
};

// file_option: `o` marked as naming a file (Option::file), for the tables:
// common::file_option({"--json", "", {"FILE"}, "results", common::store(json)}).
Option file_option(Option o);

// A program's help text around its option table.
struct Command {
    std::string name;       // program name, "vspq"
    std::string head;       // first line, usage lines and description (ends with '\n')
    std::string tail = {};  // what follows the options (exit statuses ...)
};

// What a command line asked for besides its options.
struct Parsed {
    bool help = false;                    // --help (or the table's -h): print help_text, exit 0
    bool version = false;                 // --version: print version_text, exit 0
    std::vector<std::string> positional;  // the other arguments, in order
};

// parse: the command line `args` (without the program name) by `table`.
// Input:  table the program's options (--help and --version are always
//         understood and need no entry); args the arguments.
// Output: the positional arguments, and whether help or version was asked;
//         each option's setter has been called with its values, in order.
// Notes:  "--" ends the options. An argument that starts with '-' followed by
//         a digit or a point is a number, not an option (elevations may be
//         negative); a lone "-" is positional. "--name=value" gives an option
//         of one value. An unknown option, a missing value or a value the
//         setter refuses throws fields::UsageError (message without the
//         program name; run_main adds it). Help or version stops the scan.
//         A value taken from the next argument may not be one of the table's
//         option words (long or short, --help, --version, with or without
//         "=value"): "--json --no-plot" most likely lost the file name, so
//         it is refused; "--json=--no-plot" names such a file. An empty value
//         of a file option (Option::file) is refused in either form.
Parsed parse(const std::vector<Option>& table, const std::vector<std::string>& args);

// help_text: the command's head, its options (with --help and --version)
// each with its help aligned in one column, then its tail.
std::string help_text(const Command& command, const std::vector<Option>& table);

// parse_or_answer: parse(table, args), with --help and --version answered.
// Output: the positional arguments; or, when the command line asks for the
//         help or the version, that text written to `out` and nullopt (the
//         program then ends with status 0).
// Notes:  Throws fields::UsageError as parse does.
std::optional<std::vector<std::string>> parse_or_answer(const Command& command,
                                                        const std::vector<Option>& table,
                                                        const std::vector<std::string>& args,
                                                        std::ostream& out);

// check_file_name: refuses an empty positional file name.
// Input:  what names the argument in the message ("GATHER"); name its value;
//         noun what it names ("file name", "directory name").
// Notes:  Throws fields::UsageError "WHAT: an empty NOUN".
void check_file_name(const std::string& what, const std::string& name, const std::string& noun = "file name");

// A setter that stores an option's single value as text.
std::function<void(const std::vector<std::string>&)> store(std::string& into);

// A setter for a flag: sets `into` to true.
std::function<void(const std::vector<std::string>&)> flag(bool& into);

}  // namespace common
