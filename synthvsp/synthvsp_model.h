// The physics of synthvsp's direct arrival: the constant-Q medium
// (Kjartansson 1979), the wavelet's pass band, the synthesis of one trace and
// the noise added to it. Pure functions of their inputs; no files, no
// command line.
//
// Each trace is built in the frequency domain (zero-phase wavelet spectrum
// times the propagation factor) and brought to time by an inverse FFT, in
// double precision; only the stored samples are single precision.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "fft/fft.h"

namespace synthvsp {

// The medium of the direct arrival: phase velocity c0 at the reference
// frequency f0, quality factor q (0 or infinite: no dispersion, no loss).
struct Medium {
    double c0;  // m/s
    double f0;  // Hz
    double q;

    // True when q is finite and above 0: the arrival disperses and decays.
    bool lossy() const;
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

// Input:  f Hz (> 0), the medium.
// Output: the constant-Q phase velocity
//             c(f) = c0 (f / f0)^g,  g = arctan(1 / Q) / pi,
//         or c0 when the medium is lossless.
double phase_velocity(double f, const Medium& medium);

// Input:  f Hz; band.
// Output: the band weight at f, in 0..1:
//             0                                         f < flo1 or f > fhi2
//             1/2 - 1/2 cos(pi (f - flo1) / (flo2 - flo1))   flo1 <= f < flo2
//             1                                         flo2 <= f <= fhi1
//             1/2 + 1/2 cos(pi (f - fhi1) / (fhi2 - fhi1))   fhi1 < f <= fhi2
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

// Input:  x the samples of one trace; level the noise RMS as a fraction of
//         the trace's RMS; seed and stream (the trace number) as for Noise.
// Output: x[k] += sigma n[k], sigma = level sqrt(sum x[k]^2 / ns), n the
//         standard normal sequence of Noise(seed, stream). Nothing is added
//         when level is 0.
void add_noise(std::span<double> x, double level, std::uint64_t seed, std::uint64_t stream);

// Builds traces of the direct arrival for one sample count, interval, band
// and medium. Holds the FFT (plans and buffers), made once for the gather.
class Synthesizer {
public:
    // Input:  ns samples, dt seconds (as decoded from the header), medium,
    //         band, t0 the source time in seconds, max_distance the largest r
    //         of the gather.
    // Notes:  The FFT length is a power of two at least 4 * ns and long enough
    //         that the latest arrival and the wavelet's tails do not wrap
    //         around into the ns samples kept. Throws UsageError ("--depths")
    //         when that length would exceed 2^22, fields::Error when the
    //         transform cannot be made.
    Synthesizer(int ns, double dt, const Medium& medium, const Band& band, double t0, double max_distance);
    ~Synthesizer();
    Synthesizer(const Synthesizer&) = delete;
    Synthesizer& operator=(const Synthesizer&) = delete;

    // Input:  r distance in metres.
    // Output: out[0..ns-1], the arrival at r: the inverse FFT of
    //             W(f) exp(-pi f t / Q) exp(-2 pi i f (t0 + t)),  t = r / c(f),
    //         W the band weight, scaled so that the undelayed, lossless
    //         wavelet peaks at 1.
    void trace(double r, std::span<double> out);

    int fft_length() const { return n_; }

private:
    int ns_;
    int n_;  // FFT length
    double t0_;
    double inv_q_;                       // 1 / Q, 0 for no loss
    double scale_;                       // 1 / (N * zero-lag wavelet value)
    int kmin_ = 0, kmax_ = -1;           // bins with non-zero band weight
    std::vector<double> freq_;           // bin frequencies
    std::vector<double> weight_;         // band weight per bin
    std::vector<double> slowness_;       // 1 / c(f) per bin
    std::unique_ptr<fft::RealFft> fft_;  // of n_ samples
};

}  // namespace synthvsp
