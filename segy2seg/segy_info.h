// segy2seg --info: what a SEG-Y file or a trace file holds, read a trace
// header at a time, for a person (aligned "name: value" lines) or a program
// (JSON). Nothing is written.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "segy/segy_layout.h"
#include "segy/segy_record.h"
#include "segy2seg/segy_convert.h"

namespace segyconv {

// The smallest and largest value a header field takes over the traces.
struct FieldRange {
    const char* name;  // for people, e.g. "source x"
    const char* key;   // for programs, e.g. "source_x"
    int byte;          // first byte (from 1)
    int width;         // 2 or 4 bytes, signed
    // The scalar that makes it metres: the first byte of the elevation
    // (69) or coordinate scalar (71); 0 for a scalar itself.
    int scalar_byte = 0;
    long long min = 0;
    long long max = 0;
    // In metres, each trace's value with its own scalar applied as dvel
    // applies it (negative divides, positive multiplies; 0 see
    // FileInfo::zero_scales_by_one).
    double metres_min = 0.0;
    double metres_max = 0.0;
};

// What --info reports.
struct FileInfo {
    std::string path;
    Layout layout;
    int interval = 0;          // trace 1's sample interval ...
    bool interval_ms = false;  // ... in milliseconds (else microseconds)
    int textual_lines = 0;     // 80-column lines of the textual headers (0: trace file)
    bool textual_ebcdic = false;
    std::vector<std::string> textual_header;  // the 40 lines of the textual header, blanks trimmed
    std::vector<FieldRange> fields;           // geometry fields and scalars, as stored
    ZeroScalars zero;                         // traces with scalars of 0
    // A scalar of 0 reads as no scaling (SEG-Y, and Seismic Unix files,
    // big-endian trace files) rather than as a factor of 0 (this system's
    // little-endian trace files, as dvel reads them).
    bool zero_scales_by_one = true;
    long long ffid = 0, source = 0, ensemble = 0;  // distinct values of bytes 9-12, 17-20, 21-24
};

// Input:  opt with opt.info; opt.input_given false lets the file say what
//         it is: SEG-Y, else a little-endian trace file, else a big-endian
//         one (the first whose record 1 reads with a positive sample count
//         and interval and whose records fill the file; failing both, the
//         first whose record 1 has an interval of 0, which a conversion
//         then needs --interval for).
// Output: what the file holds.
// Notes:  Reads the file headers, then each trace's header alone. Throws
//         ConvertError naming the file when it cannot be read as any kind
//         tried (saying why for each).
FileInfo read_info(const Options& opt);

// Input:  src a file; order a byte order; zero_interval whether record 1
//         may have an interval of 0.
// Output: its layout as a trace file in that order, when record 1 has a
//         positive interval too (or 0, when zero_interval); else nothing,
//         and reason says why not.
std::optional<Layout> as_trace_file(ByteSource& src, ByteOrder order, std::string& reason,
                                    bool zero_interval = false);

// Input:  info.
// Output: aligned "name: value" lines for people, then the textual
//         header's lines that are not blank.
std::string info_text(const FileInfo& info);

// Input:  info.
// Output: the same as one JSON object (with its newline); empty when this
//         build has no JSON library.
std::string info_json(const FileInfo& info);

// Whether info_json writes anything in this build.
bool info_json_available();

}  // namespace segyconv
