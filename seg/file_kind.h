// What a file handed over as a trace file really is: this system's
// little-endian trace file, the same layout big-endian (as Seismic Unix
// writes it), or a SEG-Y file. Programs that read trace files use it to say
// why a file does not read and which segy2seg command converts it; vspsurvey
// uses it to choose how to read its survey. Only the first bytes of a file
// and its size are looked at.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace seg {

// The start of a file: its size and its first bytes (at most the 3600 of a
// SEG-Y file header).
struct FileStart {
    long long size = 0;
    std::vector<unsigned char> bytes;
};

// read_start: the start of the file `name`.
// Notes:  Throws fields::InputError naming the file when it cannot be opened
//         or read, or is not a regular file.
FileStart read_start(std::string_view name);

// One reading of a file as a trace file in one byte order.
struct TraceFileReading {
    // Record 1 holds a sample count of 1 or more and the file a whole
    // number of records of that length.
    bool whole = false;
    // ... and record 1's sample interval is above 0 s as well.
    bool holds = false;
    int ns = 0;             // record 1's sample count
    float dt = 0.0f;        // record 1's interval in seconds, as segin reads it
    long long records = 0;  // whole records (when whole)
    // When it does not hold: what the reading gives, for a message, e.g.
    // "record 1 has a sample count of -3854".
    std::string why;
};

// read_as_trace_file: the start of a file read as a trace file.
// Input:  f the file's start; big_endian the byte order to read it in.
// Output: the reading: record 1's header fields in that order (the 2-byte
//         fields bytes 35-36, 115-116 and 117-118), the file size divided
//         into records of 240 + 4 ns bytes.
TraceFileReading read_as_trace_file(const FileStart& f, bool big_endian);

// looks_like_segy: whether the file starts as a SEG-Y file does: a 3200-byte
// textual header that reads as text (ASCII or EBCDIC), a binary header whose
// sample format code (bytes 3225-3226) is one SEG-Y assigns, in either byte
// order, and room for a trace header after them.
bool looks_like_segy(const FileStart& f);

// shell_word: `word` as a POSIX shell reads it back: unchanged when it holds
// only letters, digits and ._/+,:=@%- (and does not start with -), else in
// single quotes (a quote inside written '\''), for commands that messages
// suggest.
std::string shell_word(const std::string& word);

// foreign_file_hint: for a file that did not read as a trace file, what it
// looks like instead and the command that converts it, e.g. "looks like a
// SEG-Y file, not a trace file; convert it with: segy2seg x.sgy x.seg"; ""
// when it looks like neither SEG-Y nor a big-endian trace file (or cannot be
// read: the caller's own message stands then). When the header of trace 1
// holds an elevation or coordinate scalar of 0 (no scaling there, a factor
// of 0 in a trace file), the command has --zero-scalars-as-one.
// Notes:  The caller puts its program and the file's name before it.
std::string foreign_file_hint(std::string_view name);

}  // namespace seg
