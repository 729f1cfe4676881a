// A survey file and its gathers: the traces of a SEG-Y file (read through
// the converter library, every sample format it reads) or of a trace file,
// grouped by a header key, and each gather written as a trace file of its
// own.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "vspsurvey/keys.h"

namespace vspsurvey {

// One gather: its key, the survey's traces that carry it (numbers from 0, in
// file order) and the figures of its inventory row.
struct Gather {
    long long key = 0;
    std::vector<long long> traces;
    int ns = 0;                             // samples per trace
    float dt = 0.0f;                        // sample interval of its first trace, seconds
    double source_x = 0.0, source_y = 0.0;  // of its first trace, scalars applied
    int coordinate_decimals = 0;            // decimals of the finest scaled resolution of its coordinates
    double offset_m = 0.0;  // horizontal distance from the source to the mean receiver position
    float elevation_min = 0.0f, elevation_max = 0.0f;  // receiver elevations
    bool several_sources = false;                      // its traces' source positions differ
    long long zero_scalar_traces = 0;  // traces read with an elevation or coordinate scalar of 0
};

// The directory name of a gather below OUTDIR: its key in decimal.
std::string gather_dir_name(long long key);

// Traces of a survey file, read one at a time into a header and a sample
// buffer of the caller's, as dvel reads a trace file.
class SurveyFile {
public:
    // Input:  path a SEG-Y file or a trace file. A name ending in .seg is
    //         read as a trace file; any other as SEG-Y, or as a trace file
    //         when it is not SEG-Y.
    //         zero_as_one: SEG-Y input: an elevation or coordinate scalar of
    //         0 read as 1 (SEG-Y's "no scaling"; dvel multiplies by it).
    // Notes:  Throws fields::InputError naming the file and the reason.
    explicit SurveyFile(const std::string& path, bool zero_as_one = false);
    ~SurveyFile();
    SurveyFile(const SurveyFile&) = delete;
    SurveyFile& operator=(const SurveyFile&) = delete;

    const std::string& path() const;
    long long traces() const;  // whole traces in the file
    int ns() const;            // samples per trace

    // read: trace k (from 0): its header into `header` (little-endian,
    // every field at its position) and its ns samples into samples.
    // Notes:  samples holds at least seg::kBufferSamples floats. Throws
    //         fields::InputError naming the file and trace (header and
    //         samples may then have changed).
    void read(long long k, seg::Header& header, std::span<float> samples);

    class Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// scan_survey: the gathers of a survey in increasing key order.
// Notes:  Reads every trace once; the geometry of each trace is decoded by
//         dvel::findxyz, the rule dvel applies to the gather. Throws
//         fields::InputError for a file without traces.
std::vector<Gather> scan_survey(SurveyFile& survey, const Key& key);

// write_gather: the gather's traces, in file order, as the trace file
// `path`, written under seg::partial_name(path) and renamed when complete.
// Notes:  Throws fields::InputError (reading) or fields::OutputError
//         (writing) naming the file; the partial file is then removed and
//         an earlier file at `path` is left as it was.
void write_gather(SurveyFile& survey, const Gather& gather, const std::string& path);

}  // namespace vspsurvey
