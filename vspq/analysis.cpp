#include "vspq/analysis.h"

#include <algorithm>

namespace vspq {

Results analyse(const Gather& g, WindowReader& traces, const Settings& settings,
                const std::vector<HistoryRow>& history) {
    const WindowLabel label{g.file, g.first, g.last};
    const double dt = g.dt;
    const int ns = g.ns;
    check_band_setting(settings.fmin, settings.fmax, dt, g.file);
    const TraceSource trace = [&](std::size_t i) { return traces.trace(i); };

    const LiveTraces live = find_live_traces(trace, g.traces, label);
    const DominantPeriod dominant = dominant_period(trace, live.live, ns, dt);
    const FirstBreaks picks =
        first_breaks(trace, live.live, g.traces, settings.picks ? &*settings.picks : nullptr,
                     settings.picks_name, dt, dominant.period, label);
    const MoveoutCheck moveout = check_moveout(picks, g.traces, dominant.frequency, dt, label);
    const ArrivalWindow window =
        plan_window(moveout.pick, dominant.taper, ns, dt, settings.gate, dominant.frequency, label);
    const Polarity polarity = find_polarity(trace, moveout.traces, g.traces, window, ns);

    // The kept traces, each read from the file when a pass needs it, with
    // its polarity corrected.
    std::vector<double> reversed(static_cast<std::size_t>(ns));
    const TraceSource kept_trace = [&](std::size_t k) {
        const std::span<const double> x = traces.trace(moveout.traces[k]);
        if (polarity.sign[k] > 0) return x;
        for (std::size_t s = 0; s < x.size(); ++s) reversed[s] = -x[s];
        return std::span<const double>(reversed);
    };
    const SpectraOfGate spectra_of = [&](double gate) {
        return arrival_spectra(kept_trace, ns, dt, window.start, window.samples(gate), window.taper);
    };
    const AnalysisBand band =
        analysis_band(spectra_of, settings.fmin, settings.fmax, window, dominant.frequency, label);

    const std::vector<PhaseVelocity> pv = phase_velocities(band.spectra, moveout.distance, moveout.predicted,
                                                           dt, band.first_bin, band.last_bin, kLeastSnr);
    const FrequencyRows rows = frequency_rows(band.spectra, pv, band.first_bin, label);
    const double reference_frequency =
        settings.reference_frequency ? *settings.reference_frequency : geometric_mean(band.fmin, band.fmax);
    const QFits fits =
        fit_q(rows, band.spectra, moveout.distance, pv, band.first_bin, reference_frequency, label);

    Results res;
    res.first = g.first;
    res.last = g.last;
    res.traces_used = static_cast<int>(moveout.traces.size());
    res.rejected = live.dead;
    res.rejected.insert(res.rejected.end(), picks.unpicked.begin(), picks.unpicked.end());
    res.rejected.insert(res.rejected.end(), moveout.outliers.begin(), moveout.outliers.end());
    std::sort(res.rejected.begin(), res.rejected.end(),
              [](const Rejected& a, const Rejected& b) { return a.trace < b.trace; });
    res.reversed = polarity.reversed;
    res.fmin = band.fmin;
    res.fmax = band.fmax;
    res.band_chosen = band.chosen;
    res.gate = band.gate;
    res.pre = window.pre * dt;
    res.gate_chosen = window.gate_chosen;
    res.dominant_frequency = dominant.frequency;
    res.moveout_velocity = moveout.velocity;
    res.rows = rows.rows;
    res.spectral_ratio = fits.spectral_ratio;
    res.dispersion = fits.dispersion;
    res.history = fit_history(history, reference_frequency, settings.history_name);
    res.history_rows = history;
    return res;
}

}  // namespace vspq
