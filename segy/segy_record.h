// One trace at a time: a SEG-Y trace (or a big-endian trace file record)
// made a trace file record, and a trace file record made a SEG-Y trace. Pure
// byte work on buffers the caller holds; nothing is allocated per trace.
#pragma once

#include <cstdint>
#include <string>

#include "segy/segy_layout.h"

namespace segyconv {

// Traces whose elevation scalar (bytes 69-70) or coordinate scalar (bytes
// 71-72) is 0. SEG-Y and Seismic Unix files mean "no scaling" by it; this
// system's programs multiply by the scalar as it stands.
struct ZeroScalars {
    long long elevation = 0;   // traces with an elevation scalar of 0
    long long coordinate = 0;  // traces with a coordinate scalar of 0
    long long traces = 0;      // traces with either
};

// Input:  header      a 240-byte trace header in byte order `order` (SEG-Y,
//                     a trace file of either order).
//         zero_as_one write 1 in place of a scalar of 0.
// Output: counts updated; the scalars of 0 in `header` made 1 (in `order`)
//         when zero_as_one.
void note_zero_scalars(unsigned char* header, ByteOrder order, bool zero_as_one, ZeroScalars& counts);

// Input:  counts with at least one scalar of 0.
// Output: which scalars, for a message: "the elevation scalar (bytes 69-70)
//         of 3 traces and the coordinate scalar (bytes 71-72) of 2 traces".
std::string zero_scalars_text(const ZeroScalars& counts);

// What the traces converted so far showed, for the summary line.
struct TraceNotes {
    long long traces = 0;      // traces converted
    int interval = 0;          // sample interval of the first one ...
    bool interval_ms = false;  // ... in milliseconds (else microseconds)
    // SEG-Y traces whose own sample count (bytes 115-116, not 0) differs
    // from the layout's: how many, the first of them and its count.
    long long stale = 0;
    long long stale_trace = 0;
    std::uint16_t stale_count = 0;
    // Traces with an elevation (bytes 69-70) or coordinate scalar (bytes
    // 71-72) of 0, as read (before zero_as_one made them 1), and those
    // having either.
    ZeroScalars zero;
    // Traces whose interval was 0 (in a SEG-Y file: in the trace and the
    // binary header) and became the one given with --interval.
    long long interval_given = 0;
};

// A trace whose interval is 0 where the output needs one (in SEG-Y: 0 in
// the trace and in the binary header) and none was given: a program that
// can take one says how.
class ZeroInterval : public FormatError {
public:
    using FormatError::FormatError;
};

// Input:  trace   the trace (or record) number, from 1.
//         file_us the interval the file gives it, in microseconds (not 0).
//         given_us the one given with --interval.
// Output: the refusal of a trace whose own interval is another: --interval
//         fills intervals of 0 and overrides none.
FormatError interval_conflict(long long trace, long long file_us, long long given_us);

// Input:  lay            the input's layout (SEG-Y, or a big-endian trace file).
//         in             lay.stride bytes: trace `trace` (from 1) as stored.
//         zero_as_one    write 1 in place of a 0 elevation or coordinate
//                        scalar (SEG-Y and Seismic Unix files mean no
//                        scaling by 0; this system multiplies by it).
//         samples        scratch room for lay.ns floats.
// Output: out            the trace file record, 240 + 4 lay.ns bytes: every
//                        header field at its position, little-endian; bytes
//                        115-116 lay.ns, 117-118 the interval and 35-36 its
//                        unit (1 microseconds, 2 milliseconds for intervals
//                        above 32767 us); the samples as little-endian floats.
//         notes          updated.
//         given_us       the interval given with --interval, in microseconds
//                        (0: none): written where the trace says 0 (in
//                        SEG-Y, in the trace and the binary header), as
//                        microseconds up to 32767, else in whole
//                        milliseconds (the caller checked it fits).
// Notes:  Throws ZeroInterval naming the trace for a SEG-Y trace whose
//         interval is 0 in the trace and the binary header with none given
//         (a trace file record's 0 is carried over then: it is the caller's
//         to refuse), FormatError naming the trace for an interval other
//         than the given one, one a trace file cannot hold, a sample beyond
//         the float range; for a trace file record a sample count outside
//         1..lay.ns.
void to_trace_record(const Layout& lay, const unsigned char* in, long long trace, bool zero_as_one,
                     float* samples, unsigned char* out, TraceNotes& notes, long long given_us = 0);

// Input:  lay            a trace file's layout (either byte order).
//         in             lay.stride bytes: record `record` (from 1).
// Output: out            the SEG-Y trace, 240 + 4 lay.ns bytes, big-endian:
//                        header fields at their positions, bytes 115-116
//                        lay.ns, 117-118 the interval in microseconds; the
//                        samples' bit patterns unchanged.
//         notes          updated; notes.interval in microseconds.
//         zero_as_one    write 1 in place of a 0 elevation or coordinate
//                        scalar.
//         given_us       the interval given with --interval, in microseconds
//                        (0: none; the caller checked 1..65535): written
//                        where the record says 0.
// Notes:  Throws ZeroInterval naming the record for an interval of 0 with
//         none given, FormatError for one that SEG-Y cannot hold (negative,
//         above 65535 us) and for one other than the given one.
void to_segy_record(const Layout& lay, const unsigned char* in, long long record, unsigned char* out,
                    TraceNotes& notes, bool zero_as_one = false, long long given_us = 0);

}  // namespace segyconv
