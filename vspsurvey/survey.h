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
    // Traces whose elevation or coordinate scalar is read as 0 (dvel then
    // multiplies by 0): none when --zero-scalars-as-one reads them as 1.
    long long zero_scalar_traces = 0;
};

// The directory name of a gather below OUTDIR: its key in decimal.
std::string gather_dir_name(long long key);

// What a survey file is read as: found from its contents, or as given by
// --input-format (segy, seg, be-seg, as segy2seg names them).
enum class SurveyFormat {
    detect,
    segy,    // SEG-Y, either byte order
    seg,     // trace file, little-endian
    be_seg,  // trace file layout, big-endian (Seismic Unix files)
};

// Traces of a survey file, read one at a time into a header and a sample
// buffer of the caller's, as dvel reads a trace file.
class SurveyFile {
public:
    // Input:  path a SEG-Y file or a trace file of either byte order.
    //         zero_as_one: an elevation or coordinate scalar of 0 read as 1
    //         (SEG-Y's and Seismic Unix's "no scaling"; dvel multiplies by
    //         it).
    //         format: what to read the file as; detect takes the first of
    //         these readings that holds: SEG-Y (its file headers and whole
    //         traces), a little-endian trace file, a big-endian one (record
    //         1 with a sample count of 1 or more and an interval above 0,
    //         the file a whole number of its records), then either trace
    //         file reading with an interval of 0 or below.
    // Notes:  Throws fields::InputError naming the file and the reason: for
    //         a file that is none of them, why each reading fails.
    explicit SurveyFile(const std::string& path, bool zero_as_one = false,
                        SurveyFormat format = SurveyFormat::detect);
    ~SurveyFile();
    SurveyFile(const SurveyFile&) = delete;
    SurveyFile& operator=(const SurveyFile&) = delete;

    const std::string& path() const;
    long long traces() const;     // whole traces in the file
    int ns() const;               // samples per trace
    SurveyFormat format() const;  // what it is read as (never detect)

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

// zero_scalar_warning: the warning, with its newline, for the traces of
// `gathers` whose elevation or coordinate scalar is read as 0; "" for none.
std::string zero_scalar_warning(const std::vector<Gather>& gathers);

// write_gather: the gather's traces, in file order, as the trace file
// `path`, written under seg::partial_name(path) and renamed when complete.
// Notes:  Throws fields::InputError (reading) or fields::OutputError
//         (writing) naming the program, the gather and `path`; the partial
//         file is then removed and an earlier file at `path` is left as it
//         was.
void write_gather(SurveyFile& survey, const Gather& gather, const std::string& path);

}  // namespace vspsurvey
