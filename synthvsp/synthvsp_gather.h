// One synthvsp run: the options that describe a gather, their checks, the
// true-velocity table, and generate, which builds the traces from the model
// and the header geometry and hands them to the output files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "synthvsp/earth.h"
#include "synthvsp/synthvsp_model.h"

namespace synthvsp {

// Most traces a file may have (a gather, or all the shots of a walkaway).
constexpr int kMaxTraces = 100000;

// One layer as the command line gives it: top (m below the surface), phase
// velocity at f0 and Q (0 or infinite: lossless).
struct LayerSpec {
    double top;
    double c0;
    double q;
};

// Everything a run needs; the defaults give the 48-trace, 2000-sample,
// 0.5 ms gather of `synthvsp --out FILE`.
struct Options {
    std::string out;                                // gather file (required)
    std::string table;                              // true-velocity table; empty: beside `out`
    double fmin = 20.0, fmax = 200.0, delf = 10.0;  // table frequencies
    double first_depth = 100.0;                     // receiver depth below the surface, first trace
    double depth_step = 10.0;                       // depth increment per trace
    int count = 48;                                 // number of traces (receivers)
    double offset = 30.0;                           // source x minus well x (receivers at x = 0)
    double source_depth = 0.0;                      // source depth below the surface
    double surface = 0.0;                           // surface elevation at the source and well
    int elevation_scalar = -100;                    // header scalar for elevations and depths
    int coordinate_scalar = -100;                   // header scalar for coordinates
    int ns = 2000;                                  // samples per trace
    double dt = 0.0005;                             // sample interval, seconds
    double c0 = 2000.0;                             // phase velocity at f0, m/s
    double f0 = 100.0;                              // reference frequency, Hz
    double q = 30.0;                                // quality factor; 0 means infinite (no loss)
    Band band;
    double t0 = 0.0;            // source time (delay of every arrival), s
    double noise = 0.0;         // noise RMS as a fraction of each trace's RMS
    std::uint64_t seed = 1;     // noise seed
    std::vector<int> dead;      // trace numbers (from 1) written as zeros
    std::vector<int> reversed;  // trace numbers (from 1) written negated
    int year = 2024;
    int day_of_year = 1;
    std::string label = "SYNT";  // up to 4 characters, blank-padded

    // A walkaway: `shots` gathers one after another in the file, the whole
    // receiver array each time, shot k (from 0) with its source at x =
    // offset + k * shot_spacing and field record number first_ffid + k.
    // Without any of the three options (survey false) the record numbers
    // are not written and the file is the single gather it always was.
    int shots = 1;              // --shots
    double shot_spacing = 0.0;  // --shot-spacing, m
    long long first_ffid = 1;   // --first-ffid
    bool survey = false;        // one of the three was given

    // The earth model (earth.h). Any of these options selects it; without
    // them the gather is the single constant-Q medium above, made as it
    // always was. --c0 and --q then make its one layer.
    bool earth = false;                              // an earth option was given
    std::vector<LayerSpec> layers;                   // --layers; empty: one layer of c0, q
    double sls_low = 0.0, sls_high = 0.0;            // --sls band, Hz
    int sls_mechanisms = 0;                          // 0: constant-Q layers
    double reflector_depth = 0.0, reflection = 0.0;  // --reflection; coefficient 0: none
    Wavelet wavelet;                                 // kind band: the --band trapezoid
    double noise_peak = 0.0;                         // noise RMS as a fraction of the gather's peak
    double noise_low = 0.0, noise_high = 0.0;        // noise band, Hz; high 0: white
    bool spreading = false;                          // 1/r amplitude
    double gains = 0.0;                              // log-normal receiver gain sigma
    double statics = 0.0;                            // static shift RMS, s
    bool fibre = false;                              // strain rate along a vertical fibre
    double gauge_length = 0.0;                       // m, with --fibre
    std::string truth;                               // truth file; empty: none
};

// Input:  o options.
// Output: true when the earth model makes the gather: an earth option was
//         given, or a field only the earth model uses is set.
bool uses_earth(const Options& o);

// Input:  o checked options.
// Output: the earth model they describe: --layers (or one layer of --c0,
//         --q), each lossy layer constant-Q, or a linear solid with --sls;
//         the --reflection reflector.
// Notes:  Throws UsageError ("--sls") when a mean Q cannot be reached.
Model model_of(const Options& o);

// Input:  o checked options.
// Output: where each trace's receiver sits, from the header geometry as
//         decoded (depth = source surface elevation - receiver elevation),
//         trace after trace: the receivers of shot 1, then of shot 2, ...
std::vector<Position> positions_of(const Options& o);

// Input:  o checked options; shot from 0.
// Output: the source's x for that shot (before rounding to the header):
//         offset + shot * shot_spacing.
double shot_offset(const Options& o, int shot);

// Input:  o checked options of an earth run.
// Output: the truth file's text, a JSON object: the first and last
//         receivers' distances, the wavelet's nominal band, the path's
//         window_inverse_q between them over that band, and the end-to-end
//         phase velocity at each table frequency.
std::string truth_text(const Options& o);

// Input:  o  options as parsed.
// Output: none; throws UsageError naming the first option whose value cannot
//         be used (ranges, 16-bit header fields, band against Nyquist, trace
//         lists against the trace count, 32-bit geometry fields, a table
//         named as the gather).
void check_options(const Options& o);

// The table path for options: --table, or the gather's path with its
// extension replaced by ".vel".
std::filesystem::path table_path(const Options& opt);

// Input:  opt checked options.
// Output: the true-velocity table text: a '#' comment line, then one line
//         per table frequency, "%.4f %.4f" of frequency and phase velocity:
//         the medium's; with --layers, the end-to-end phase velocity between
//         the first and the last receiver.
std::string table_text(const Options& opt);

// Input:  opt options (checked again here).
// Output: the gather written to opt.out and the table to table_path(opt)
//         (and the truth file to opt.truth) by write_outputs: each trace the
//         model's arrival at the receiver's decoded distance (with
//         uses_earth, the earth model's trace at its decoded position), noise
//         added, then zeroed (--dead) or negated (--reverse), stored in
//         single precision under its header.
// Notes:  Throws UsageError for values found unusable only now, before any
//         file is touched, and fields::OutputError naming the file for file
//         failures. On any failure the files under the final names are as
//         they were.
void generate(const Options& opt);

}  // namespace synthvsp
