// synthvsp: synthetic VSP gathers whose direct arrival has a known,
// frequency-dependent phase velocity, for checking what dvel measures.
//
// The direct P arrival follows the constant-Q model (Kjartansson 1979): phase
// velocity c(f) = c0 (f / f0)^g with g = arctan(1 / Q) / pi, amplitude decay
// exp(-pi f t / Q) with t = r / c(f), r the straight source-receiver distance.
// Each trace is built in the frequency domain (zero-phase wavelet spectrum
// times the propagation factor) and brought to time by an inverse FFT, in
// double precision; only the stored samples are single precision.
//
// The geometry in the trace headers is what the travel times are computed
// from: requested values are first rounded to the scaled integers the header
// can hold, decoded back the way dvel decodes them, and the distance r is
// taken from the decoded values.
#pragma once

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace synthvsp {

// A command-line value that cannot be used. The message names the option.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Cosine-tapered trapezoid pass band, Hz: zero below flo1 and above fhi2,
// rising as a half cosine from flo1 to flo2, flat (1) from flo2 to fhi1,
// falling as a half cosine from fhi1 to fhi2.
struct Band {
    double flo1 = 10.0;
    double flo2 = 20.0;
    double fhi1 = 200.0;
    double fhi2 = 300.0;
};

// Everything a run needs; the defaults give the 48-trace, 2000-sample,
// 0.5 ms gather of `synthvsp --out FILE`.
struct Options {
    bool help = false;
    std::string out;               // gather file (required)
    std::string table;             // true-velocity table; empty: beside `out`
    double fmin = 20.0, fmax = 200.0, delf = 10.0;  // table frequencies
    double first_depth = 100.0;    // receiver depth below the surface, first trace
    double depth_step = 10.0;      // depth increment per trace
    int count = 48;                // number of traces (receivers)
    double offset = 30.0;          // source x minus well x (receivers at x = 0)
    double source_depth = 0.0;     // source depth below the surface
    double surface = 0.0;          // surface elevation at the source and well
    int elevation_scalar = -100;   // header scalar for elevations and depths
    int coordinate_scalar = -100;  // header scalar for coordinates
    int ns = 2000;                 // samples per trace
    double dt = 0.0005;            // sample interval, seconds
    double c0 = 2000.0;            // phase velocity at f0, m/s
    double f0 = 100.0;             // reference frequency, Hz
    double q = 30.0;               // quality factor; 0 means infinite (no loss)
    Band band;
    double t0 = 0.0;               // source time (delay of every arrival), s
    double noise = 0.0;            // noise RMS as a fraction of each trace's RMS
    std::uint64_t seed = 1;        // noise seed
    std::vector<int> dead;         // trace numbers (from 1) written as zeros
    std::vector<int> reversed;     // trace numbers (from 1) written negated
    int year = 2024;
    int day_of_year = 1;
    std::string label = "SYNT";    // up to 4 characters, blank-padded
};

// Input:  args  the command-line arguments after the program name; options
//               are `--name value` or `--name=value`, `-h`/`--help` alone.
// Output: the options, every value checked (ranges, header fit, band below
//         Nyquist, trace numbers within the gather).
// Notes:  Throws UsageError naming the offending option on an unknown option,
//         a missing value, a value that is not a number or is out of range.
Options parse_options(const std::vector<std::string>& args);

// The --help text.
std::string help_text();

// Input:  value  a length in header units (metres); scalar  the header scalar.
//         option the option the value came from, for the message.
// Output: the 32-bit header integer closest to `value`: value * |scalar| for
//         a negative scalar, value / scalar for a positive one.
// Notes:  Throws UsageError when the integer does not fit 32 bits or the
//         scalar is 0 (which would decode every value to 0).
std::int32_t encode_scaled(double value, int scalar, const char* option);

// Input:  v a header integer; s its scalar.
// Output: the value dvel decodes: v / |s| for s < 0, |s| * v otherwise, in
//         single precision.
float decode_scaled(std::int32_t v, std::int16_t s);

// The interval fields of the header for a sample interval, and the interval a
// reader decodes from them (the interval the samples are generated at).
struct Interval {
    std::int16_t value = 0;  // sample_interval
    std::int16_t unit = 1;   // interval_unit: 1 microseconds, 2 milliseconds
    float dt = 0.0f;         // decoded, seconds
};

// Input:  dt seconds (> 0).
// Output: the fields segout stores (microseconds while 1e6 * dt < 32768, else
//         milliseconds, rounded in single precision) and the decoded dt.
// Notes:  Throws UsageError ("--dt") when the rounded count is 0 or does not
//         fit 16 bits.
Interval encode_interval(double dt);

// One receiver: the header integers and the geometry they decode to.
struct Receiver {
    std::int32_t receiver_elevation = 0;
    std::int32_t source_surface_elevation = 0;
    std::int32_t source_depth = 0;
    std::int32_t source_x = 0;
    std::int32_t receiver_x = 0;
    double distance = 0.0;  // straight ray, from the decoded values
};

// Input:  opt  checked options.
// Output: the receivers of traces 1..count, in trace order.
// Notes:  Receiver i sits at depth first_depth + (i - 1) * depth_step below
//         the surface, at x = 0; the source at x = offset. Throws UsageError
//         when a header value does not fit.
std::vector<Receiver> build_receivers(const Options& opt);

// Input:  f Hz (> 0), c0 m/s, f0 Hz, q (0 or infinite: no dispersion).
// Output: the constant-Q phase velocity c0 (f / f0)^(arctan(1/q) / pi).
double phase_velocity(double f, double c0, double f0, double q);

// Input:  f Hz; band.
// Output: the band weight at f, in 0..1.
double band_weight(double f, const Band& band);

// The table frequencies dvel analyses for fmin, fmax, delf: count the
// integer part of (fmax - fmin) / delf + 1 and frequency k = (k - 1) * delf +
// fmin, both in single precision.
std::vector<float> table_frequencies(double fmin, double fmax, double delf);

// Gaussian noise reproducible from a seed on any platform: splitmix64 for
// uniform numbers, Box-Muller for normal ones.
class Noise {
public:
    // Input: seed; stream (the trace number) so each trace has its own
    // sequence, independent of the gather's other options.
    Noise(std::uint64_t seed, std::uint64_t stream);
    std::uint64_t next_u64();
    // Uniform in (0, 1].
    double uniform();
    // Standard normal (mean 0, variance 1).
    double gaussian();

private:
    std::uint64_t state_;
    double spare_ = 0.0;
    bool has_spare_ = false;
};

// Builds traces of the direct arrival for one sample count, interval, band
// and medium. Holds the FFT plan and buffers, made once for the gather.
class Synthesizer {
public:
    // Input:  ns samples, dt seconds (as decoded from the header), medium and
    //         band from `opt`, max_distance the largest r of the gather.
    // Notes:  The FFT length is a power of two at least 4 * ns and long enough
    //         that the latest arrival and the wavelet's tails do not wrap
    //         around into the ns samples kept. Throws UsageError when that
    //         length would exceed 2^22.
    Synthesizer(int ns, double dt, const Options& opt, double max_distance);
    ~Synthesizer();
    Synthesizer(const Synthesizer&) = delete;
    Synthesizer& operator=(const Synthesizer&) = delete;

    // Input:  r distance in metres.
    // Output: out[0..ns-1], the arrival: scaled so that the undelayed,
    //         lossless wavelet peaks at 1.
    void trace(double r, std::span<double> out);

    int fft_length() const { return n_; }

private:
    int ns_;
    int n_;                          // FFT length
    double dt_;
    double t0_;
    double inv_q_;                   // 1 / Q, 0 for no loss
    double scale_;                   // 1 / (N * zero-lag wavelet value)
    int kmin_ = 0, kmax_ = -1;       // bins with non-zero band weight
    std::vector<double> freq_;       // bin frequencies
    std::vector<double> weight_;     // band weight per bin
    std::vector<double> slowness_;   // 1 / c(f) per bin
    double* time_ = nullptr;         // fftw buffers
    void* spectrum_ = nullptr;
    void* plan_ = nullptr;
};

// Input:  opt checked options.
// Output: the true-velocity table text: a '#' comment line, then one line
//         per table frequency, "%.4f %.4f" of frequency and phase velocity.
std::string table_text(const Options& opt);

// The table path for options: --table, or the gather's path with its
// extension replaced by ".vel".
std::filesystem::path table_path(const Options& opt);

// Input:  gather_temp, table_temp  complete files, each in the directory of
//                                    its final name;
//         gather, table              the final names.
// Output: both final names hold the new files, or neither changed: when the
//         table cannot take its name the gather under its final name is put
//         back as it was (an earlier gather restored, none removed).
// Notes:  Throws fields::IoError naming the final file that could not be
//         written; temporaries not renamed are left for the caller to remove.
//         SIGINT and SIGTERM are held back meanwhile, so an interrupt comes
//         before or after both renames, never between them.
void replace_both(const std::string& gather_temp, const std::string& gather, const std::string& table_temp,
                  const std::string& table);

// Input:  opt checked options.
// Output: the gather written to opt.out and the table to table_path(opt),
//         each first under a fresh temporary name in the directory of its
//         final name; both renamed by replace_both once both are complete.
// Notes:  Throws UsageError for values found unusable only now, and
//         fields::IoError naming the file for file failures (a directory or
//         other non-regular file in the way of either name is refused before
//         anything is written). On any failure the temporaries are removed and
//         the files under the final names are as they were.
void generate(const Options& opt);

// Makes SIGINT and SIGTERM remove the temporaries of a run in progress before
// the program ends by the signal as it would have without this. Signals the
// program was started ignoring stay ignored. For main, before generate.
void remove_temporaries_on_signals();

// The program: parse, generate, report. Messages go to `out` (help, summary)
// and `err` (errors). Returns the exit status: 0, or 1 on any failure, a
// failed write of the help text or summary to `out` included.
int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace synthvsp
