// First breaks of the direct arrival: an energy-ratio picker, the check of
// the picks against a straight-ray moveout, and the traces that carry no
// arrival (dead) or carry it with reversed polarity.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <vector>

#include "vspq/fits.h"

namespace fft {
class RealFft;
}

namespace vspq {

// energy_of: sum of squares of x.
double energy_of(std::span<const double> x);

// A first break and how clearly it stands out.
struct Pick {
    double time = -1.0;    // s; negative when the trace holds no energy
    double clarity = 0.0;  // power after the pick over the power before it
};

// pick_first_break: the first-break time of one trace by the energy ratio.
// Input:  x samples (sample k at time k dt), dt s, length L >= 1 samples of
//         the two energy windows (about one period of the arrival).
// Output: time k dt of the sample k that maximises
//             E(k, k + L) / (E'(k - L, k) + eps),
//         E(a, b) the energy of samples a..b-1, E' the energy before k
//         brought to L samples (E(0, k) L / k while k < L), eps = 1e-2 of
//         the largest E(k, k + L): the onset, where the energy after the
//         sample first stands far above the energy before it (eps keeps weak
//         precursors of the pulse from being taken for it). Only k >= L / 2
//         is a candidate: before it too few samples tell the noise, and at
//         k = 0 any noise at all would win against an empty window. The
//         clarity is the mean power of the L samples from the pick over the
//         mean power of all samples before it (infinite when they are all
//         0): the signal-to-noise ratio of the onset, steadier than the
//         ratio of two short windows.
Pick pick_first_break(std::span<const double> x, double dt, int L);

// The least clarity of a pick that is kept: the power of a period after it
// at least this many times the power of the noise before it.
constexpr double kLeastClarity = 4.0;

// A zero-phase band-pass of whole traces, for picking: noise outside the
// arrival's band would otherwise bury the onset of a weak deep arrival.
class BandPass {
public:
    // Input: ns samples of dt s; the pass band: 0 below f1, a cosine rise to
    //        f2, 1 to f3, a cosine fall to 0 at f4 (Hz).
    BandPass(int ns, double dt, double f1, double f2, double f3, double f4);
    ~BandPass();
    BandPass(const BandPass&) = delete;
    BandPass& operator=(const BandPass&) = delete;

    // apply: x filtered (ns samples, zero-padded to twice ns against
    // wrap-around), valid until the next call.
    std::span<const double> apply(std::span<const double> x);

private:
    int ns_;
    std::vector<double> gain_;  // per bin
    std::vector<double> out_;
    std::unique_ptr<fft::RealFft> fft_;
};

// Picks checked against a straight ray: t = t0 + r s.
struct MoveoutFit {
    LineFit line;               // a = t0 (s), b = slowness (s/m)
    std::vector<bool> outlier;  // per pick: off the moveout, left out
    double threshold = 0.0;     // largest residual kept, s
};

// Most picks whose every pair enters the median slope.
constexpr std::size_t kAllPairs = 400;

// fit_moveout: straight-ray moveout through picks, outliers left out.
// Input:  r distances m, t picks s (same length, at least 3); tolerance s:
//         residuals within it are never outliers.
// Output: the fit to the kept picks. The first line is the Theil-Sen line
//         (median of the pairwise slopes, median intercept; above kAllPairs
//         picks, of the slopes of the pairs half the picks apart), which outliers
//         do not pull; a pick is an outlier when its residual exceeds
//         max(tolerance, 4 x 1.4826 x the median absolute residual of the
//         kept picks), and the line is refitted by least squares to the
//         kept picks until they stay the same.
// Notes:  Throws std::invalid_argument when fewer than 3 picks remain.
MoveoutFit fit_moveout(std::span<const double> r, std::span<const double> t, double tolerance);

// Each trace's polarity, judged against its neighbours.
struct PolarityCall {
    std::vector<int> sign;            // per segment: +1, -1 reversed, 0 ambiguous
    std::vector<double> correlation;  // with the stack of its neighbours
};

// The correlation with the neighbours at or below which a clear trace is
// reversed.
constexpr double kReversedCorrelation = -0.5;

// polarity_signs: each segment against the stack of its neighbours.
// Input:  segments of equal length `len`, one after the other (count of them
//         = segments.size() / len), aligned on the arrival, in order along
//         the well; clear per segment: whether its signal stands clearly
//         above its noise; neighbours K on each side.
// Output: per segment the normalised correlation rho with the stack of the
//         (up to) K segments on each side, each with the sign found for it
//         (ambiguous ones left out), and the sign: -1 when rho <= -0.5 and
//         the segment is clear, 0 (ambiguous: left out, never flipped) for
//         any other negative rho, else +1. Found again with the new signs
//         until they stay the same (at most 5 rounds); the majority
//         polarity is taken as the normal one.
// Notes:  Neighbours, not the whole window: on a long deep window the
//         broadened deep pulses no longer look like the stack of the strong
//         shallow ones, and a trace is only reversed on clear evidence.
PolarityCall polarity_signs(std::span<const double> segments, std::size_t len, std::span<const char> clear,
                            int neighbours);

}  // namespace vspq
