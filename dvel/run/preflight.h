// The refusals that follow from a run's inputs alone: the gather, the
// frequency series, the window and the filtered files to reuse or replace.
// The run makes every one of them before it creates, truncates or removes any
// file, so a refused run leaves the directory as it found it.
#pragma once

#include <iosfwd>
#include <span>
#include <string>

#include "dvel/geometry/gather.h"
#include "dvel/run/run.h"
#include "seg/seg.h"

namespace dvel {

// check_input_exists: the input gather must be there, readable and a regular
// file.
// Input:  name  the input file name (trimmed).
// Notes:  Throws fields::InputError naming the file and the reason; a FIFO
//         or a device is refused at once, without waiting on it.
void check_input_exists(const std::string& name);

// check_gather_shape: the input gather must hold whole records, every one
// with record 1's sample count.
// Input:  name  the input file name (trimmed).
// Output: the gather's shape.
// Notes:  Throws fields::InputError for a file without a whole record (also
//         when record 1 claims more samples than the file holds), or with a
//         record whose own sample count differs from record 1's (naming the
//         record and both counts): the analysis would otherwise mix the tail
//         of one trace into another, or stop counting traces there. Traces
//         of fewer than 2 samples, or a sample interval that is not positive,
//         are refused as well. A file refused, or ending in a partial
//         record, that looks like SEG-Y or a big-endian trace file is
//         refused saying so, with the segy2seg command that converts it.
seg::FileShape check_gather_shape(const std::string& name);

// frequency_count: the number of frequencies of the series, the integer part
// of (fmax - fmin) / delf + 1 in single precision (0 when below 1).
// Notes:  Throws fields::InputError when the count is not finite.
int frequency_count(const Params& p);

// check_frequencies: every frequency the run analyses must be positive, have
// a five-digit code and a band below the Nyquist frequency of the gather;
// the bandwidth must be positive.
// Input:  s  parameters, nfreq, and input.dt of the gather.
// Notes:  With filtered files reused (iskp > 0) the frequency analysed is the
//         one the file name codes (cut to one decimal); that is the one
//         checked for being positive. Throws fields::InputError naming the value.
void check_frequencies(const RunState& s);

// check_outputs_spare_input: no file the run writes or removes may be the
// input gather itself.
// Notes:  Throws fields::InputError naming both files.
void check_outputs_spare_input(const RunState& s, const std::string& infile);

// check_window: the window must span some depth (the trial velocities are
// depth span / time), and none of its traces may hold a non-finite sample.
// When every receiver of the gather decodes to one depth because elevation
// scalars are 0, the message says so and how to rewrite them.
// Input:  s         parameters, window and nfreq; infile the input name.
//         nonfinite the first non-finite sample of each trace holding one,
//                   from chktrc.
// Notes:  Throws fields::InputError naming the window, or the trace and sample.
void check_window(const RunState& s, const std::string& infile, std::span<const NonFiniteSample> nonfinite);

// parameter_notices: a line on `err` for each parameter the run uses
// otherwise than it was given: "dvel: NVEL 2 raised to 3", "dvel: VMIN 2500
// is above VMAX 1500: the scan runs downward" (numbers as given).
void parameter_notices(const Params& p, std::ostream& err);

// Incidence angle beyond which a window's receivers see the direct arrival
// travel nearly along the surface: a surface gather rather than a VSP, whose
// moveout in depth the scan does not describe.
inline constexpr float kVspIncidenceLimit = 80.0f;

// geometry_notices: warnings on `err` for a gather that may not be one VSP
// gather: window traces whose incidence passes kVspIncidenceLimit, and a file
// holding several source positions (one gather each, which vspsurvey splits).
void geometry_notices(const RunState& s, const std::string& infile, std::ostream& err);

// check_filtered_files: the filtered files of the series can be reused or
// replaced.
// Input:  s    parameters, nfreq, ntr and the gather's ns and dt.
//         out  console, for the missing-file abort line.
// Notes:  Reusing (iskp > 0): each file must exist, hold exactly ntr whole
//         records and nothing after them, and every record the gather's
//         sample count, with record 1's interval equal to the gather's; a
//         missing or empty file also writes " ABORT--Filter file missing" to
//         `out`. Replacing (iskp <= 0): nothing but a regular file (or link)
//         may stand on a filtered file's name or its partial name, nor, when
//         ivscn is 1, on a scan file's. Throws fields::InputError naming the file
//         and the mismatch.
void check_filtered_files(const RunState& s, std::ostream& out);

}  // namespace dvel
