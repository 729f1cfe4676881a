/*
 * Turns one window of recorded traces into Q estimates, one from spectral ratios and one from
 * velocity dispersion, and fits any earlier velocity rows alongside. Traces are first sifted in
 * stages: dead, unpicked, off the moveout, unclear in polarity. The survivors' spectra then give
 * the band, the moveout shape and the phase velocities, on which both fits rest. Each stage needs
 * the results of those before it, so the order of calls is fixed. The lists of kept traces run in
 * parallel and must stay in step.
 */
#include "vspq/analysis.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "dvel/geometry/window.h"
#include "vspq/precision.h"

namespace vspq {

Results analyse(const Gather& g, WindowReader& traces, const Settings& settings,
                const std::vector<HistoryRow>& history) {
    const WindowLabel label{g.file, g.first, g.last, g.records};
    const double dt = g.dt;
    const int ns = g.ns;
    // Done before any trace is read, so an unusable band setting is reported without the cost of a
    // pass over the data.
    check_band_setting(settings.fmin, settings.fmax, dt, g.file);
    // Reads a trace when asked, by its index in g.traces. It holds a reference to the reader, so
    // it must not outlive this call.
    const TraceSource trace = [&](std::size_t i) { return traces.trace(i); };

    const LiveTraces live = find_live_traces(trace, g.traces, label);
    const DominantPeriod dominant = dominant_period(trace, live.live, ns, dt);
    // Picks given in the settings are handed over by pointer; a null pointer means there are none.
    const FirstBreaks picks =
        first_breaks(trace, live.live, g.traces, settings.picks ? &*settings.picks : nullptr,
                     settings.picks_name, ns, dt, dominant, label, live.dead);
    const MoveoutCheck checked = check_moveout(picks, g.traces, dominant.frequency, dt, label, live.dead);
    // The window follows the predicted arrivals, not the picks themselves, so one stray pick does
    // not move its own trace's window.
    const ArrivalWindow planned =
        plan_window(checked.predicted, dominant.taper, ns, dt, settings.gate, dominant.frequency, label);
    const Polarity polarity = find_polarity(trace, checked.traces, g.traces, planned, ns);

    // The traces whose polarity is known go on; ambiguous ones are left out.
    MoveoutCheck moveout = checked;
    // Both copies keep what is not per trace, such as the velocity and the taper, while their
    // lists are emptied and refilled. The velocity therefore still comes from the traces that
    // check_moveout kept, ambiguous ones included.
    ArrivalWindow window = planned;
    std::vector<int> sign;
    moveout.traces.clear();
    moveout.pick.clear();
    moveout.distance.clear();
    moveout.predicted.clear();
    window.start.clear();
    // Each list must be filled in the same pass. Traces 4, 5, 6 with signs 1, 0, -1 become traces
    // 4, 6 with signs 1, -1, and from here on k counts kept traces.
    for (std::size_t k = 0; k < checked.traces.size(); ++k) {
        if (polarity.sign[k] == 0) continue;
        moveout.traces.push_back(checked.traces[k]);
        moveout.pick.push_back(checked.pick[k]);
        moveout.distance.push_back(checked.distance[k]);
        moveout.predicted.push_back(checked.predicted[k]);
        window.start.push_back(planned.start[k]);
        sign.push_back(polarity.sign[k]);
    }
    // The polarity step may leave too few traces, so the count is tested again here. The error
    // gets the rejects of every stage.
    if (moveout.traces.size() < kLeastTraces) {
        std::vector<Rejected> left_out = live.dead;
        for (const std::vector<Rejected>* more : {&picks.unpicked, &checked.outliers, &polarity.ambiguous})
            left_out.insert(left_out.end(), more->begin(), more->end());
        throw too_few_traces(label, moveout.traces.size(), left_out);
    }
    std::vector<double> cosine;
    for (std::size_t i : moveout.traces) cosine.push_back(g.traces[i].cosine);

    // The kept traces, each read from the file when a pass needs it, with
    // its polarity corrected.
    std::vector<double> reversed(static_cast<std::size_t>(ns));
    // Takes k among the kept traces, not an index in g.traces. Reversed traces share one buffer,
    // so a returned span holds only until the next reversed trace is asked for. A caller must
    // finish with one trace before fetching another.
    const TraceSource kept_trace = [&](std::size_t k) {
        const std::span<const double> x = traces.trace(moveout.traces[k]);
        if (sign[k] > 0) return x;
        for (std::size_t s = 0; s < x.size(); ++s) reversed[s] = -x[s];
        return std::span<const double>(reversed);
    };
    // Builds the spectra for a given gate, so analysis_band can ask for the length it needs. The
    // gauge length effect is removed here, which means every set of spectra it sees is already
    // corrected.
    const SpectraOfGate spectra_of = [&](double gate) {
        ArrivalSpectra s =
            arrival_spectra(kept_trace, ns, dt, window.start, window.samples(gate), window.taper);
        if (settings.gauge_length) remove_gauge_length(s, cosine, *settings.gauge_length, moveout.velocity);
        return s;
    };
    // Stays empty without a gauge length, and then no upper frequency limit is passed on.
    std::optional<double> highest;
    if (settings.gauge_length) highest = gauge_limit(*settings.gauge_length, cosine, moveout.velocity);
    const AnalysisBand band =
        analysis_band(spectra_of, settings.fmin, settings.fmax, window, dominant.frequency, highest, label);

    // Must come before the velocities: its hinges go into them, into both fits and into the
    // jackknife.
    const MoveoutShape shape = moveout_shape(band.spectra, moveout.distance, moveout.predicted, dt,
                                             band.first_bin, band.last_bin, kLeastSnr);
    const std::vector<PhaseVelocity> pv =
        phase_velocities(band.spectra, moveout.distance, moveout.predicted, dt, band.first_bin, band.last_bin,
                         kLeastSnr, shape.hinges);
    const FrequencyRows rows = frequency_rows(band.spectra, pv, band.first_bin, label);
    // Without a setting the reference lies midway on a logarithmic scale: a band from 10 to 40
    // gives 20.
    const double reference_frequency =
        settings.reference_frequency ? *settings.reference_frequency : geometric_mean(band.fmin, band.fmax);
    QFits fits = fit_q(rows, band.spectra, moveout.distance, pv, band.first_bin, reference_frequency,
                       shape.hinges, label);
    // The dispersion fit's error from the spread of its refits without each
    // group of traces, when that is the larger (with its fewer degrees of
    // freedom).
    const double jackknife =
        jackknife_dispersion(band.spectra, moveout.distance, moveout.predicted, dt, band.first_bin,
                             band.last_bin, shape.hinges, reference_frequency);
    // Replaces the error but keeps the estimate itself. The last line carries the error over to
    // gamma through the slope of atan(tg)/pi: tg 0.02 with an error of 0.005 gives about 0.00159.
    if (jackknife > fits.dispersion.q.inverse_q_stderr) {
        const double tg = fits.dispersion.q.inverse_q;
        fits.dispersion.q = q_estimate(tg, jackknife, std::min(fits.dispersion.q.dof, kJackknifeGroups - 1));
        fits.dispersion.gamma_stderr = jackknife / (std::numbers::pi * (1.0 + tg * tg));
    }

    // Neighbouring bins share the window's noise, for the velocities as for
    // the amplitudes.
    fits.dispersion.misfit.correlated = std::max(1.0, band.spectra.noise_bandwidth_bins);

    Results res;
    res.first = g.first;
    res.last = g.last;
    if (g.signed_window) res.warnings.emplace_back(dvel::signed_window_rule());
    res.traces_used = static_cast<int>(moveout.traces.size());
    res.rejected = live.dead;
    res.rejected.insert(res.rejected.end(), picks.unpicked.begin(), picks.unpicked.end());
    res.rejected.insert(res.rejected.end(), moveout.outliers.begin(), moveout.outliers.end());
    res.rejected.insert(res.rejected.end(), polarity.ambiguous.begin(), polarity.ambiguous.end());
    // The four lists were appended stage by stage; sorting puts the rejects in trace order,
    // whatever the reason.
    std::sort(res.rejected.begin(), res.rejected.end(),
              [](const Rejected& a, const Rejected& b) { return a.trace < b.trace; });
    res.reversed = polarity.reversed;
    res.fmin = band.fmin;
    res.fmax = band.fmax;
    res.band_chosen = band.chosen;
    res.gate = band.gate;
    // Turns a count of samples into time.
    res.pre = window.pre * dt;
    res.gate_chosen = window.gate_chosen;
    res.dominant_frequency = dominant.frequency;
    res.moveout_velocity = moveout.velocity;
    res.moveout_bent = shape.bent;
    res.segments = shape.hinges.segments();
    if (shape.bent)
        res.warnings.push_back(
            "the moveout is not one straight line (layers in the window?): the phase velocity "
            "is the window's average, distance over delay between its ends, and Q the "
            "travel-time-weighted mean over it, measured on a broken line of " +
            counted(static_cast<std::size_t>(res.segments), "segment"));
    res.rows = rows.rows;
    res.spectral_ratio = fits.spectral_ratio;
    res.dispersion = fits.dispersion;
    // Uses the same reference frequency as the fits above, so the two dispersion results can be
    // compared directly.
    res.history = fit_history(history, reference_frequency, settings.history_name);
    res.history_rows = history;
    // Rows without errors are fitted all alike: no misfit to judge.
    if (res.history &&
        std::none_of(history.begin(), history.end(), [](const HistoryRow& h) { return h.error > 0.0; }))
        res.history->misfit.dof = 0;
    // A Q whose model misses its data is no measurement of the rock: said
    // beside it rather than left for the reader to find.
    if (res.spectral_ratio.misfit.poor())
        res.warnings.push_back(
            "the spectral ratios do not follow one Q: " + misfit_words(res.spectral_ratio.misfit) +
            "; the loss is not proportional to frequency times travel time, and the "
            "spectral-ratio Q describes no constant-Q rock");
    if (res.dispersion.misfit.poor())
        res.warnings.push_back("the phase velocities do not follow the constant-Q curve: " +
                               misfit_words(res.dispersion.misfit) +
                               "; the dispersion Q describes no constant-Q rock");
    // Comes after the step that sets the degrees of freedom to 0 for rows without errors, so that
    // poor() sees that value. Like the two checks above, it only adds a warning and leaves the
    // numbers in place.
    if (res.history && res.history->misfit.poor())
        res.warnings.push_back("dvel's phase velocities do not follow the constant-Q curve: " +
                               misfit_words(res.history->misfit));
    return res;
}

}  // namespace vspq
