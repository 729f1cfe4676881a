// segy2seg: converts field data between SEG-Y files and trace files.
//
// Forward: a SEG-Y file (revision 0 or 1, 3600-byte file header, fixed-length
// traces, samples in IBM float, 32-bit or 16-bit integer or IEEE float, big- or
// little-endian) becomes a trace file that dvel reads: each trace header keeps
// every field at its byte position, now little-endian, and the samples become
// little-endian IEEE float32. A big-endian headerless trace file (the trace
// file layout in the other byte order) can be converted the same way.
//
// Backward: a trace file becomes a SEG-Y revision 1 file of IEEE float samples
// (format code 5), so that filtered and velocity-scan gathers can be looked at
// in standard seismic viewers.
//
// segyio does the file access (opening, file headers, trace count, reading and
// writing of trace headers and traces at their offsets, the EBCDIC textual
// header). The byte order of header fields and the conversion of samples are
// done here, from the field table below: segyio 1.8's own field table gives
// bytes 61-64 a width of 2, and its IBM conversion flushes values below
// 2^-126 to zero, turns values beyond the float range into NaN and misreads
// unnormalised IBM numbers.
#pragma once

#include <array>
#include <cstdint>
#include <iosfwd>
#include <stdexcept>
#include <string>
#include <vector>

namespace segyconv {

// A command-line value that cannot be used; the message names the option.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An input that cannot be converted or an output that cannot be written; the
// message names the file and the problem.
class ConvertError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class ByteOrder { big, little };

// What the input file is.
enum class InputFormat {
    segy,    // SEG-Y file with its 3600-byte file header
    seg,     // trace file, little-endian (what dvel reads and writes)
    be_seg,  // trace file layout, big-endian
};

// One field of the SEG-Y revision 1 trace header: 1-based first byte and
// width in bytes. A width of 0 marks bytes copied as they are (the label at
// 233-236 and the unassigned bytes 237-240), never byte-swapped.
struct HeaderField {
    int byte;
    int width;
};

// Every byte 1..240 of the trace header belongs to exactly one entry, in
// order of position.
extern const std::array<HeaderField, 92> kTraceHeaderFields;

// Input:  in   240 header bytes in one byte order.
// Output: out  the same header in the other byte order: the bytes of every
//              field of kTraceHeaderFields reversed, copied bytes unchanged.
// Notes:  in and out must not overlap. Swapping twice gives the input back.
void swap_header(const unsigned char* in, unsigned char* out);

// SEG-Y sample format codes this converter reads.
constexpr int kIbmFloat = 1;
constexpr int kInt32 = 2;
constexpr int kInt16 = 3;
constexpr int kIeeeFloat = 5;

// Input:  format one of the four codes above.
// Output: bytes per sample (4, or 2 for 16-bit integers); 0 for other codes.
int sample_bytes(int format);

// Input:  word an IBM System/360 single-precision number (sign bit, 7-bit
//              excess-64 base-16 exponent, 24-bit fraction) as a 32-bit value.
// Output: out  the nearest float32 (ties to even), sign of zero kept.
//         Returns false, leaving out unchanged, when the magnitude lies beyond
//         the float32 range (the IBM range reaches about 7.2e75).
// Notes:  Unnormalised numbers (leading hex digit 0) are converted by value.
//         Every IBM number of float32 magnitude is exact except those below
//         2^-126, which are rounded to the subnormal grid of 2^-149.
bool ibm_to_float(std::uint32_t word, float& out);

// Input:  raw    n samples of `format` in byte order `order`.
//         n      sample count (>= 0).
// Output: out    out[0..n-1], the samples as floats. 32-bit integers of
//                magnitude above 2^24 are rounded to the nearest float.
//         Returns 0, or the number (from 1) of the first sample that has no
//         float32 value (an IBM number beyond the float range); the samples
//         before it are converted.
// Notes:  format must be one of the four codes above.
int decode_samples(int format, ByteOrder order, const unsigned char* raw, int n, float* out);

// Everything one run needs.
struct Options {
    bool help = false;
    bool to_segy = false;                   // backward: trace file to SEG-Y
    InputFormat input = InputFormat::segy;  // forward default; seg when to_segy
    bool input_given = false;
    bool byte_order_given = false;  // SEG-Y input: byte order forced
    ByteOrder byte_order = ByteOrder::big;
    int first = 1;  // first trace converted, from 1
    int count = 0;  // traces converted; 0: to the end
    std::string in;
    std::string out;
};

// Input:  args the command-line arguments after the program name: options
//         `--name value` or `--name=value`, `-h`/`--help`, then the input and
//         output file names.
// Output: the checked options.
// Notes:  Throws UsageError naming the option on an unknown option, a missing
//         value, a value that is not a whole number or out of range, an input
//         format that does not fit the direction, and when the two file names
//         are not given (unless help is asked for).
Options parse_options(const std::vector<std::string>& args);

// The --help text.
std::string help_text();

// What a conversion wrote.
struct Summary {
    int traces = 0;                    // traces written
    int total = 0;                     // traces in the input
    int ns = 0;                        // samples per trace
    int interval = 0;                  // sample interval of the first trace written
    bool interval_ms = false;          // ... in milliseconds (else microseconds)
    ByteOrder order = ByteOrder::big;  // byte order of the input
    int format = kIeeeFloat;           // sample format of the input
};

// Input:  opt checked options (not help).
// Output: the output file opt.out, complete, and what was written.
// Notes:  The output is written to a temporary file beside it and renamed
//         over opt.out only once complete; on any failure the temporary is
//         removed and a file already named opt.out is left as it was.
//         Throws ConvertError naming the file and the problem.
Summary convert(const Options& opt);

// Input:  args as for parse_options.
// Output: the conversion; a summary line or the help on `out`, messages on
//         `err`. Returns the exit status: 0, or 1 on a usage error or a
//         failed conversion.
int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace segyconv
