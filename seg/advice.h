// The header faults a converted gather often has, and the segy2seg command
// that mends each, said the same way by every program that reads gathers.
// A scalar of 0 multiplies the elevations by 0 in a trace file, so every
// receiver lands at the source's level, while SEG-Y and Seismic Unix read 0
// as "no scaling"; an interval of 0 is a file written without one.
#pragma once

#include <string>

namespace seg {

// zero_scalar_advice: the cause and the cure of a gather whose receivers all
// decode to one depth because its elevation scalars are 0.
// Input:  file          the gather's name as the user gave it.
//         zero_traces   traces whose elevation scalar (bytes 69-70) is 0.
//         traces        traces of the gather.
// Output: "the elevation scalar (bytes 69-70) is 0 on N of the M traces of
//         'FILE', which scales their elevations by 0; write 1 in its place
//         with: segy2seg --input-format seg --zero-scalars-as-one FILE NEW",
//         NEW being FILE's stem followed by "-scaled.seg", both written as a
//         shell reads them back.
std::string zero_scalar_advice(const std::string& file, int zero_traces, int traces);

// missing_interval_advice: the cure of a gather whose sample interval is 0.
// Output: "give it with: segy2seg --input-format seg --interval SECONDS FILE
//         NEW", NEW being FILE's stem followed by "-interval.seg", both
//         written as a shell reads them back.
std::string missing_interval_advice(const std::string& file);

}  // namespace seg
