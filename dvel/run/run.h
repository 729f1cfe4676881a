// The dvel run: the whole run state, owned by the main program, and the fixed
// sequence from parameters to the closing housekeeping.
#pragma once

#include <fstream>
#include <iosfwd>
#include <span>
#include <string>
#include <vector>

#include "dvel/filter/sections.h"
#include "dvel/geometry/geometry.h"
#include "dvel/plots/plots.h"
#include "dvel/run/commands.h"
#include "dvel/run/params.h"
#include "dvel/run/staging.h"
#include "dvel/velocity/scan.h"
#include "dvel/velocity/shifts.h"
#include "seg/seg.h"

namespace dvel {

// A text file opened for writing from its start only when its first line is
// written, so that a run that writes nothing leaves an old file as it was.
class LazyTextFile {
public:
    explicit LazyTextFile(std::string name) : name_(std::move(name)) {}
    // Creates the file, empty, when nothing of its name exists yet; an
    // existing file is left as it is until the first line is written.
    void create_if_absent();
    void write(const std::string& text);
    void close();

private:
    std::string name_;
    std::ofstream file_;
};

// The history lines of a run, held in memory until the run is complete and
// then appended to "dvel.his" in one write (Staging::publish), so that the
// history holds the rows of whole series only.
class HistoryRows {
public:
    // open: the history file of the run; one that exists must be a regular
    // file that can be appended to (check_history).
    void open(const std::string& name) { check_history(name); }
    void add(std::string_view line) { rows_ += line; }
    const std::string& text() const { return rows_; }

private:
    std::string rows_;
};

// One row of the dispersion table. A frequency whose scan maximum lies at an
// end of the trial range holds its frequency and zeros.
struct DispersionRow {
    float freq = 0.0f;  // Hz, as analysed (cut to one decimal when reused)
    float vel = 0.0f;   // phase velocity, m/s
    float verr = 0.0f;  // its uncertainty, m/s
    float semb = 0.0f;  // semblance at vel
    float tbar = 0.0f;  // mean residual shift, s
    float tvar = 0.0f;  // spread of the residual shifts, s
};

// What the analysis of one frequency found, before anything of it is
// written: the row, and what the listing, the semblance table and the
// quality-control page show besides.
struct FrequencyAnalysis {
    DispersionRow row;
    bool reused = false;           // the filtered file came from an earlier run
    std::vector<float> vtrial;     // trial velocity l at entry l - 1
    std::vector<float> semblance;  // its scan semblance
    int ibest = 1;                 // the best trial velocity (first of equal maxima)
    bool searched = false;         // ibest had a neighbour on both sides
    int ngs = 0;                   // golden-section iterations
    SignalGate gate{};             // the gate of the shift measurement
    std::vector<float> shifts;     // entry m - 1 for window trace itr1 + m - 1
};

// Everything one run owns, from the parameters to the open files.
struct RunState {
    // Fixed settings of every run.
    const std::string prefix = "dvel";
    const int npoles = 14;
    const FilterType filter_kind = FilterType::band_pass;
    const Phase iphase = Phase::zero;
    const float code_scale = 10.0f;

    Params p;

    // Input trace channel (the gather, then each frequency's filtered file)
    // and output trace channel (the filtered file being written).
    seg::Channel in_channel{1};
    seg::Channel out_channel{2};
    seg::Reader input{in_channel, ""};
    ScanFile scan;

    int ntr = 0;
    Geometry geometry;
    Window window;
    int nfreq = 0;
    float tmin = 0.0f, tmax = 0.0f;

    // The dispersion table, entry k - 1 for frequency k.
    std::vector<DispersionRow> table;
    // The frequency being analysed; its arrays are sized once per run.
    FrequencyAnalysis current;

    seg::WorkArrays work;

    std::string outname, lstname, filtname;
    // The gather's name as reached from the working directory (the staging
    // folder while the run writes there).
    std::string infile_path;
    // The run writes in a staging folder: the files of the run's directory
    // that it reads (filtered files to reuse) are reached through
    // Staging::outside.
    bool staged = false;
    // The run ended before its outputs were published (an error, or a stop
    // with a message): the earlier outputs are kept, which the run says.
    bool ended_early = false;
    // The commands of the run, whose named points the test builds may use.
    Commands* commands = nullptr;
    std::ofstream listing;
    HistoryRows history;
    LazyTextFile semblance{"semblance.dat"};
    QcPlot qc;
};

// The five-digit code of a frequency in file names: the integer part of
// 10 * freq (12.56 Hz gives 125).
int frequency_code(float freq);

// check_written: throws fields::OutputError naming `name` when a write to
// `file` has failed.
void check_written(const std::ostream& file, const std::string& name);

// Frequency k (from 1) of the series: (k - 1) * delf + fmin in single
// precision, each computed afresh rather than accumulated.
float series_frequency(const Params& p, int k);

// The filtered file of a frequency: the first character of `prefix`, the
// frequency code as five digits, ".seg", blank-padded to 40 characters
// (12.5 Hz gives d00125.seg).
std::string filtered_file_name(const std::string& prefix, float freq);

// analyse_frequency: the work of frequency k (from 1): the filtered file
// (written, or an earlier one opened), the scan, the golden-section search,
// the residual shifts and the uncertainty, into s.current. It writes no text:
// only the filtered file and, with ivscn 1, the scan file.
// Notes:  an unreadable filtered file to reuse stops the run (fields::Stop
//         with " ABORT--Filter file missing"), after removing it.
void analyse_frequency(RunState& s, int k);

// record_frequency: everything frequency k writes, from s.current, in order:
// the listing block, the semblance lines, the console lines, the
// quality-control page, the history line; s.table receives the row.
void record_frequency(RunState& s, int k, std::ostream& out);

// The frequency loop: one row of the dispersion table per frequency. A scan
// that prefers no velocity because every trial velocity has the same
// semblance is explained on `err`.
void frequency_loop(RunState& s, std::ostream& out, std::ostream& err);

// flat_scan: true when the scan of s.current gave every trial velocity the
// same (finite) semblance.
bool flat_scan(const FrequencyAnalysis& a);

// The dispersion table at the end of the listing.
void dispersion_table(RunState& s);

// Runs dvel with the command-line arguments `args` (program name excluded),
// prompts answered from `in`, console output to `out`, error reports to
// `err`, external commands through `commands`. Returns the exit status:
// 0 for a normal end or help, 1 for a failure (its message already written),
// 3 when the results were written but some plot could not be rendered (each
// named on `err`).
int run(std::span<const std::string> args, std::istream& in, std::ostream& out, std::ostream& err,
        Commands& commands);

}  // namespace dvel
