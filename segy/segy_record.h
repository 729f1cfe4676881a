// One trace at a time: a SEG-Y trace (or a big-endian trace file record)
// made a trace file record, and a trace file record made a SEG-Y trace. Pure
// byte work on buffers the caller holds; nothing is allocated per trace.
#pragma once

#include <cstdint>

#include "segy/segy_layout.h"

namespace segyconv {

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
    // SEG-Y traces with an elevation (bytes 69-70) or coordinate scalar
    // (bytes 71-72) of 0.
    long long zero_elevation = 0;
    long long zero_coordinate = 0;
};

// Input:  lay            the input's layout (SEG-Y, or a big-endian trace file).
//         in             lay.stride bytes: trace `trace` (from 1) as stored.
//         zero_as_one    write 1 in place of a 0 elevation or coordinate
//                        scalar (SEG-Y input only: there 0 means no scaling,
//                        in a trace file it multiplies by 0).
//         samples        scratch room for lay.ns floats.
// Output: out            the trace file record, 240 + 4 lay.ns bytes: every
//                        header field at its position, little-endian; bytes
//                        115-116 lay.ns, 117-118 the interval and 35-36 its
//                        unit (1 microseconds, 2 milliseconds for intervals
//                        above 32767 us); the samples as little-endian floats.
//         notes          updated.
// Notes:  Throws FormatError naming the trace: an interval of 0 in the trace
//         and the binary header, one a trace file cannot hold, a sample
//         beyond the float range; for a trace file record a sample count
//         outside 1..lay.ns.
void to_trace_record(const Layout& lay, const unsigned char* in, long long trace, bool zero_as_one,
                     float* samples, unsigned char* out, TraceNotes& notes);

// Input:  lay            a trace file's layout (either byte order).
//         in             lay.stride bytes: record `record` (from 1).
// Output: out            the SEG-Y trace, 240 + 4 lay.ns bytes, big-endian:
//                        header fields at their positions, bytes 115-116
//                        lay.ns, 117-118 the interval in microseconds; the
//                        samples' bit patterns unchanged.
//         notes          updated; notes.interval in microseconds.
// Notes:  Throws FormatError naming the record for an interval that SEG-Y
//         cannot hold (0, negative, above 65535 us).
void to_segy_record(const Layout& lay, const unsigned char* in, long long record, unsigned char* out,
                    TraceNotes& notes);

}  // namespace segyconv
