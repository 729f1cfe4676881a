// Run parameters of dvel, from the command line or from prompts, and the
// program's notice and help.
#pragma once

#include <array>
#include <iosfwd>
#include <span>
#include <string>

namespace dvel {

// The twelve run parameters, in command-line order.
struct Params {
    int narg = 0;                        // number of command-line arguments
    std::string infile;                  // input trace file name, 40 characters, blank-padded
    float emin = 0, emax = 0;            // elevation window limits (m)
    float vmin = 0, vmax = 0;            // lowest and highest trial velocity (m/s)
    int nvel = 0;                        // number of trial velocities (at least 3)
    int nvel_given = 0;                  // nvel as given, before a value below 3 was raised
    float fmin = 0, fmax = 0, delf = 0;  // frequency series (Hz)
    float bwd = 0;                       // band-pass bandwidth (Hz)
    int iskp = 0;   // > 0 reuse filtered files; 0 filter; < 0 filter and delete (filtered_files)
    int ivscn = 0;  // 1 = write velocity-scan files
};

// What a run does with the filtered file of each frequency.
enum class FilteredFiles {
    reuse,    // iskp > 0: read the file an earlier run kept
    keep,     // iskp = 0: write it and keep it for later runs
    discard,  // iskp < 0: write it and remove it once the frequency is done
};

// The handling that the reuse mode iskp selects; every value selects one.
constexpr FilteredFiles filtered_files(int iskp) {
    return iskp > 0 ? FilteredFiles::reuse : iskp == 0 ? FilteredFiles::keep : FilteredFiles::discard;
}

// The five-line notice box (35 characters wide), printed on the console on
// every run and at the head of the listing.
const std::array<std::string, 5>& notice();

// getprm: print the notice, then the help (and stop with status 0) when
// argument 1 starts with "-h" or is "--help", else gather the twelve
// parameters: parameter k from argument k when there are at least k
// arguments, else from a prompt on `out` answered on `in`. The first "--"
// is dropped and ends the options: after it "-h" or "--x" is a parameter
// like any other.
// Notes: numeric arguments are read from fixed-width fields of their first
//        w characters (7 for emin, emax, fmin, fmax, delf; 8 for vmin, vmax;
//        6 for bwd; 5 for nvel, iskp, ivscn); prompt replies free-form, the
//        first value of a line. nvel <= 2 becomes 3. An unreadable value, end
//        of input, or a file name of more than 40 characters throws
//        fields::UsageError naming the parameter; so does an unknown long
//        option as argument 1 (naming it) and any argument after the
//        twelfth parameter (naming the first of them).
Params getprm(std::span<const std::string> args, std::istream& in, std::ostream& out);

}  // namespace dvel
