// unflatn shift-file pick-file: writes the restored first-break picks to
// standard output, one line per entry of the shift file.
//
// Exit statuses: 0 after the restored picks were written (or --help,
// --version); 1 for a name too long (the abort line on standard output), for
// an input file that is missing, unreadable, holds something other than pairs
// of numbers or a line longer than unflatn::line_limit characters, for a
// standard output that is closed or cannot be written, the usage text
// included (messages on standard error); 2 for fewer than two arguments (the
// usage text on standard output), more than two, or an unknown option. The
// first "--" ends the options (only a first argument can be one) and is
// dropped.

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "common/descriptors.h"
#include "common/main.h"
#include "common/version.h"
#include "fields/errors.h"
#include "fields/fields.h"
#include "unflatn/unflatn.h"

namespace {

// The usage text: ten free-form lines, trailing blanks included; they lay out
// the picking workflow this program closes.
// Input:  none.
// Output: the text, line ends included.
// Notes:  none.
std::string usage_text() {
    static const char* const lines[] = {
        "usage: unflatn plnrxxxx.dat plnrxxxx.pic >out.pic",  "  FLOW ",
        " 1)plnr flattens data, saved: plnrxxxx.dat    ",     " 2)OCTAVE: fbmark.m pics 1st breaks",
        " fbmark.m  outputs plnrxxxx.pic (tr,pic)   ",        " 3)unflatn stdout stream:   ",
        " adjusted pics, removing the flattening  ",          " 4)pkin xxxx.seg 1 out.pic ",
        " (pics inserted into original file before plnr)   ", "   ",
    };
    std::string text;
    for (const char* line : lines) text += fields::free_line(line);
    return text;
}

// The program: arguments, name checks, reading, restoration, output.
// Input:  command_line - the arguments after the program name.
// Output: the exit status.
// Notes:  both files are read whole before anything is written, so a failure
//         leaves standard output empty.
int run(const std::vector<std::string>& command_line) {
    // Options stand first, before the file names: "--" there ends them, so
    // that a file named "--x.dat" can be given.
    const bool options = !command_line.empty() && command_line[0] != "--";
    if (options && command_line[0] == "--help") {
        std::cout << usage_text();
        return 0;
    }
    if (options && command_line[0] == "--version") {
        std::cout << common::version_text("unflatn");
        return 0;
    }
    // A long option is never a file name.
    if (options && command_line[0].rfind("--", 0) == 0)
        throw fields::UsageError("unknown option '" + command_line[0] + "'");
    // As on every command line of the toolset, the first "--" is dropped
    // wherever it stands.
    std::vector<std::string> args = command_line;
    if (const auto dashes = std::find(args.begin(), args.end(), "--"); dashes != args.end())
        args.erase(dashes);
    if (args.size() < 2) {
        std::cout << usage_text();
        return 2;
    }
    // A third name is a mistake in the other two, not something to pass over.
    if (args.size() > 2)
        throw fields::UsageError("extra argument '" + args[2] + "' after the two file names");
    // The result is standard output: with it closed the picks would be lost.
    if (common::standard_output_was_closed())
        throw fields::OutputError("standard output is closed: the restored picks would be lost");
    const std::string shift_field = fields::fixed_text(args[0], unflatn::name_field);
    unflatn::namechk(unflatn::name_limit, shift_field);
    const std::string pick_field = fields::fixed_text(args[1], unflatn::name_field);
    unflatn::namechk(unflatn::name_limit, pick_field);

    const unflatn::PairTable shifts = unflatn::read_pair_file(std::string(fields::trimmed(shift_field)));
    const unflatn::PairTable picks = unflatn::read_pair_file(std::string(fields::trimmed(pick_field)));

    const std::vector<float> output = unflatn::restore(shifts, picks);
    std::string text;
    text.reserve(output.size() * 19);
    for (std::size_t k = 0; k < output.size(); ++k) text += unflatn::output_line(shifts.trace[k], output[k]);
    std::cout << text;
    return 0;
}

}  // namespace

int main(int argc, char** argv) { return common::run_main("unflatn", argc, argv, run); }
