#include "vspq/analysis.h"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <stdexcept>

#include "fft/fft.h"
#include "fields/errors.h"
#include "vspq/picking.h"
#include "vspq/spectra.h"

namespace vspq {
namespace {

// Input:  v a value. Output: its shortest text (%g).
std::string text_of(double v) {
    std::ostringstream s;
    s << v;
    return s.str();
}

// dominant_frequency: the peak of the mean energy spectrum of whole traces.
// Input:  g the window, its traces read through `traces`; the live ones
//         listed in `live`.
// Output: the frequency of the peak bin above 0 Hz.
double dominant_frequency(const Gather& g, WindowReader& traces, const std::vector<std::size_t>& live) {
    fft::RealFft fft(std::max(g.ns, 2));
    const std::size_t nb = static_cast<std::size_t>(fft.bins());
    std::vector<std::complex<double>> bins(nb);
    std::vector<double> mean(nb, 0.0);
    for (std::size_t i : live) {
        fft.forward(traces.trace(i), bins);
        for (std::size_t b = 0; b < nb; ++b) mean[b] += std::norm(bins[b]);
    }
    std::size_t peak = 1;
    for (std::size_t b = 1; b < nb; ++b)
        if (mean[b] > mean[peak]) peak = b;
    return static_cast<double>(peak) / (fft.size() * g.dt);
}

}  // namespace

Results analyse(const Gather& g, WindowReader& traces, const Settings& settings,
                const std::vector<HistoryRow>& history) {
    const auto fail = [&](const std::string& why) {
        return fields::InputError("vspq: gather '" + g.file + "', traces " + std::to_string(g.first) + ".." +
                                  std::to_string(g.last) + ": " + why);
    };
    Results res;
    res.first = g.first;
    res.last = g.last;
    const double dt = g.dt;
    const int ns = g.ns;
    const double nyquist = 0.5 / dt;
    const double duration = (ns - 1) * dt;
    if (settings.fmin && settings.fmax &&
        !(*settings.fmin > 0.0 && *settings.fmin < *settings.fmax && *settings.fmax < nyquist))
        throw fields::InputError("vspq: --band " + text_of(*settings.fmin) + " " + text_of(*settings.fmax) +
                                 ": the band must lie inside (0, " + text_of(nyquist) +
                                 ") Hz, the Nyquist frequency of gather '" + g.file + "'");

    // Dead traces: no energy, or none worth the name beside the others.
    const std::size_t n = g.traces.size();
    std::vector<double> energy(n);
    for (std::size_t i = 0; i < n; ++i) energy[i] = energy_of(traces.trace(i));
    std::vector<double> sorted(energy);
    std::sort(sorted.begin(), sorted.end());
    const double median_energy = sorted.empty() ? 0.0 : sorted[n / 2];
    std::vector<std::size_t> live;
    for (std::size_t i = 0; i < n; ++i) {
        if (!(energy[i] > 1e-12 * median_energy) || !(energy[i] > 0.0))
            res.rejected.push_back({g.traces[i].number, "dead: no energy"});
        else
            live.push_back(i);
    }
    const auto too_few = [&](std::size_t count) {
        return fail("only " + std::to_string(count) + " usable traces (at least 3 are needed)");
    };
    if (live.size() < 3) throw too_few(live.size());

    res.dominant_frequency = dominant_frequency(g, traces, live);
    const double fp = res.dominant_frequency;
    const int L = std::max(2, static_cast<int>(std::lround(1.0 / (fp * dt))));

    // First breaks, given or picked, checked against a straight ray.
    std::vector<std::size_t> picked;
    std::vector<double> r, t;
    for (std::size_t i : live) {
        double pick = -1.0;
        if (settings.picks) {
            const auto it = settings.picks->find(g.traces[i].number);
            if (it == settings.picks->end()) {
                res.rejected.push_back({g.traces[i].number, "no pick in '" + settings.picks_name + "'"});
                continue;
            }
            pick = it->second;
        } else {
            pick = pick_first_break(traces.trace(i), dt, L);
        }
        picked.push_back(i);
        r.push_back(g.traces[i].distance);
        t.push_back(pick);
    }
    if (picked.size() < 3) throw too_few(picked.size());
    MoveoutFit moveout;
    try {
        moveout = fit_moveout(r, t, std::max(0.25 / fp, 2.0 * dt));
    } catch (const std::invalid_argument&) {
        throw fail("fewer than 3 first breaks agree with a straight-ray moveout");
    }
    if (!(moveout.line.b > 0.0)) throw fail("the first breaks do not increase with distance");
    res.moveout_velocity = 1.0 / moveout.line.b;
    std::vector<std::size_t> kept;
    std::vector<double> kept_pick, distance, predicted;
    for (std::size_t k = 0; k < picked.size(); ++k) {
        const double expected = moveout.line.a + moveout.line.b * r[k];
        if (moveout.outlier[k]) {
            res.rejected.push_back({g.traces[picked[k]].number, "first break " + text_of(t[k]) +
                                                                    " s is off the straight-ray moveout by " +
                                                                    text_of(t[k] - expected) + " s"});
            continue;
        }
        kept.push_back(picked[k]);
        kept_pick.push_back(t[k]);
        distance.push_back(r[k]);
        predicted.push_back(expected);
    }
    std::sort(res.rejected.begin(), res.rejected.end(),
              [](const Rejected& a, const Rejected& b) { return a.trace < b.trace; });

    // The window: a taper and half a period before the pick, the gate after.
    const int taper = std::max(2, static_cast<int>(std::lround(0.5 / (fp * dt))));
    const int pre = 2 * taper;
    res.pre = pre * dt;
    const double latest = *std::max_element(kept_pick.begin(), kept_pick.end());
    const auto window_of = [&](double gate) {
        return pre + static_cast<int>(std::lround(gate / dt)) + taper;
    };
    std::vector<int> start(kept.size());
    for (std::size_t k = 0; k < kept.size(); ++k)
        start[k] = static_cast<int>(std::lround(kept_pick[k] / dt)) - pre;
    // The kept traces, each read from the file when a pass needs it, with
    // its polarity corrected (signs found below).
    std::vector<int> sign(kept.size(), 1);
    std::vector<double> reversed(static_cast<std::size_t>(ns));
    const TraceSource kept_trace = [&](std::size_t k) {
        const std::span<const double> x = traces.trace(kept[k]);
        if (sign[k] > 0) return x;
        for (std::size_t s = 0; s < x.size(); ++s) reversed[s] = -x[s];
        return std::span<const double>(reversed);
    };
    const auto spectra_for = [&](double gate) {
        return arrival_spectra(kept_trace, ns, dt, start, window_of(gate), taper);
    };
    double gate = 0.0;
    if (settings.gate) {
        gate = *settings.gate;
        if (latest + gate > duration)
            throw fail("--gate " + text_of(gate) + ": the window after the latest first break (" +
                       text_of(latest) + " s) runs past the end of the traces (" + text_of(duration) + " s)");
    } else {
        gate = std::min(4.0 / fp, duration - latest);
        res.gate_chosen = true;
    }
    if (!(gate > 2.0 * taper * dt)) throw fail("no room for a window after the latest first break");

    // Polarity: each trace against the stack of the others over the window.
    {
        const std::size_t len = static_cast<std::size_t>(window_of(gate));
        std::vector<double> segments(kept.size() * len, 0.0);
        for (std::size_t k = 0; k < kept.size(); ++k) {
            const std::span<const double> x = traces.trace(kept[k]);
            for (std::size_t s = 0; s < len; ++s) {
                const long j = start[k] + static_cast<long>(s);
                if (j >= 0 && j < ns) segments[k * len + s] = x[static_cast<std::size_t>(j)];
            }
        }
        sign = polarity_signs(segments, len);
        for (std::size_t k = 0; k < kept.size(); ++k)
            if (sign[k] < 0) res.reversed.push_back(g.traces[kept[k]].number);
    }

    // Band: given, or where the signal stands above the noise; the gate
    // then long enough for two periods of its lowest frequency.
    ArrivalSpectra spectra = spectra_for(gate);
    if (settings.fmin) {
        res.fmin = *settings.fmin;
        res.fmax = *settings.fmax;
    } else {
        Band band = choose_band(spectra, kLeastSnr, kBandFloor);
        if (!(band.fmax > 0.0)) throw fail("no frequency where the signal stands above the noise");
        if (res.gate_chosen) {
            gate = std::min(std::max(4.0 / fp, 2.0 / band.fmin), duration - latest);
            spectra = spectra_for(gate);
            band = choose_band(spectra, kLeastSnr, kBandFloor);
            if (!(band.fmax > 0.0)) throw fail("no frequency where the signal stands above the noise");
        }
        res.fmin = band.fmin;
        res.fmax = band.fmax;
        res.band_chosen = true;
    }
    res.gate = gate;
    const double df = spectra.grid.df;
    const int first = std::max(1, static_cast<int>(std::ceil(res.fmin / df - 1e-6)));
    const int last = std::min(spectra.nbins() - 1, static_cast<int>(std::floor(res.fmax / df + 1e-6)));
    if (first > last)
        throw fail("no analysis frequency (every " + text_of(df) + " Hz) inside the band " +
                   text_of(res.fmin) + ".." + text_of(res.fmax) + " Hz");
    res.fmin = first * df;
    res.fmax = last * df;
    res.traces_used = static_cast<int>(kept.size());

    // Phase velocities, then the two Q estimates.
    const std::vector<PhaseVelocity> pv =
        phase_velocities(spectra, distance, predicted, dt, first, last, kLeastSnr);
    const std::size_t nb = static_cast<std::size_t>(spectra.nbins());
    std::vector<double> f, c, se, column;
    for (std::size_t j = 0; j < pv.size(); ++j) {
        FrequencyRow row;
        row.pv = pv[j];
        const std::size_t bin = static_cast<std::size_t>(first) + j;
        column.clear();
        for (std::size_t k = 0; k < kept.size(); ++k) {
            const double e = std::norm(spectra.signal[k * nb + bin]);
            const double noise = spectra.noise[k * nb + bin];
            column.push_back(noise > 0.0 ? e / noise : HUGE_VAL);
            if (pv[j].velocity > 0.0 && cell_weight(e, noise, kLeastSnr) > 0.0) ++row.ratio_traces;
        }
        std::nth_element(column.begin(), column.begin() + static_cast<long>(column.size() / 2), column.end());
        row.snr = column[column.size() / 2];
        res.rows.push_back(row);
        if (pv[j].velocity > 0.0) {
            f.push_back(pv[j].frequency);
            c.push_back(pv[j].velocity);
            se.push_back(std::max(pv[j].stderr_, 1e-9 * pv[j].velocity));
        }
    }
    if (f.empty()) throw fail("no frequency with usable signal in the band");
    if (f.size() < 3) throw fail("fewer than 3 frequencies with a phase velocity in the band");
    const double fr =
        settings.reference_frequency ? *settings.reference_frequency : geometric_mean(res.fmin, res.fmax);
    res.dispersion = fit_constant_q(f, c, se, fr);
    try {
        res.spectral_ratio =
            spectral_ratio(spectra, distance, pv, first, kLeastSnr, res.dispersion.reference_velocity);
    } catch (const std::invalid_argument&) {
        throw fail("too few amplitudes above the noise for the spectral ratios");
    }
    if (!history.empty()) {
        res.history_rows = history;
        std::vector<double> hf, hc, he;
        bool errors = false;
        for (const HistoryRow& h : history) errors = errors || h.error > 0.0;
        for (const HistoryRow& h : history) {
            hf.push_back(h.frequency);
            hc.push_back(h.velocity);
            he.push_back(errors ? h.error : 1.0);
        }
        try {
            res.history = fit_constant_q(hf, hc, he, fr);
        } catch (const std::invalid_argument&) {
            throw fields::InputError("vspq: history file '" + settings.history_name +
                                     "': fewer than 3 usable rows in its last run");
        }
    }
    return res;
}

}  // namespace vspq
