// segy2seg: converts field data between SEG-Y files and trace files.
//
// Forward: a SEG-Y file (revision 0, 1 or 2, fixed-length traces, samples in
// any format SEG-Y defines but the obsolete fixed point with gain, big- or
// little-endian) becomes a trace file that dvel reads: each trace header
// keeps every field at its byte position, now little-endian, and the samples
// become little-endian IEEE float32, each the float nearest to its value. A
// big-endian headerless trace file (the trace file layout in the other byte
// order) can be converted the same way.
//
// Backward: a trace file becomes a SEG-Y revision 1 file of IEEE float samples
// (format code 5), so that filtered and velocity-scan gathers can be looked at
// in standard seismic viewers.
//
// The layout of the input (segy_layout.h) and the coding of every trace
// (segy_record.h, segy_codec.h) are done here byte by byte; segyio writes the
// SEG-Y output (its EBCDIC textual header, binary header and traces) and
// vouches for the header positions used. segyio 1.8 itself reads only four
// of the sample formats, its field table gives bytes 61-64 a width of 2, and
// its IBM conversion flushes values below 2^-126 to zero, turns values beyond
// the float range into NaN and misreads unnormalised IBM numbers.
#pragma once

#include <optional>
#include <string>

#include "fields/errors.h"

#include "segy/segy_codec.h"
#include "segy/segy_layout.h"
#include "segy/segy_record.h"
#include "segy/trace_key.h"

namespace segyconv {

// An input that cannot be converted or an output that cannot be written; the
// message names the file and the problem.
class ConvertError : public fields::Error {
public:
    using fields::Error::Error;
};

// What the input file is.
enum class InputFormat {
    segy,    // SEG-Y file with its 3600-byte file header
    seg,     // trace file, little-endian (what dvel reads and writes)
    be_seg,  // trace file layout, big-endian
};

// Everything one run needs.
struct Options {
    bool to_segy = false;                   // backward: trace file to SEG-Y
    InputFormat input = InputFormat::segy;  // forward default; seg when to_segy
    bool input_given = false;
    bool byte_order_given = false;  // SEG-Y input: byte order forced
    ByteOrder byte_order = ByteOrder::big;
    bool zero_scalars_as_one = false;  // write 1 for a 0 scalar
    long long first = 1;               // first trace converted, from 1
    long long count = 0;               // traces converted; 0: to the end
    bool range_given = false;          // --first or --count given
    std::optional<Key> key;            // --key: convert the traces whose key ...
    long long value = 0;               // ... has this value (--value)
    // --interval, in microseconds (0: not given): written where a trace
    // says 0; a trace saying another interval is refused.
    long long interval_us = 0;
    bool info = false;  // --info: describe the input, write nothing
    bool json = false;  // ... as JSON
    std::string in;
    std::string out;
};

// What a conversion read and wrote.
struct Summary {
    Layout layout;     // the input's
    TraceNotes notes;  // what its traces showed
    // The first and last trace written (from 1) and whether the traces
    // written are all those in between (not so when --key picks traces
    // that lie apart).
    long long first = 0, last = 0;
    bool contiguous = true;
};

// Input:  key a --key.
// Output: it for a message: "ffid (bytes 9-12)", "bytes 29-30".
std::string key_label(const Key& key);

// Input:  opt checked options (not help).
// Output: the output file opt.out, complete, and what was written.
// Notes:  Refuses an output that is the input file (same device and inode,
//         whatever the names or links) before anything is written. The
//         output is written to a temporary file beside it and renamed over
//         opt.out only once complete; on any failure the temporary is
//         removed and a file already named opt.out is left as it was.
//         Throws ConvertError naming the file and the problem.
Summary convert(const Options& opt);

// Input:  opt the options of a finished conversion; s its summary.
// Output: the summary line (with its newline): what was read and written,
//         then notes on the sample count taken and on scalars of 0.
std::string summary_line(const Options& opt, const Summary& s);

}  // namespace segyconv
