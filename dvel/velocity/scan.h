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

// scan_file_name: name of the velocity-scan file of a frequency.
//
// Input:  fc     centre frequency, Hz.
//         scale  factor of the frequency number (10.0 in dvel).
// Output: "v" + int0(5) of trunc(fc * scale) + ".seg", blank-padded to 40
//         characters; 12.56 Hz gives v00125.seg (truncated, not rounded).
// Notes:  A frequency number outside 0..99999 (or not a number) is written as
//         five asterisks.
std::string scan_file_name(float fc, float scale);

// finish_scan_file: gives the scan file of the frequency its own name.
//
// Input:  scan  the scan channel after the last velscn call of a frequency.
// Output: the channel closed and the file written under its partial name
//         (seg::partial_name) renamed to the scan file's name; nothing when
//         no scan file was written (the channel is not open).
// Notes:  Until then the scan file is not there under its own name, so a run
//         stopped in the middle of a scan never leaves a short one. Throws
//         fields::OutputError when the rename fails.
void finish_scan_file(ScanFile& scan);

// Whether the scan writes the aligned gathers to its scan file.
enum class ScanFiles { skip, write };

// scan_files: the scan-file choice of the run parameter ivscn: 1 writes the
// files, any other value does not.
constexpr ScanFiles scan_files(int ivscn) { return ivscn == 1 ? ScanFiles::write : ScanFiles::skip; }

// velscn: semblance of the window traces of `input` aligned for velocity v.
//
// Input:  input     the filtered trace file of the frequency; its channel is
//                   opened by name on the first read when not open, which also
//                   sets input.ns (n) and input.dt. It is left open.
//         fc        centre frequency (names the scan file).
//         ivscn     ScanFiles::write: write the aligned gather to the scan file.
//         v         trial velocity, m/s (> 0).
//         geometry  depth, cosine and angle arrays; window: itr1 <= itr2.
//         scan      scan channel and record counter, kept across the calls of
//                   one frequency.
//         scale     factor of the frequency number in the scan file name.
// Output: returns (sum S[i]^2) / (sum E[i]) / nwin over the whole trace, with
//         S the stack and E the energy of the aligned traces (work.s4, s5);
//         0 when the aligned window holds no energy at all.
//         work.s1 holds the last trace read, work.s2 its aligned version (all
//         zeros after the separators when writing).
//         scan.rec grows by nwin, and by 2 more when writing.
// Notes:  Records itr1..itr2 are read once each, in order; read failures are
//         not examined. When the scan channel is not open at the call, the
//         scan file of fc (and its partial file) is removed first, whatever
//         ivscn (a missing file is no error; only a regular file or a link is
//         removed). When writing, each aligned trace is written, under the
//         scan file's partial name until finish_scan_file, to record
//         scan.rec under the header just read, then two all-zero separator
//         traces under the header of trace itr2. Scan file records hold n
//         samples; a write failure throws fields::OutputError.
float velscn(seg::Reader& input, float fc, ScanFiles ivscn, float v, const Geometry& geometry,
             const Window& window, seg::WorkArrays& work, ScanFile& scan, float scale);

}  // namespace dvel
