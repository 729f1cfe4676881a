/*
 * Takes a window of traces through successive filters down to two Q estimates: traces drop out for
 * lack of energy, a missing or unclear pick, a time off the moveout or an undecided polarity, then
 * frequencies drop out for lack of signal. Trace indices refer to the window's geometry
 * throughout, while picks, distances and signs are parallel vectors by position among the traces
 * still kept, so a caller that drops a trace must drop its entry from each. Rejections carry a
 * Cause from stage to stage, so that the error for too few traces can account for the earlier
 * losses too. Input that cannot be used ends in a fields::InputError naming the file.
 */
#include "vspq/stages.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <sstream>
#include <stdexcept>

#include "fft/fft.h"
#include "vspq/picking.h"
#include "vspq/piecewise.h"
#include "vspq/precision.h"

namespace vspq {
namespace {

// Input:  v a value. Output: its shortest text (%g).
std::string text_of(double v) {
    // Default stream formatting keeps six significant digits, so 0.0123456789 reads 0.0123457 in a
    // message.
    std::ostringstream s;
    s << v;
    return s.str();
}

}  // namespace

// Builds the error and returns it; the caller has to throw it. An empty `usable` changes only the
// wording, for a caller that knows the count is too low but not what it is.
fields::InputError too_few_traces(const WindowLabel& label, std::optional<std::size_t> usable,
                                  std::span<const Rejected> rejected, const std::string& more) {
    // Each cause in the order the stages meet it, with the words that count it.
    const struct {
        Cause cause;
        const char* words;
    } kinds[] = {{Cause::dead, "dead"},
                 {Cause::no_pick, "without a pick in the picks file"},
                 {Cause::unclear, "without a clear first break"},
                 {Cause::off_moveout, "off the moveout"},
                 {Cause::ambiguous, "of ambiguous polarity"}};
    // Causes with a count of zero are skipped, so the list names just what happened in this
    // window.
    std::vector<std::string> reasons;
    for (const auto& kind : kinds) {
        const auto n = static_cast<std::size_t>(std::count_if(
            rejected.begin(), rejected.end(), [&](const Rejected& r) { return r.cause == kind.cause; }));
        if (n > 0) reasons.push_back(std::to_string(n) + " " + kind.words);
    }
    if (!more.empty()) reasons.push_back(more);
    // Both ends are inclusive: traces 5..8 make a window of 4, and in a file of 48 records that
    // leaves 44 outside.
    const int window = label.last - label.first + 1;
    if (label.records > window)
        reasons.push_back(std::to_string(label.records - window) + " outside the window (traces " +
                          std::to_string(label.first) + ".." + std::to_string(label.last) + " of " +
                          std::to_string(label.records) + ")");
    // Reached when nothing was rejected, no further reason was given and the window covers the
    // whole file, so the shortage lies in the file itself.
    if (reasons.empty())
        reasons.push_back("'" + label.file + "' holds " + counted(static_cast<std::size_t>(window), "trace"));
    std::string why;
    for (const std::string& r : reasons) why += (why.empty() ? "" : ", ") + r;
    const std::string count = usable ? "only " + counted(*usable, "usable trace")
                                     : "fewer than " + std::to_string(kLeastTraces) + " usable traces";
    return fields::InputError("vspq: " + count + " in the window of '" + label.file + "' (" +
                              std::to_string(kLeastTraces) + " needed): " + why);
}

// Returns the error without throwing it, so call sites read `throw label.error(...)`.
fields::InputError WindowLabel::error(const std::string& why) const {
    return fields::InputError("vspq: gather '" + file + "', traces " + std::to_string(first) + ".." +
                              std::to_string(last) + ": " + why);
}

void check_band_setting(std::optional<double> fmin, std::optional<double> fmax, double dt,
                        const std::string& file) {
    // At dt = 0.001 s this is 500 Hz, and a band ending at exactly 500 Hz is refused.
    const double nyquist = 0.5 / dt;
    // Nothing is checked unless both limits are set. The condition is written as a negated
    // conjunction, so that a NaN limit fails it as well.
    if (fmin && fmax && !(*fmin > 0.0 && *fmin < *fmax && *fmax < nyquist))
        throw fields::InputError("vspq: --band " + text_of(*fmin) + " " + text_of(*fmax) +
                                 ": the band must lie inside (0, " + text_of(nyquist) +
                                 ") Hz, the Nyquist frequency of gather '" + file + "'");
}

LiveTraces find_live_traces(const TraceSource& trace, std::span<const Trace> traces,
                            const WindowLabel& label) {
    const std::size_t count = traces.size();
    std::vector<double> energy(count);
    for (std::size_t i = 0; i < count; ++i) energy[i] = energy_of(trace(i));
    // The sort works on a copy because energy[i] must stay matched to trace i for the test below.
    std::vector<double> sorted(energy);
    std::sort(sorted.begin(), sorted.end());
    // For an even count this is the upper of the two middle values: index 2 of 4.
    const double median_energy = sorted.empty() ? 0.0 : sorted[count / 2];
    LiveTraces found;
    for (std::size_t i = 0; i < count; ++i) {
        // The threshold is relative, so it does not depend on the units of the samples: with a
        // median of 2.0, a trace of energy 2e-12 or less is dead. When the median is 0, because
        // more than half the traces are empty, a trace with positive energy still counts as live.
        if (!(energy[i] > 1e-12 * median_energy) || !(energy[i] > 0.0))
            found.dead.push_back({traces[i].number, "dead: no energy", Cause::dead});
        else
            found.live.push_back(i);
    }
    if (found.live.size() < kLeastTraces) throw too_few_traces(label, found.live.size(), found.dead);
    return found;
}

DominantPeriod dominant_period(const TraceSource& trace, std::span<const std::size_t> live, int ns,
                               double dt) {
    fft::RealFft fft(std::max(ns, 2));
    const std::size_t nb = static_cast<std::size_t>(fft.bins());
    std::vector<std::complex<double>> bins(nb);
    // Holds the sum over the traces, never divided by their number: only the place of the peak and
    // ratios to it are used, and those do not change with scale.
    std::vector<double> mean(nb, 0.0);
    for (std::size_t i : live) {
        fft.forward(trace(i), bins);
        for (std::size_t b = 0; b < nb; ++b) mean[b] += std::norm(bins[b]);
    }
    // The search starts at bin 1 so that a constant offset in the traces cannot pass for the
    // dominant frequency. Among equal bins the lowest wins.
    std::size_t peak = 1;
    for (std::size_t b = 1; b < nb; ++b)
        if (mean[b] > mean[peak]) peak = b;
    DominantPeriod d;
    // Bin spacing: 1000 samples at 0.001 s give 1 Hz.
    const double df = 1.0 / (fft.size() * dt);
    d.frequency = static_cast<double>(peak) * df;
    // Both ends walk outward from the peak and stop at the first bin below 1 % of its energy, so a
    // second hump beyond such a gap stays out. `lo` stops at bin 1 at the lowest, which keeps
    // d.low above 0 Hz for the filter built in first_breaks.
    std::size_t lo = peak, hi = peak;
    while (lo > 1 && mean[lo - 1] >= 1e-2 * mean[peak]) --lo;
    while (hi + 1 < nb && mean[hi + 1] >= 1e-2 * mean[peak]) ++hi;
    d.low = static_cast<double>(lo) * df;
    d.high = static_cast<double>(hi) * df;
    // A peak at 25 Hz with dt = 0.001 s gives a period of 40 samples and a taper of 20. The
    // minimum of 2 keeps both lengths usable when the peak lies near Nyquist.
    d.period = std::max(2, static_cast<int>(std::lround(1.0 / (d.frequency * dt))));
    d.taper = std::max(2, static_cast<int>(std::lround(0.5 / (d.frequency * dt))));
    return d;
}

FirstBreaks first_breaks(const TraceSource& trace, std::span<const std::size_t> live,
                         std::span<const Trace> traces, const std::map<int, double>* given,
                         const std::string& given_name, int ns, double dt, const DominantPeriod& dominant,
                         const WindowLabel& label, std::span<const Rejected> dead) {
    FirstBreaks picks;
    // Built once for all traces, and only when the picker runs; picks from a file need no filter.
    std::optional<BandPass> band;
    if (given == nullptr) {
        const double nyquist = 0.5 / dt;
        // With low = 10, high = 80 and dt = 0.004 s the corners are 5, 10, 80 and 125 Hz, the last
        // cut from 160 to Nyquist.
        band.emplace(ns, dt, 0.5 * dominant.low, dominant.low, std::min(dominant.high, nyquist),
                     std::min(2.0 * dominant.high, nyquist));
    }
    for (std::size_t i : live) {
        double pick = -1.0;
        if (given != nullptr) {
            // Given picks are keyed by record number, not by the index i within the window.
            const auto it = given->find(traces[i].number);
            if (it == given->end()) {
                picks.unpicked.push_back(
                    {traces[i].number, "no pick in '" + given_name + "'", Cause::no_pick});
                continue;
            }
            pick = it->second;
        } else {
            const Pick p = pick_first_break(band->apply(trace(i)), dt, dominant.period);
            // Negated so that a clarity of NaN also counts as unclear.
            if (!(p.clarity >= kLeastClarity)) {
                picks.unpicked.push_back({traces[i].number,
                                          "no clear first break (power ratio " + text_of(p.clarity) +
                                              ", less than " + text_of(kLeastClarity) + ")",
                                          Cause::unclear});
                continue;
            }
            pick = p.time;
        }
        // The three vectors grow together, only for a trace with an accepted pick, so position k
        // means the same trace in all of them.
        picks.traces.push_back(i);
        picks.distance.push_back(traces[i].distance);
        picks.time.push_back(pick);
    }
    if (picks.traces.size() < kLeastTraces) {
        std::vector<Rejected> left_out(dead.begin(), dead.end());
        left_out.insert(left_out.end(), picks.unpicked.begin(), picks.unpicked.end());
        throw too_few_traces(label, picks.traces.size(), left_out);
    }
    return picks;
}

// The straight ray is fitted first and must succeed; the broken line is then tried and replaces
// the outliers and predicted times only if the picks clearly bend. The reported velocity comes
// from the straight ray in either case.
MoveoutCheck check_moveout(const FirstBreaks& picks, std::span<const Trace> traces, double dominant_frequency,
                           double dt, const WindowLabel& label, std::span<const Rejected> dead) {
    std::vector<Rejected> left_out(dead.begin(), dead.end());
    left_out.insert(left_out.end(), picks.unpicked.begin(), picks.unpicked.end());
    // At 25 Hz and dt = 0.001 s this is max(0.01, 0.002) = 0.01 s. The 2 dt term takes over for
    // high frequencies, where a quarter period is shorter than the picks can resolve.
    const double tolerance = std::max(0.25 / dominant_frequency, 2.0 * dt);
    MoveoutFit moveout;
    try {
        moveout = fit_moveout(picks.distance, picks.time, tolerance);
    } catch (const std::invalid_argument&) {
        // The picks do not say how many would agree with a moveout: all of
        // them at one distance, or fewer than 3 on any straight ray.
        const std::size_t n = picks.traces.size();
        // Compares distances exactly, since it only chooses the wording of the error; the fit has
        // already failed.
        const bool one_distance = n > 0 && std::all_of(picks.distance.begin(), picks.distance.end(),
                                                       [&](double r) { return r == picks.distance.front(); });
        throw too_few_traces(label, std::nullopt, left_out,
                             one_distance
                                 ? counted(n, "first break") + " all at one distance from the source"
                                 : "fewer than " + std::to_string(kLeastTraces) + " of the " +
                                       counted(n, "first break") + " agree with a straight-ray moveout");
    }
    // b is a slowness in s/m, and its reciprocal becomes the velocity below, so zero, negative and
    // NaN slopes have to stop here.
    if (!(moveout.line.b > 0.0)) throw label.error("the first breaks do not increase with distance");
    const std::size_t n = picks.traces.size();
    // The straight ray's outliers and times are the default, and stay in force if the broken line
    // fails or is not accepted.
    std::vector<bool> outlier = moveout.outlier;
    std::vector<double> predicted(n);
    for (std::size_t k = 0; k < n; ++k) predicted[k] = moveout.line.a + moveout.line.b * picks.distance[k];
    // A broken line through the picks, its outliers found the same way.
    const Hinges broken = hinges_for(picks.distance, segments_for(n));
    // With one segment the broken line would only repeat the straight one.
    if (broken.segments() >= 2) {
        // Starts from the straight ray's outliers, though picks at a bend may be among them; the
        // rounds below can take them back.
        std::vector<bool> out = outlier;
        std::vector<double> w(n), res(n), absres;
        try {
            PiecewiseFit fit;
            // Refitting and reclassifying alternate until no pick changes side. The cap ends the
            // loop if picks keep switching in and out.
            for (int round = 0; round < 10; ++round) {
                for (std::size_t k = 0; k < n; ++k) w[k] = out[k] ? 0.0 : 1.0;
                fit = fit_piecewise(picks.distance, picks.time, w, broken);
                // Residuals are computed for every pick, so that an excluded one can return, but
                // only the kept ones enter the median that sets the threshold.
                absres.clear();
                for (std::size_t k = 0; k < n; ++k) {
                    res[k] = picks.time[k] - fit.value(picks.distance[k]);
                    if (!out[k]) absres.push_back(std::fabs(res[k]));
                }
                std::nth_element(absres.begin(), absres.begin() + static_cast<long>(absres.size() / 2),
                                 absres.end());
                // 1.4826 times the median absolute residual estimates the standard deviation of
                // normal errors, and is hardly moved by a few bad picks. A median of 0.003 s gives
                // a threshold of 0.0178 s; a median of 0.001 s gives 0.0059 s, and a tolerance of
                // 0.01 s applies instead.
                const double threshold = std::max(tolerance, 4.0 * 1.4826 * absres[absres.size() / 2]);
                bool changed = false;
                for (std::size_t k = 0; k < n; ++k)
                    if ((std::fabs(res[k]) > threshold) != out[k]) {
                        out[k] = !out[k];
                        changed = true;
                    }
                if (!changed) break;
            }
            // The straight line for the comparison uses the broken line's final selection. After a
            // converged loop both fits therefore rest on the same picks, and their misfits can be
            // compared.
            for (std::size_t k = 0; k < n; ++k) w[k] = out[k] ? 0.0 : 1.0;
            const PiecewiseFit straight =
                fit_piecewise(picks.distance, picks.time, w, hinges_for(picks.distance, 1));
            // The mean slope must be positive here too, for the same reason as the straight ray's:
            // times have to grow with distance over the window.
            if (bends(straight, fit, 2.0 * dt) && fit.mean_slope() > 0.0) {
                outlier = out;
                for (std::size_t k = 0; k < n; ++k) predicted[k] = fit.value(picks.distance[k]);
            }
        } catch (const std::invalid_argument&) {
            // Too few picks for the broken line: the straight ray stands.
        }
    }
    MoveoutCheck check;
    // A slowness of 0.0004 s/m gives 2500 m/s.
    check.velocity = 1.0 / moveout.line.b;
    for (std::size_t k = 0; k < n; ++k) {
        const double r = picks.distance[k], t = picks.time[k];
        // `k` counts picks, and picks.traces[k] turns it into an index into `traces`. A positive
        // residual in the message means a pick later than the moveout.
        if (outlier[k]) {
            check.outliers.push_back(
                {traces[picks.traces[k]].number,
                 "first break " + text_of(t) + " s is off the moveout by " + text_of(t - predicted[k]) + " s",
                 Cause::off_moveout});
            continue;
        }
        check.traces.push_back(picks.traces[k]);
        check.pick.push_back(t);
        check.distance.push_back(r);
        check.predicted.push_back(predicted[k]);
    }
    if (check.traces.size() < kLeastTraces) {
        left_out.insert(left_out.end(), check.outliers.begin(), check.outliers.end());
        throw too_few_traces(label, check.traces.size(), left_out);
    }
    return check;
}

// With a taper of 20, pre = 40, dt = 0.001 s and a gate of 0.16 s the window has 40 + 160 + 20 =
// 220 samples. dt, taper and pre must be set before the call.
int ArrivalWindow::samples(double gate_s) const {
    return pre + static_cast<int>(std::lround(gate_s / dt)) + taper;
}

ArrivalWindow plan_window(std::span<const double> pick, int taper, int ns, double dt,
                          std::optional<double> gate, double dominant_frequency, const WindowLabel& label) {
    ArrivalWindow w;
    w.dt = dt;
    w.taper = taper;
    w.pre = 2 * taper;
    // The first sample is at time 0, so 1001 samples at 0.001 s last 1 s.
    w.duration = (ns - 1) * dt;
    w.latest = *std::max_element(pick.begin(), pick.end());
    w.start.resize(pick.size());
    // A pick at 0.03 s with dt = 0.001 s and pre = 40 starts at -10, so readers of the window must
    // check the bounds of each sample.
    for (std::size_t k = 0; k < pick.size(); ++k)
        w.start[k] = static_cast<int>(std::lround(pick[k] / dt)) - w.pre;
    if (gate) {
        w.gate = *gate;
        // The latest pick leaves the least room, so a gate that fits after it fits after the
        // others.
        if (w.latest + w.gate > w.duration)
            throw label.error("--gate " + text_of(w.gate) + ": the window after the latest first break (" +
                              text_of(w.latest) + " s) runs past the end of the traces (" +
                              text_of(w.duration) + " s)");
    } else {
        // Four periods at 25 Hz are 0.16 s. The room may be smaller, or even negative for a pick
        // past the end of the trace; the check below rejects such a gate.
        w.gate = std::min(4.0 / dominant_frequency, w.duration - w.latest);
        w.gate_chosen = true;
    }
    // The two tapers span one dominant period: a gate no longer than that
    // leaves no flat part to measure.
    const double least = 2.0 * taper * dt;
    if (!(w.gate > least)) {
        if (gate)
            throw label.error("--gate " + text_of(w.gate) +
                              ": the window must be longer than one period of the " + "dominant frequency " +
                              text_of(dominant_frequency) + " Hz (" + text_of(least) + " s)");
        throw label.error("no room for a window after the latest first break (" + text_of(w.latest) +
                          " s): the traces end " + text_of(w.gate) +
                          " s after it, less than one period of the " + "dominant frequency " +
                          text_of(dominant_frequency) + " Hz (" + text_of(least) + " s)");
    }
    return w;
}

Polarity find_polarity(const TraceSource& trace, std::span<const std::size_t> kept,
                       std::span<const Trace> traces, const ArrivalWindow& window, int ns) {
    const std::size_t len = static_cast<std::size_t>(window.samples(window.gate));
    // One row of `len` samples per kept trace, filled with zeros at the start so that samples
    // outside the trace need no further handling.
    std::vector<double> segments(kept.size() * len, 0.0);
    std::vector<char> clear(kept.size(), 1);
    for (std::size_t k = 0; k < kept.size(); ++k) {
        const std::span<const double> x = trace(kept[k]);
        double signal = 0.0, noise = 0.0;
        for (std::size_t s = 0; s < len; ++s) {
            const long j = window.start[k] + static_cast<long>(s);
            if (j >= 0 && j < ns) segments[k * len + s] = x[static_cast<std::size_t>(j)];
            signal += segments[k * len + s] * segments[k * len + s];
            // Shifting by the window's whole length puts the noise in the `len` samples that end
            // just before the window starts, ahead of the pick by the margin `pre`.
            const long before = j - static_cast<long>(len);
            if (before >= 0 && before < ns)
                noise += x[static_cast<std::size_t>(before)] * x[static_cast<std::size_t>(before)];
        }
        // Judged only when the noise stretch lies wholly within the trace: with len = 220 and a
        // start at 150, part of it is missing, the energies would not compare, and the trace stays
        // clear.
        if (window.start[k] >= static_cast<long>(len)) clear[k] = signal >= 4.0 * noise ? 1 : 0;
    }
    const PolarityCall call = polarity_signs(segments, len, clear, kPolarityNeighbours);
    Polarity p;
    // Keeps an entry for every kept trace, with 0 for the ambiguous ones, which the caller still
    // has to remove.
    p.sign = call.sign;
    for (std::size_t k = 0; k < kept.size(); ++k) {
        if (p.sign[k] < 0) p.reversed.push_back(traces[kept[k]].number);
        if (p.sign[k] == 0)
            p.ambiguous.push_back({traces[kept[k]].number,
                                   "polarity ambiguous: correlation " + text_of(call.correlation[k]) +
                                       " with its neighbours" +
                                       (clear[k] ? "" : ", signal not clear of the noise"),
                                   Cause::ambiguous});
    }
    return p;
}

AnalysisBand analysis_band(const SpectraOfGate& spectra_of, std::optional<double> fmin,
                           std::optional<double> fmax, const ArrivalWindow& window, double dominant_frequency,
                           std::optional<double> highest, const WindowLabel& label) {
    AnalysisBand a;
    a.gate = window.gate;
    const double room = window.duration - window.latest;
    // The gate for a band starting at `low`: kLeastPeriods of its periods,
    // at least 4 of the dominant one, within the room the traces have.
    const auto gate_for = [&](double low) {
        // With a dominant frequency of 25 Hz and low = 8 Hz this is max(0.16, 0.25) = 0.25 s, or
        // the room if that is shorter.
        return std::min(std::max(4.0 / dominant_frequency, kLeastPeriods / low), room);
    };
    // fmax is read without a test of its own, so the two limits must be set together.
    if (fmin) {
        a.fmin = *fmin;
        a.fmax = *fmax;
        if (highest && a.fmax > *highest)
            throw label.error("--band " + text_of(a.fmin) + " " + text_of(a.fmax) + ": above " +
                              text_of(*highest) + " Hz the gauge length leaves too little of the signal");
        // Only a gate chosen from the data may be lengthened; one set by the user stays, and the
        // next check reports it if it is too short for the band.
        if (window.gate_chosen) a.gate = gate_for(a.fmin);
        // The slack of 1e-9 absorbs rounding: a gate set to kLeastPeriods / fmin would otherwise
        // risk being refused when divided back. A gate cut short by the room still fails.
        if (a.fmin < kLeastPeriods / a.gate * (1.0 - 1e-9))
            throw label.error("--band " + text_of(a.fmin) + " " + text_of(a.fmax) + ": the window of " +
                              text_of(a.gate) + " s after the first break holds fewer than " +
                              text_of(kLeastPeriods) + " periods of " + text_of(a.fmin) +
                              " Hz; the lowest frequency it supports is " + text_of(kLeastPeriods / a.gate) +
                              " Hz");
        a.spectra = spectra_of(a.gate);
    } else {
        a.spectra = spectra_of(a.gate);
        Band band = choose_band(a.spectra, kLeastSnr, kBandFloor);
        if (!(band.fmax > 0.0)) throw label.error("no frequency where the signal stands above the noise");
        // The first band only serves to size the gate. A different window changes the spectra, so
        // the band is chosen again from the new ones, and this is done once rather than repeated.
        if (window.gate_chosen) {
            a.gate = gate_for(band.fmin);
            a.spectra = spectra_of(a.gate);
            band = choose_band(a.spectra, kLeastSnr, kBandFloor);
            if (!(band.fmax > 0.0)) throw label.error("no frequency where the signal stands above the noise");
        }
        // The second choice may reach lower than the band the gate was sized for, or the room may
        // have cut the gate. A gate of 0.25 s supports nothing below 8 Hz.
        a.fmin = std::max(band.fmin, kLeastPeriods / a.gate);
        a.fmax = highest ? std::min(band.fmax, *highest) : band.fmax;
        a.chosen = true;
    }
    const double df = a.spectra.grid.df;
    // Rounds inward to whole bins: with df = 2 Hz, a band of 8.3..61 Hz becomes bins 5..30. The
    // 1e-6 keeps an edge that falls on a bin from being lost to rounding, and bin 0 is excluded
    // because it has no period.
    a.first_bin = std::max(1, static_cast<int>(std::ceil(a.fmin / df - 1e-6)));
    a.last_bin = std::min(a.spectra.nbins() - 1, static_cast<int>(std::floor(a.fmax / df + 1e-6)));
    if (a.first_bin > a.last_bin)
        throw label.error("no analysis frequency (every " + text_of(df) + " Hz) inside the band " +
                          text_of(a.fmin) + ".." + text_of(a.fmax) + " Hz");
    // Replaces the requested limits by the frequencies really analysed, 10 and 60 Hz in the
    // example above.
    a.fmin = a.first_bin * df;
    a.fmax = a.last_bin * df;
    return a;
}

FrequencyRows frequency_rows(const ArrivalSpectra& s, std::span<const PhaseVelocity> pv, int first_bin,
                             const WindowLabel& label) {
    const std::size_t nb = static_cast<std::size_t>(s.nbins());
    const std::size_t ntr = s.start.size();
    FrequencyRows out;
    std::vector<double> column;
    for (std::size_t j = 0; j < pv.size(); ++j) {
        FrequencyRow row;
        row.pv = pv[j];
        // pv starts at first_bin while the spectra start at bin 0, hence the offset; a wrong
        // first_bin would silently pair velocities with other frequencies.
        const std::size_t bin = static_cast<std::size_t>(first_bin) + j;
        column.clear();
        for (std::size_t k = 0; k < ntr; ++k) {
            const double e = std::norm(s.signal[k * nb + bin]);
            const double noise = s.noise[k * nb + bin];
            // HUGE_VAL sorts above every finite ratio, so a trace without noise pulls the median
            // up without a division by zero.
            column.push_back(noise > 0.0 ? e / noise : HUGE_VAL);
            if (pv[j].velocity > 0.0 && cell_weight(e, noise, kLeastSnr) > 0.0) ++row.ratio_traces;
        }
        // Takes the upper median and so needs at least one trace. It reorders `column`, which is
        // refilled for the next bin.
        std::nth_element(column.begin(), column.begin() + static_cast<long>(column.size() / 2), column.end());
        row.snr = column[column.size() / 2];
        // Every bin gets a row, but only those with a velocity enter the three vectors below, so
        // positions in `rows` and in `frequency` need not agree.
        out.rows.push_back(row);
        if (pv[j].velocity > 0.0) {
            out.frequency.push_back(pv[j].frequency);
            out.velocity.push_back(pv[j].velocity);
            // The floor keeps the error above zero for velocities that fit perfectly: 2500 m/s
            // gets at least 2.5e-6 m/s.
            out.velocity_stderr.push_back(std::max(pv[j].stderr_, 1e-9 * pv[j].velocity));
        }
    }
    if (out.frequency.empty()) throw label.error("no frequency with usable signal in the band");
    if (out.frequency.size() < 3)
        throw label.error("fewer than 3 frequencies with a phase velocity in the band");
    return out;
}

QFits fit_q(const FrequencyRows& rows, const ArrivalSpectra& s, std::span<const double> distance,
            std::span<const PhaseVelocity> pv, int first_bin, double reference_frequency,
            const Hinges& hinges, const WindowLabel& label) {
    QFits fits;
    // Must come first, because the spectral-ratio fit takes its reference velocity from this
    // result.
    fits.dispersion =
        fit_constant_q(rows.frequency, rows.velocity, rows.velocity_stderr, reference_frequency);
    try {
        fits.spectral_ratio =
            spectral_ratio(s, distance, pv, first_bin, kLeastSnr, fits.dispersion.reference_velocity, hinges);
    } catch (const std::invalid_argument&) {
        throw label.error("too few amplitudes above the noise for the spectral ratios");
    }
    return fits;
}

double jackknife_dispersion(const ArrivalSpectra& s, std::span<const double> distance,
                            std::span<const double> predicted, double dt, int first, int last,
                            const Hinges& hinges, double reference_frequency) {
    const std::size_t ntr = distance.size();
    // Below 20 traces some group would hold fewer than 2. Here 0 stands for no estimate, not for
    // an error of zero.
    if (ntr < static_cast<std::size_t>(2 * kJackknifeGroups)) return 0.0;
    std::vector<char> left_out(ntr);
    std::vector<double> q, f, c, se;
    for (int g = 0; g < kJackknifeGroups; ++g) {
        for (std::size_t i = 0; i < ntr; ++i) left_out[i] = static_cast<int>(i % kJackknifeGroups) == g;
        // The phase velocities are measured afresh from the remaining traces, so an error that one
        // trace puts into all frequencies shows in the refit.
        const std::vector<PhaseVelocity> pv =
            phase_velocities(s, distance, predicted, dt, first, last, kLeastSnr, hinges, left_out);
        f.clear();
        c.clear();
        se.clear();
        for (const PhaseVelocity& p : pv)
            if (p.velocity > 0.0) {
                f.push_back(p.frequency);
                c.push_back(p.velocity);
                se.push_back(std::max(p.stderr_, 1e-9 * p.velocity));
            }
        try {
            q.push_back(fit_constant_q(f, c, se, reference_frequency).q.inverse_q);
        } catch (const std::invalid_argument&) {
            // One failed refit ends the whole estimate, so `q` holds all kJackknifeGroups values
            // once the loop is done.
            return 0.0;
        }
    }
    double mean = 0.0;
    for (double v : q) mean += v;
    mean /= static_cast<double>(q.size());
    double sum = 0.0;
    for (double v : q) sum += (v - mean) * (v - mean);
    const double groups = static_cast<double>(q.size());
    // The refits share nine tenths of their traces and differ little, so the squared deviations
    // are scaled by 0.9 in total rather than averaged: a sum of 1e-6 gives an error of about
    // 9.5e-4.
    return std::sqrt((groups - 1.0) / groups * sum);
}

std::optional<ConstantQFit> fit_history(const std::vector<HistoryRow>& history, double reference_frequency,
                                        const std::string& history_name) {
    if (history.empty()) return std::nullopt;
    std::vector<double> f, c, se;
    bool errors = false;
    // Needs a pass of its own, since the choice between weighted and equal errors must be made for
    // the whole history before the first row is stored.
    for (const HistoryRow& h : history) errors = errors || h.error > 0.0;
    for (const HistoryRow& h : history) {
        f.push_back(h.frequency);
        c.push_back(h.velocity);
        // Once one row has an error, a row without one passes on its own value instead of 1.0,
        // which would mix an invented error with measured ones.
        se.push_back(errors ? h.error : 1.0);
    }
    try {
        return fit_constant_q(f, c, se, reference_frequency);
    } catch (const std::invalid_argument&) {
        throw fields::InputError("vspq: history file '" + history_name +
                                 "': fewer than 3 usable rows in its last run");
    }
}

}  // namespace vspq
