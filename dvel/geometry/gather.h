// Gather check and receiver geometry: the trace count of the input gather,
// and each receiver's elevation, depth below the source, incidence angle and
// its cosine, listed in the GEOMETRY table.
#pragma once

#include <iosfwd>
#include <span>
#include <vector>

#include "dvel/geometry/geometry.h"
#include "seg/seg.h"

namespace dvel {

// The first sample of a trace that is NaN or infinite.
struct NonFiniteSample {
    int trace;    // trace (record) number, from 1
    int sample;   // sample number, from 1
    float value;  // the sample itself
};

// chktrc: count the records of input.name.
// Input:  input  channel not open; trace a work buffer of maxns samples.
// Output: the number of records readable from record 1 on; input.ns and
//         input.dt from record 1 (left as they were when record 1 cannot be
//         read); input.header that of the last record read. The channel is
//         closed again on return. `nonfinite` receives,
//         in trace order, the first non-finite sample of every counted trace
//         that holds one (it is cleared first).
// Notes:  a record 1 longer than input.maxns throws fields::Stop with the
//         dimension message and status 1. Only the samples a record holds
//         by its own sample count are looked at.
int chktrc(seg::Reader& input, std::span<float> trace, std::vector<NonFiniteSample>& nonfinite);

// Source and receiver positions decoded from a trace header.
struct SourceReceiver {
    float srcx, srcy, srcelev, srcdep, recx, recy, recelev, dist;
};

// findxyz: decode the geometry of trace header `h`. A 32-bit value v with
// its 16-bit scalar s is v / |s| when s < 0, else |s| * v (a scalar of 0
// gives 0). dist is the straight source-receiver distance.
SourceReceiver findxyz(const seg::Header& h);

// stage1: read traces 1..ntr of input (opening it by name when not open) and
// fill geometry for each readable one from its header (input.header ends as
// that of the last record read); write the GEOMETRY table to `listing` and
// one blank console line to `console`.
// Notes:  more than geometry.capacity() traces throws fields::Stop with
//         the line " ABORT--number of traces>mdim dimension" and status 1,
//         before anything is written. A
//         depth/distance ratio above 1 by rounding is taken as 1; a receiver
//         at the source point (distance 0) gets NaN angle and cosine. The
//         traces with an elevation scalar of 0 and the distinct source
//         positions are counted into geometry as well.
void stage1(seg::Reader& input, int ntr, std::span<float> trace, Geometry& geometry, std::ostream& listing,
            std::ostream& console);

}  // namespace dvel
