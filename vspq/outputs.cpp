#include "vspq/outputs.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <vector>

#include "common/atomic_file.h"
#include "common/process.h"
#include "fields/errors.h"
#include "vspq/precision.h"

namespace vspq {
namespace {

using nlohmann::json;

// Input:  an estimate. Output: its JSON object, each number to its error
//         (precision.h): 1/Q and its interval to the error of 1/Q, Q and
//         its interval to the error of Q, se / (1/Q)^2.
json q_json(const QEstimate& q) {
    const double se = q.inverse_q_stderr;
    const double se_q = q.q ? se * *q.q * *q.q : 0.0;
    const auto q_value = [se_q](const std::optional<double>& v) {
        return v ? json(to_error(*v, se_q)) : json(nullptr);
    };
    json j;
    j["inverse_q"] = to_error(q.inverse_q, se);
    j["inverse_q_stderr"] = significant(se, 2);
    j["q"] = q_value(q.q);
    const double t = t_quantile(0.975, q.dof);
    j["inverse_q_ci95"] =
        json::array({to_error(q.inverse_q - t * se, se), to_error(q.inverse_q + t * se, se)});
    j["ci95"] = json::array({q_value(q.ci_low), q_value(q.ci_high)});
    return j;
}

// Input:  a misfit. Output: its JSON object: reduced chi-square, degrees of
//         freedom, the reduced chi-square above which the model is called
//         wrong, and whether it is (null values when there is no misfit).
json misfit_json(const Misfit& m) {
    if (m.dof <= 0) return {{"reduced_chi2", nullptr}, {"dof", m.dof}, {"limit", nullptr}, {"poor", false}};
    return {{"reduced_chi2", significant(m.reduced(), 3)},
            {"dof", m.dof},
            {"limit", significant(m.limit(), 3)},
            {"poor", m.poor()}};
}

// Input:  a constant-Q fit. Output: its JSON object.
json dispersion_json(const ConstantQFit& fit) {
    json j = q_json(fit.q);
    j["gamma"] = to_error(fit.gamma, fit.gamma_stderr);
    j["gamma_stderr"] = significant(fit.gamma_stderr, 2);
    j["reference_frequency_hz"] = float_digits(fit.reference_frequency);
    const double se_c = fit.reference_velocity_stderr;
    j["reference_velocity_m_s"] = to_error(fit.reference_velocity, se_c);
    j["reference_velocity_ci95"] =
        json::array({to_error(fit.ci_velocity_low, se_c), to_error(fit.ci_velocity_high, se_c)});
    j["frequencies"] = fit.n;
    j["misfit"] = misfit_json(fit.misfit);
    return j;
}

// Input:  printf format, value. Output: the formatted text.
std::string fmt(const char* format, double v) {
    char text[64];
    std::snprintf(text, sizeof text, format, v);
    return text;
}

// Input:  an estimate. Output: "Q 29.8 (95 %: 27.1 to 33.0)".
std::string q_interval(const QEstimate& q) {
    return "Q " + (q.q ? fmt("%.1f", *q.q) : std::string("infinite (no loss measured)")) +
           " (95 %: " + (q.ci_low ? fmt("%.1f", *q.ci_low) : std::string("none")) + " to " +
           (q.ci_high ? fmt("%.1f", *q.ci_high) : std::string("unbounded")) + ")";
}

// Input:  an estimate and the misfit of its fit.
// Output: "Q 29.8 (95 %: 27.1 to 33.0), 1/Q 0.0336 +- 0.0012, misfit 0.93",
//         the misfit followed by what it means when the model misses.
std::string q_line(const QEstimate& q, const Misfit& m) {
    std::string s =
        q_interval(q) + ", 1/Q " + fmt("%.5f", q.inverse_q) + " +- " + fmt("%.5f", q.inverse_q_stderr);
    if (m.dof <= 0) return s + ", misfit none (no errors to judge by)";
    s += ", misfit " + misfit_text(m.reduced());
    if (m.poor()) s += " (above " + misfit_text(m.limit()) + ": the model does NOT describe the data)";
    return s;
}

// The constant-Q curve of a fit at f.
double curve(const ConstantQFit& fit, double f) {
    return fit.reference_velocity * std::pow(f / fit.reference_frequency, fit.gamma);
}

}  // namespace

std::string json_text(const Results& r, const std::string& gather) {
    json j;
    j["gather"] = utf8_or_escaped(gather);
    j["window_traces"] = json::array({r.first, r.last});
    j["traces_used"] = r.traces_used;
    json rejected = json::array();
    for (const Rejected& x : r.rejected) rejected.push_back({{"trace", x.trace}, {"reason", x.reason}});
    j["traces_rejected"] = rejected;
    j["traces_reversed"] = r.reversed;
    // Frequencies and times come from the float sample interval: float
    // digits; measured values without an error, 4 significant digits.
    j["band_hz"] = json::array({float_digits(r.fmin), float_digits(r.fmax)});
    j["band_chosen"] = r.band_chosen;
    j["gate_s"] = float_digits(r.gate);
    j["gate_chosen"] = r.gate_chosen;
    j["pre_pick_s"] = float_digits(r.pre);
    j["dominant_frequency_hz"] = significant(r.dominant_frequency, 4);
    j["moveout_velocity_m_s"] = significant(r.moveout_velocity, 4);
    j["moveout_straight"] = !r.moveout_bent;
    j["window_segments"] = r.segments;
    j["warnings"] = r.warnings;
    json pv = json::array();
    for (const FrequencyRow& row : r.rows)
        if (row.pv.velocity > 0.0)
            pv.push_back({{"frequency_hz", float_digits(row.pv.frequency)},
                          {"velocity_m_s", to_error(row.pv.velocity, row.pv.stderr_)},
                          {"stderr_m_s", significant(row.pv.stderr_, 2)},
                          {"traces", row.pv.traces}});
    j["phase_velocity"] = pv;
    json sr = q_json(r.spectral_ratio.q);
    sr["cells"] = r.spectral_ratio.cells;
    sr["traces"] = r.spectral_ratio.traces;
    sr["frequencies"] = r.spectral_ratio.frequencies;
    sr["misfit"] = misfit_json(r.spectral_ratio.misfit);
    if (r.spectral_ratio.segment_inverse_q.size() > 1) {
        json segments = json::array();
        for (double v : r.spectral_ratio.segment_inverse_q) segments.push_back(significant(v, 4));
        sr["segment_inverse_q"] = segments;
    }
    j["q_spectral_ratio"] = sr;
    j["q_dispersion"] = dispersion_json(r.dispersion);
    if (r.history) j["q_dispersion_history"] = dispersion_json(*r.history);
    const std::string refused = not_compared(r);
    if (refused.empty()) {
        j["q_agree"] = agree(r.spectral_ratio.q, r.dispersion.q);
    } else {
        j["q_agree"] = nullptr;
        j["q_agree_reason"] = refused;
    }
    return j.dump(2) + "\n";
}

std::string csv_text(const Results& r) {
    std::string s = "frequency_hz,velocity_m_s,stderr_m_s,fit_velocity_m_s,snr,ratio_traces\n";
    for (const FrequencyRow& row : r.rows) {
        s += fmt("%.4f", row.pv.frequency) + ",";
        s += (row.pv.velocity > 0.0 ? fmt("%.4f", row.pv.velocity) + "," + fmt("%.4f", row.pv.stderr_) : ",");
        s += "," + fmt("%.4f", curve(r.dispersion, row.pv.frequency)) + "," + fmt("%.4g", row.snr) + "," +
             std::to_string(row.ratio_traces) + "\n";
    }
    return s;
}

bool agree(const QEstimate& a, const QEstimate& b) {
    const double se =
        std::sqrt(a.inverse_q_stderr * a.inverse_q_stderr + b.inverse_q_stderr * b.inverse_q_stderr);
    return std::fabs(a.inverse_q - b.inverse_q) <= 1.96 * se;
}

std::string not_compared(const Results& r) {
    const bool ratio = r.spectral_ratio.misfit.poor(), dispersion = r.dispersion.misfit.poor();
    if (ratio && dispersion) return "the spectral-ratio and dispersion fits do not describe the data";
    if (ratio) return "the spectral-ratio fit does not describe the data";
    if (dispersion) return "the dispersion fit does not describe the data";
    return "";
}

std::string summary_text(const Results& r) {
    std::string s = "vspq: traces " + std::to_string(r.first) + ".." + std::to_string(r.last) + ": " +
                    std::to_string(r.traces_used) + " used, " + std::to_string(r.rejected.size()) +
                    " rejected, " + std::to_string(r.reversed.size()) + " polarity-corrected\n";
    for (const std::string& w : r.warnings) s += "  warning: " + w + "\n";
    s += "  band " + fmt("%.1f", r.fmin) + " to " + fmt("%.1f", r.fmax) + " Hz" +
         (r.band_chosen ? " (chosen from the signal-to-noise)" : "") + ", gate " + fmt("%.3f", r.gate) +
         " s" + (r.gate_chosen ? " (chosen from the band)" : "") + "\n";
    s += "  spectral ratio:   " + q_line(r.spectral_ratio.q, r.spectral_ratio.misfit) + "\n";
    s += "  dispersion:       " + q_line(r.dispersion.q, r.dispersion.misfit) +
         "; c = " + fmt("%.1f", r.dispersion.reference_velocity) + " m/s at " +
         fmt("%.1f", r.dispersion.reference_frequency) + " Hz\n";
    if (r.history)
        s += "  dvel history:     " + q_line(r.history->q, r.history->misfit) +
             "; c = " + fmt("%.1f", r.history->reference_velocity) + " m/s at " +
             fmt("%.1f", r.history->reference_frequency) + " Hz\n";
    s += "  (misfit: reduced chi-square of the fit, near 1 when the model explains the points within "
         "their errors)\n";
    const std::string refused = not_compared(r);
    if (!refused.empty()) return s + "  the two estimates are not compared: " + refused + "\n";
    s += agree(r.spectral_ratio.q, r.dispersion.q)
             ? "  the two estimates agree within their uncertainties\n"
             : "  the two estimates DIFFER beyond their uncertainties (attenuation not intrinsic, or a model "
               "assumption fails)\n";
    return s;
}

std::string quoted(const std::string& text) {
    std::string s = "'";
    for (char ch : text) {
        s += ch;
        if (ch == '\'') s += '\'';
    }
    return s + "'";
}

std::string plot_data(const Results& r) {
    const Range axis = velocity_axis(r).bars;
    // A point's bar cut to the axis; the cut ends for their markers.
    std::string above, below;
    const auto bar = [&](double f, double v, double e) {
        const double lo = v - std::max(e, 0.0), hi = v + std::max(e, 0.0);
        if (hi > axis.hi) above += fmt("%.6g", f) + " " + fmt("%.8g", axis.hi) + "\n";
        if (lo < axis.lo) below += fmt("%.6g", f) + " " + fmt("%.8g", axis.lo) + "\n";
        return fmt("%.6g", f) + " " + fmt("%.8g", v) + " " + fmt("%.8g", std::max(lo, axis.lo)) + " " +
               fmt("%.8g", std::min(hi, axis.hi)) + "\n";
    };
    std::string s = "# dispersion: frequency_hz velocity_m_s bar_low_m_s bar_high_m_s\n";
    for (const FrequencyRow& row : r.rows)
        if (row.pv.velocity > 0.0) s += bar(row.pv.frequency, row.pv.velocity, row.pv.stderr_);
    s += "\n\n# constant-Q fit: frequency_hz velocity_m_s\n";
    const double lo = r.fmin, hi = r.fmax;
    for (int k = 0; k <= 100; ++k) {
        const double f = lo * std::pow(hi / lo, k / 100.0);
        s += fmt("%.6g", f) + " " + fmt("%.8g", curve(r.dispersion, f)) + "\n";
    }
    s += "\n\n# dvel history: frequency_hz velocity_m_s bar_low_m_s bar_high_m_s\n";
    for (const HistoryRow& h : r.history_rows) s += bar(h.frequency, h.velocity, h.error);
    if (r.history_rows.empty()) s += "NaN NaN NaN NaN\n";
    s += "\n\n# spectral ratio: travel_time_s slope_s\n";
    for (std::size_t k = 0; k < r.spectral_ratio.time.size(); ++k)
        s += fmt("%.6g", r.spectral_ratio.time[k]) + " " + fmt("%.6g", r.spectral_ratio.slope[k]) + "\n";
    s += "\n\n# spectral-ratio fit: travel_time_s slope_s\n";
    double t0 = 0.0, t1 = 0.0;
    if (!r.spectral_ratio.time.empty()) {
        t0 = *std::min_element(r.spectral_ratio.time.begin(), r.spectral_ratio.time.end());
        t1 = *std::max_element(r.spectral_ratio.time.begin(), r.spectral_ratio.time.end());
    }
    for (double t : {t0, t1})
        s += fmt("%.6g", t) + " " +
             fmt("%.6g", r.spectral_ratio.line_intercept + r.spectral_ratio.line_slope * t) + "\n";
    s += "\n\n# error bars cut at the top of the velocity axis: frequency_hz velocity_m_s\n" +
         (above.empty() ? std::string("NaN NaN\n") : above);
    s += "\n\n# error bars cut at the bottom of the velocity axis: frequency_hz velocity_m_s\n" +
         (below.empty() ? std::string("NaN NaN\n") : below);
    return s;
}

VelocityAxis velocity_axis(const Results& r) {
    // The points: the curve is monotonic in frequency, so its ends bound it.
    double lo = std::min(curve(r.dispersion, r.fmin), curve(r.dispersion, r.fmax));
    double hi = std::max(curve(r.dispersion, r.fmin), curve(r.dispersion, r.fmax));
    for (const FrequencyRow& row : r.rows)
        if (row.pv.velocity > 0.0) {
            lo = std::min(lo, row.pv.velocity);
            hi = std::max(hi, row.pv.velocity);
        }
    for (const HistoryRow& h : r.history_rows) {
        lo = std::min(lo, h.velocity);
        hi = std::max(hi, h.velocity);
    }
    // The bars, as far as they may reach.
    VelocityAxis axis;
    axis.bars = padded(lo, hi, kBarReach);
    double blo = lo, bhi = hi;
    const auto include = [&](double v, double e) {
        blo = std::min(blo, std::max(v - std::max(e, 0.0), axis.bars.lo));
        bhi = std::max(bhi, std::min(v + std::max(e, 0.0), axis.bars.hi));
    };
    for (const FrequencyRow& row : r.rows)
        if (row.pv.velocity > 0.0) include(row.pv.velocity, row.pv.stderr_);
    for (const HistoryRow& h : r.history_rows) include(h.velocity, h.error);
    axis.range = padded(blo, bhi, kAxisMargin);
    return axis;
}

Range padded(double lo, double hi, double fraction) {
    double span = hi - lo;
    if (!(span > 0.0)) span = std::max(std::fabs(hi) * 0.02, 1e-9);
    return {lo - fraction * span, hi + fraction * span};
}

Range padded_log(double lo, double hi, double fraction) {
    // In decades: [log lo - m, log hi + m], m = fraction of the span, at
    // least a 30th of a decade.
    const double decades = std::log10(hi / lo);
    const double margin = std::max(fraction * (decades > 0.0 ? decades : 0.0), 1.0 / 30.0);
    const double factor = std::pow(10.0, margin);
    return {lo / factor, hi * factor};
}

std::vector<double> log_tics(double lo, double hi) {
    // 1, 2, 5 times the powers of ten; on a range too short to hold 3 of
    // them, every whole multiple.
    std::vector<double> tics;
    for (const std::vector<int>& steps :
         {std::vector<int>{1, 2, 5}, std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9}}) {
        tics.clear();
        for (int e = static_cast<int>(std::floor(std::log10(lo)));
             e <= static_cast<int>(std::ceil(std::log10(hi))); ++e)
            for (int m : steps) {
                const double v = significant(m * std::pow(10.0, e), 1);
                if (v >= lo && v <= hi) tics.push_back(v);
            }
        if (tics.size() >= 3) break;
    }
    return tics;
}

