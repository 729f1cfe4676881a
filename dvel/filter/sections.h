// Recursive filter sections: one second-order section designed by the
// bilinear transform with tangent pre-warping, run as a cascade of identical
// passes forward (minimum phase) or forward then backward (zero phase).
//
// All arithmetic is single precision in the grouping the designs are written
// in: filtered gathers are compared bit for bit between runs and machines, so
// nothing here may be reassociated, fused or evaluated in double.
#pragma once

#include <optional>
#include <span>

namespace dvel {

// Coefficients of one section. b0, b1, b2 apply to x[j], x[j-1], x[j-2];
// a0 divides every term; a1, a2 apply to y[j-1], y[j-2].
struct Section {
    float b0 = 0, b1 = 0, b2 = 0, a0 = 0, a1 = 0, a2 = 0;
};

// The kind of section, by its type code (0, 1, 2).
enum class FilterType { low_pass = 0, band_pass = 1, high_pass = 2 };

// The direction of the passes: zero phase runs the passes forward and then
// backward; minimum phase only forward.
enum class Phase { zero, minimum };

// filter_type: the kind a type code names.
// Input:  code.
// Output: low_pass for 0, band_pass for 1, high_pass for 2; no value for any
//         other code (there is no default kind).
std::optional<FilterType> filter_type(int code);

// phase_of_mode: the direction a mode code names.
// Input:  mode.
// Output: minimum for 1, zero for any other code (the zero-phase cascade is
//         the default of every caller).
Phase phase_of_mode(int mode);

// Cascade correction factors for npass one-way passes of one section.
// Input:  npass >= 1 (converted to float).
// Output: corner_factor: k = (2^(1/npass) - 1)^(1/4), used by lpass/hpass;
//         band_factor:   q = sqrt(2^(1/npass) - 1), used by bpass.
// Notes:  single precision (powf, sqrtf); for npass 7, k = 0.56800443f and
//         q = 0.32262903f. npass 1 gives 1 for both (no correction).
float corner_factor(int npass);
float band_factor(int npass);

// bpass: band-pass section (second-order resonator) centred on fc.
// Input:  fc centre frequency and bw bandwidth (Hz), npass one-way passes the
//         cascade will run (>= 1), dt sample interval (s).
// Output: b0 = B, b1 = 0, b2 = -B, a0 = T0^2 + 1 + B, a1 = 2(T0^2 - 1),
//         a2 = T0^2 + 1 - B, with T0 = tan(pi fc dt) and
//         B = (tan(pi (fc + bw/2) dt) - tan(pi (fc - bw/2) dt)) / q.
// Notes:  The band is widened by 1/q so that npass cascaded passes have their
//         half-power points where one section without correction would; gain
//         1 at fc, 0 at 0 Hz and Nyquist. Frequencies are not checked: a band
//         reaching the Nyquist frequency 1/(2 dt) gives an unusable section.
Section bpass(float fc, float bw, int npass, float dt);

// lpass: Butterworth low-pass section, corner raised by 1/k.
// Input:  fc corner frequency (Hz), npass (>= 1), dt (s).
// Output: W = tan(pi fc dt) / k; b0 = W^2, b1 = 2 W^2, b2 = W^2,
//         a0 = W^2 + sqrt2 W + 1, a1 = 2 (W^2 - 1), a2 = W^2 - sqrt2 W + 1.
// Notes:  npass cascaded passes are at half power at fc (pre-warped).
Section lpass(float fc, int npass, float dt);

// hpass: Butterworth high-pass section, corner lowered by k.
// Input:  fc corner frequency (Hz), npass (>= 1), dt (s).
// Output: W = k tan(pi fc dt); b0 = 1, b1 = -2, b2 = 1; a0, a1, a2 as lpass.
// Notes:  npass cascaded passes are at half power at fc (pre-warped).
Section hpass(float fc, int npass, float dt);

// design: the section arma runs for a kind of filter.
// Input:  type; fc, bw (band-pass only) in Hz; npass >= 1 one-way passes;
//         dt (s).
// Output: lpass, bpass or hpass of these arguments.
// Notes:  a value outside the three kinds (a cast code) throws
//         std::invalid_argument naming it: no kind is taken by default.
Section design(FilterType type, float fc, float bw, int npass, float dt);

enum class ArmaStatus { ok, too_short };

// arma: filter one trace with a cascade of identical sections.
// Input:  n samples x[0..n-1]; type low-pass, band-pass or high-pass;
//         fc (Hz), bw (Hz, band-pass only), npoles requested order, dt (s),
//         mode minimum phase (forward passes only) or zero phase (npass
//         forward passes, then npass backward passes).
// Output: npoles = 2 * (npoles / 2) (truncating), npass = npoles / 2 passes
//         per direction. y[0..n-1] holds the filtered trace; x is overwritten
//         by every pass, so on return x and y hold the same samples.
// Notes:  x and y are distinct arrays. With npass <= 0 (npoles 0 or 1) no pass
//         runs and neither x nor y is written. n < 2, or x or y shorter than
//         n samples, is rejected with too_short; a type outside the three
//         kinds (a cast code) with passes to run throws std::invalid_argument
//         (see design). A rejected call filters nothing and leaves npoles, x
//         and y untouched.
ArmaStatus arma(int n, std::span<float> x, std::span<float> y, FilterType type, float fc, float bw,
                int& npoles, float dt, Phase mode);

// run_passes: the passes of arma with a section already designed.
// Input:  s section; npass >= 1 passes per direction; mode as arma's; n >= 2
//         samples in x[0..n-1]; y a different array of at least n samples.
// Output: as arma: y holds the filtered trace and x the same samples.
// Notes:  The one-trace reference of every faster variant of the cascade,
//         for any section, designed or not.
void run_passes(const Section& s, int npass, Phase mode, int n, float* x, float* y);

}  // namespace dvel
