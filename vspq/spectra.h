// Spectra of the direct arrival: a tapered window per trace from its pick,
// the window's spectrum and the noise spectrum of a window before the
// arrival, and the band where the signal stands above the noise.
#pragma once

#include <complex>
#include <cstddef>
#include <functional>
#include <span>
#include <vector>

namespace vspq {

// tukey: a window of n samples, flat with half-cosine tapers of `taper`
// samples at each end (taper <= n / 2), values in (0, 1].
std::vector<double> tukey(int n, int taper);

// The analysis frequencies: bins of an FFT of nfft samples spaced
// df = 1 / (nfft dt), taken from 1-2-5 steps so that the spacing is a round
// figure no wider than 1 / window length.
struct FrequencyGrid {
    int nfft = 0;
    double df = 0.0;
};

// frequency_grid: nfft and df for a window of `window_samples` at dt.
FrequencyGrid frequency_grid(int window_samples, double dt);

// Spectra of the window traces at bins 0..nfft/2.
struct ArrivalSpectra {
    FrequencyGrid grid;
    int window_samples = 0;  // length of the arrival window
    std::vector<int> start;  // per trace: first sample of its window (may be < 0)
    std::vector<std::complex<double>>
        signal;                 // per trace, nbins each: window spectrum (time from window start)
    std::vector<double> noise;  // per trace, nbins each: expected noise energy in the window
    // Equivalent noise bandwidth of the window in bins, nfft sum w^2 /
    // (sum w)^2: about how many neighbouring bins share each bin's noise.
    double noise_bandwidth_bins = 1.0;
    int nbins() const { return grid.nfft / 2 + 1; }
};

// A source of traces: trace(i) gives the samples of trace i, valid until
// the next call (a reader may hand out the same room every time).
using TraceSource = std::function<std::span<const double>(std::size_t)>;

// arrival_spectra: window and transform every trace.
// Input:  trace(i) the ns samples of trace i, each asked for once, in
//         order; dt s; start[i] the first sample of trace i's window (one
//         entry per trace); window_samples its length; taper samples of
//         each of its ends.
// Output: the spectra. Noise: the samples before the window, at most a
//         window's length, tapered likewise; its energy spectrum scaled by
//         the ratio of the two windows' energies, averaged over 5 bins
//         (the bin and two on each side). A trace with fewer than
//         min(window_samples / 4, 2 taper) samples (at least 8) before its window
//         takes the median noise
//         spectrum of those that have them (0 when none has).
// Notes:  Samples outside a trace count as 0.
ArrivalSpectra arrival_spectra(const TraceSource& trace, int ns, double dt, std::span<const int> start,
                               int window_samples, int taper);

// gauge_response: what a fibre's gauge length G does to a wave along it,
// the average of the strain over G:
//     sinc(x) = sin(x) / x,  x = pi f G cos(theta) / c,
// theta the angle between the ray and the fibre, c the phase velocity.
// Input:  f Hz, gauge m, cosine cos(theta), velocity m/s.
double gauge_response(double f, double gauge, double cosine, double velocity);

// The largest x = pi f G cos(theta) / c at which the gauge response is
// divided out (sinc(2) = 0.45): beyond, the first notch (x = pi) nears and
// the division would raise the noise more than the signal.
constexpr double kGaugeReach = 2.0;

// gauge_limit: the highest frequency, Hz, at which every trace's response
// stays within kGaugeReach: kGaugeReach c / (pi G max cos(theta)).
double gauge_limit(double gauge, std::span<const double> cosine, double velocity);

// remove_gauge_length: the gauge response divided out of every trace's
// spectrum: the signal by it, the noise energy by its square (the fibre's
// own noise is not averaged over the gauge, but the ratio of the two, which
// every choice rests on, stays as measured).
// Input:  s the spectra; cosine per trace; gauge m; velocity m/s.
// Notes:  Bins whose response is not above 0.05 are left as they are: they
//         lie far outside any band gauge_limit allows.
void remove_gauge_length(ArrivalSpectra& s, std::span<const double> cosine, double gauge, double velocity);

// The analysis band chosen from the data.
struct Band {
    double fmin = 0.0, fmax = 0.0;
};

// choose_band: the run of bins around the peak of the mean signal energy
// where the lower quartile of the signal-to-noise energy ratio over the
// traces (three traces in four) is at least `snr` and the mean signal energy
// at least `floor` times its peak.
// Output: the band (bin frequencies); fmin = fmax = 0 when no bin above 0 Hz
//         qualifies.
Band choose_band(const ArrivalSpectra& s, double snr, double floor);

}  // namespace vspq