namespace {

// Input:  text for a gnuplot string. Output: the text with control
//         characters as '?' and bytes that are not UTF-8 as \xHH, so that
//         a file name cannot end the script's line or upset the font.
std::string printable(const std::string& text) {
    std::string s = utf8_or_escaped(text);
    for (char& ch : s)
        if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f) ch = '?';
    return s;
}

// Input:  a fit's estimate and misfit, and what it fits.
// Output: two lines of a panel title: Q with its interval; the misfit, and
//         when the model misses, that it does.
std::string fit_title(const std::string& what, const QEstimate& q, const Misfit& m, const std::string& data) {
    std::string s = what + ": " + q_interval(q);
    if (m.dof <= 0) return s;
    s +=
        "\nmisfit (reduced chi-square) " + misfit_text(m.reduced()) + " on " + std::to_string(m.dof) + " dof";
    if (m.poor()) s += "\nabove " + misfit_text(m.limit()) + ": constant Q does NOT describe the " + data;
    return s;
}

// Input:  a title of lines; whether it warns. Output: the gnuplot string
//         expression, the lines quoted and joined by "\n", in red when it
//         warns.
std::string title_expression(const std::string& text, bool warns) {
    std::string s;
    std::size_t from = 0;
    for (std::size_t at; (at = text.find('\n', from)) != std::string::npos; from = at + 1)
        s += quoted(text.substr(from, at - from)) + ".\"\\n\".";
    return s + quoted(text.substr(from)) + (warns ? " textcolor rgb 'red'" : " textcolor default");
}

