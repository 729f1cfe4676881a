// Velocity scan: semblance of the aligned window traces at one trial
// velocity, and the optional velocity-scan trace file of each frequency.
#pragma once

#include <string>

#include "dvel/geometry/geometry.h"
#include "seg/seg.h"

namespace dvel {

// The velocity-scan file of the current frequency: channel 7 and its record
// counter. The frequency loop closes the channel and zeroes the counter
// before the first trial velocity of every frequency.
struct ScanFile {
    seg::Channel channel{7};
    int rec = 0;
};

// "v" + int0(5) of trunc(fc * scale) + ".seg", blank-padded to 40.
std::string scan_file_name(float fc, float scale);

// velscn: semblance of the window traces of `input` aligned for velocity v.
// Uses work.s1 (trace read), s2 (aligned trace), s4 (stack), s5 (energy).
// When the scan channel is not open the scan file of fc is removed first;
// with ivscn == 1 the aligned traces and two zero separator traces are
// written to it. A window whose aligned energy is zero has semblance 0.
float velscn(seg::Reader& input, float fc, int ivscn, float v, const Geometry& geometry,
             const Window& window, seg::WorkArrays& work, ScanFile& scan, float scale);

}  // namespace dvel
