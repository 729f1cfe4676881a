// unflatn shift-file pick-file: writes the restored first-break picks to
// standard output, one line per entry of the shift file.
//
// Exit statuses: 0 after the restored picks were written; 1 for a name too
// long (the abort line on standard output), for an input file that is missing,
// unreadable, holds something other than pairs of numbers or a line longer
// than unflatn::line_limit characters, and for a failed write to standard
// output, the usage text included (messages on standard error); 2 for fewer
// than two arguments (the usage text on standard output).

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "fields/fields.h"
#include "common/descriptors.h"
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

// Ends the run with `status`, unless what was written to standard output did
// not reach it.
// Input:  status - the exit status of the run so far.
// Output: `status`, or 1 when the output could not be written.
// Notes:  none.
int finish(int status) {
    errno = 0;
    std::cout.flush();
    if (!std::cout) {
        const int err = errno;
        std::cerr << "unflatn: cannot write standard output: "
                  << (err != 0 ? std::strerror(err) : "write error") << '\n';
        return 1;
    }
    return status;
}

// The program: arguments, name checks, reading, restoration, output.
// Input:  argc, argv - the command line.
// Output: the exit status.
// Notes:  both files are read whole before anything is written, so a failure
//         leaves standard output empty.
int run(int argc, char** argv) {
    if (argc < 3) {
        std::cout << usage_text();
        return 2;
    }
    const std::string shift_field = fields::fixed_text(argv[1], unflatn::name_field);
    unflatn::namechk(unflatn::name_limit, shift_field);
    const std::string pick_field = fields::fixed_text(argv[2], unflatn::name_field);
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

int main(int argc, char** argv) {
    // Before anything is opened: an input file must not take the place of a
    // closed standard output.
    if (!common::open_standard_descriptors().ok) {
        std::fputs("unflatn: cannot open /dev/null in place of a closed standard stream\n", stderr);
        return 1;
    }
    int status = 0;
    try {
        status = run(argc, argv);
    } catch (const fields::Stop& stop) {
        std::cout << stop.console;
        status = stop.status;
    } catch (const std::exception& e) {
        std::cerr << "unflatn: " << e.what() << '\n';
        status = 1;
    }
    return finish(status);
}