// Input:  a range. Output: "[lo:hi]".
std::string range_text(const Range& r) { return "[" + fmt("%.8g", r.lo) + ":" + fmt("%.8g", r.hi) + "]"; }

}  // namespace

std::string plot_script(const Results& r, const Subject& subject, const std::string& data,
                        const std::string& png, bool cairo) {
    std::string s;
    s += cairo ? "set terminal pngcairo noenhanced size 1200,560 font ',10'\n"
               : "set terminal png noenhanced size 1200,560\n";
    s += "set output " + quoted(png) + "\n";
    const std::string file = std::filesystem::path(subject.gather).filename().string();
    const std::string head = printable(file) + ": traces " + std::to_string(r.first) + " to " +
                             std::to_string(r.last) + ", the window of elevations " +
                             fmt("%g", subject.emin) + " to " + fmt("%g", subject.emax) + " m; band " +
                             fmt("%.1f", r.fmin) + " to " + fmt("%.1f", r.fmax) + " Hz";
    s += "set multiplot layout 1,2 title " + quoted(head) + " font ',12'\n";
    s += "set grid\nset key top left\n";
    // One curve of a plot command: a block of the data file, its columns
    // and style, and its key title.
    const auto curve_of = [&data](int index, const std::string& using_style, const std::string& title) {
        return quoted(data) + " index " + std::to_string(index) + " using " + using_style + " title " +
               quoted(title);
    };
    const std::string next = ", \\\n     ";

    // Dispersion: frequencies on a log axis, velocities with their bars.
    double flo = r.fmin, fhi = r.fmax;
    const VelocityAxis axis = velocity_axis(r);
    bool above = false, below = false;  // bars cut at the top, at the bottom
    const auto include = [&](double f, double v, double e) {
        flo = std::min(flo, f);
        fhi = std::max(fhi, f);
        above = above || v + std::max(e, 0.0) > axis.bars.hi;
        below = below || v - std::max(e, 0.0) < axis.bars.lo;
    };
    for (const FrequencyRow& row : r.rows)
        if (row.pv.velocity > 0.0) include(row.pv.frequency, row.pv.velocity, row.pv.stderr_);
    for (const HistoryRow& h : r.history_rows) include(h.frequency, h.velocity, h.error);
    const Range fr = padded_log(flo, fhi, kAxisMargin);
    s += "set logscale x\nset xrange " + range_text(fr) + "\nset yrange " + range_text(axis.range) + "\n";
    std::string tics;
    for (double t : log_tics(fr.lo, fr.hi))
        tics += (tics.empty() ? "" : ", ") + fmt("\"%g\" ", t) + fmt("%.8g", t);
    s += log_tics(fr.lo, fr.hi).size() >= 2 ? "set xtics (" + tics + ")\nset mxtics default\n"
                                            : "set xtics autofreq\n";
    s += "set title " +
         title_expression(
             fit_title("Phase velocity, constant-Q fit", r.dispersion.q, r.dispersion.misfit, "velocities"),
             r.dispersion.misfit.poor()) +
         "\nset xlabel 'Frequency (Hz)'\nset ylabel 'Phase velocity (m/s)'\n";
    s += "plot " + curve_of(0, "1:2:3:4 with yerrorbars pt 7 ps 0.6", "measured") + next +
         curve_of(1, "1:2 with lines lw 2", "constant-Q fit");
    if (!r.history_rows.empty()) s += next + curve_of(2, "1:2:3:4 with yerrorbars pt 6", "dvel history");
    // A bar the axis cuts ends in a triangle pointing on, at the cut.
    if (above)
        s += next + curve_of(5, "1:2 with points pt 9 ps 1.6 lc rgb 'red'", "error bar beyond the axis");
    if (below)
        s += next + quoted(data) + " index 6 using 1:2 with points pt 11 ps 1.6 lc rgb 'red' " +
             (above ? std::string("notitle") : "title " + quoted("error bar beyond the axis"));

    // Spectral ratios: slopes against travel time, and the fitted line.
    const std::vector<double>& t = r.spectral_ratio.time;
    const std::vector<double>& y = r.spectral_ratio.slope;
    s += "\nunset logscale x\nset xtics autofreq\n";
    if (!t.empty()) {
        const auto [tlo, thi] = std::minmax_element(t.begin(), t.end());
        double ylo = *std::min_element(y.begin(), y.end()), yhi = *std::max_element(y.begin(), y.end());
        for (double at : {*tlo, *thi}) {
            const double line = r.spectral_ratio.line_intercept + r.spectral_ratio.line_slope * at;
            ylo = std::min(ylo, line);
            yhi = std::max(yhi, line);
        }
        s += "set xrange " + range_text(padded(*tlo, *thi, kAxisMargin)) + "\nset yrange " +
             range_text(padded(ylo, yhi, kAxisMargin)) + "\n";
    } else {
        s += "set autoscale xy\n";
    }
    s += "set title " +
         title_expression(
             fit_title("Spectral ratios, one Q", r.spectral_ratio.q, r.spectral_ratio.misfit, "amplitudes"),
             r.spectral_ratio.misfit.poor()) +
         "\nset xlabel 'Travel time (s)'\nset ylabel 'd ln A / df (s)'\nset key top right\n";
    s += "plot " + curve_of(3, "1:2 with points pt 7 ps 0.6", "per trace") + next +
         curve_of(4, "1:2 with lines lw 2", "-(pi/Q) t") + "\n";
    s += "unset multiplot\nset output\n";
    return s;
}

void draw_figure(const Results& r, const Subject& subject, common::AtomicFile& picture) {
    const std::string& png = picture.name();
    // The data and the script are scratch files beside the figure, never
    // committed: each is removed when done, or by an interrupt.
    common::AtomicFile data(png + ".dat");
    data.write(plot_data(r));
    data.close();
    // pngcairo when this gnuplot has it, png otherwise: the script asks.
    const std::string script = "if (strstrt(GPVAL_TERMINALS, 'pngcairo') > 0) {\n" +
                               plot_script(r, subject, data.path(), picture.path(), true) + "} else {\n" +
                               plot_script(r, subject, data.path(), picture.path(), false) + "}\n";
    common::AtomicFile gp(png + ".gp");
    gp.write(script);
    gp.close();

    common::Launch launch;
    launch.program = common::on_path("gnuplot");
    if (launch.program.empty())
        throw PlotError("vspq: cannot draw figure '" + png + "': gnuplot is not on PATH");
    launch.args = {gp.path()};
    launch.capture_err = true;
    launch.time_limit = kGnuplotTimeLimit;
    const common::Ending e = common::run(launch);
    struct stat st {};
    if (e.status == 0 && ::stat(picture.path().c_str(), &st) == 0 && st.st_size > 0) return;
    std::string why = common::last_line(e.err);
    if (why.empty()) why = e.status == 0 ? "it wrote no picture" : common::describe(e);
    throw PlotError("vspq: gnuplot failed to draw figure '" + png + "': " + why);
}

}  // namespace vspq
