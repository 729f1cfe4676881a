/*
 * Turns the synthvsp command line into a checked Options, runs the generator and prints one
 * summary line. A table pairs each option with a setter that writes straight into the Options held
 * by parse_options, so the shared parser in common fills that object while it walks the arguments.
 * Setters check the form of a value and some simple limits; check_options runs afterwards, when
 * the whole set is known. Bad values leave as UsageError exceptions, and a request for help or
 * version comes back as nullopt, which run turns into status 0 without generating anything.
 */
#include "synthvsp/synthvsp_cli.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <ostream>
#include <sstream>
#include <string_view>
#include <system_error>
#include <utility>

#include "common/numbers.h"
#include "common/options.h"
#include "seg/seg.h"
#include "synthvsp/synthvsp_error.h"
#include "synthvsp/synthvsp_geometry.h"

namespace synthvsp {
namespace {

// Input:  option name (for messages), text.
// Output: the number the whole text spells; "inf" too where allowed.
double parse_real(const std::string& option, const std::string& text, bool allow_inf = false) {
    // The two spellings are matched exactly, lower case included; other text goes on to the common
    // parser. Callers that read a Q pass allow_inf, because an infinite Q means no dispersion and
    // no loss.
    if (allow_inf && (text == "inf" || text == "+inf")) return std::numeric_limits<double>::infinity();
    return common::parse_real(option, text);
}

// Input:  option name, text, accepted range lo..hi.
// Output: the whole number the text spells, within lo..hi.
long long parse_int(const std::string& option, const std::string& text, long long lo, long long hi) {
    // The result is a long long, and most callers cast it to int. The cast keeps the value only
    // while lo and hi themselves fit in an int, so choose the bounds with the destination in mind.
    return common::parse_whole(option, text, lo, hi);
}

// Input:  text of comma-separated items.
// Output: the items; an empty text gives none.
std::vector<std::string> split_list(const std::string& text) {
    std::vector<std::string> items;
    // Without this return the loop below would give one empty item for an empty text. Callers rely
    // on getting none: an empty trace list means no traces, and an empty layer list is refused.
    if (text.empty()) return items;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(',', start);
        // When no comma is left, comma is npos and the count is still huge after subtracting
        // start, so substr takes the rest of the text. For "3,17" the items are "3" and "17"; for
        // "3," the second item is empty, since start may equal the text's length.
        items.push_back(text.substr(start, comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return items;
}

// Input:  text; sep the separator.
// Output: the items between separators (at least one, maybe empty).
std::vector<std::string> split_on(const std::string& text, char sep) {
    // Differs from split_list on an empty text, which gives one empty item here. Callers may
    // therefore read the first item without testing the size.
    std::vector<std::string> items;
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = text.find(sep, start);
        items.push_back(text.substr(start, at - start));
        if (at == std::string::npos) break;
        start = at + 1;
    }
    return items;
}

// Input:  option name, text of exactly `n` comma-separated numbers.
// Output: the numbers.
std::vector<double> parse_reals(const std::string& option, const std::string& text, std::size_t n) {
    // The count is tested before any number is parsed, so "10,90" for a triple is reported as a
    // wrong count with the whole text quoted. Callers index the result up to n - 1 without a test
    // of their own, which holds because any other size throws here.
    const std::vector<std::string> items = split_list(text);
    if (items.size() != n)
        throw UsageError(option + ": '" + text + "' must be " + std::to_string(n) +
                         " comma-separated numbers");
    std::vector<double> v;
    for (const std::string& item : items) v.push_back(parse_real(option, item));
    return v;
}

// Input:  option name, comma-separated trace numbers (may be empty).
// Output: the numbers, each 1..kMaxTraces (checked against the trace count
//         once all options are known).
std::vector<int> parse_trace_list(const std::string& option, const std::string& text) {
    // Order and duplicates are kept as typed. The upper limit here is the general one for a file,
    // because --depths may come later on the command line and the real trace count is not yet
    // known.
    std::vector<int> v;
    for (const std::string& item : split_list(text))
        v.push_back(static_cast<int>(parse_int(option, item, 1, kMaxTraces)));
    return v;
}

// The text printed before the option list. Its last paragraph holds only while the options wrapped
// by earth in option_table stand together at the end, from --layers on; a new option that does not
// select the earth model belongs before --layers. As an example of the formula, Q = 30 gives g of
// about 0.0106, so with c0 = 2000 and f0 = 100 the velocity at 10 Hz is about 1952 m/s. An
// infinite Q gives g = 0 and c0 at every frequency.
const char* const kHead =
    "synthvsp: write a synthetic VSP gather with a known dispersive direct arrival\n"
    "\n"
    "usage: synthvsp --out FILE [options]\n"
    "\n"
    "The direct P arrival follows the constant-Q model (Kjartansson 1979): phase\n"
    "velocity c(f) = c0 (f/f0)^g, g = arctan(1/Q)/pi, amplitude decay\n"
    "exp(-pi f t/Q), t = r/c(f), r the straight source-receiver distance decoded\n"
    "from the written headers. The wavelet is zero phase with a cosine-tapered\n"
    "pass band; it peaks at t0 + r/c0 when Q is infinite.\n"
    "\n"
    "Options from --layers on select the earth model: flat layers, exact\n"
    "wavenumbers, straight rays, no transmission loss.\n";

// The text printed after the option list. The three options it names first are the ones whose
// setters mark the run as a survey, so a further walkaway option needs both the setter and a
// mention here.
const char* const kTail =
    "With --shots, --shot-spacing or --first-ffid the file is a walkaway: N\n"
    "shots one after another, each the whole receiver array. Shot k (from 1)\n"
    "has its source at x = X + (k - 1) DX (X of --offset), field record number\n"
    "(FFID, bytes 9-12) K + k - 1 and energy source point number (bytes 17-20)\n"
    "k; every trace also carries its number in the file (bytes 1-4) and its\n"
    "receiver's channel (bytes 13-16). --dead and --reverse name receivers, in\n"
    "every shot; noise differs from shot to shot. The table holds for every\n"
    "shot; --layers and --truth, which describe one shot's first and last\n"
    "receivers, need all shots at one position. vspsurvey splits such a file\n"
    "into its shots by FFID; segy2seg --to-segy makes it SEG-Y.\n"
    "Geometry is rounded to the scaled integers the headers hold, and travel\n"
    "times use the geometry those integers decode to. The sample interval is\n"
    "likewise the one the header holds (microseconds, or milliseconds from\n"
    "32.768 ms). The table has a '#' comment line, then one line per frequency:\n"
    "frequency and phase velocity (%.4f %.4f); with --layers, the end-to-end\n"
    "phase velocity between the first and last receivers.\n"
    "Exit status 0 on success, 1 with a message on standard error otherwise, 2 for\n"
    "an unusable command line.\n";

// The value name and help of each option, as --help shows them.
const char* value_name(const std::string& option) {
    // The returned text is more than help: option_table reads an empty name as a flag and the name
    // FILE as a file argument. Renaming a placeholder can therefore change how an option is
    // treated.
    if (option == "--out") return "FILE";
    if (option == "--table") return "FILE";
    if (option == "--freqs") return "FMIN,FMAX,DELF";
    if (option == "--depths") return "FIRST,STEP,COUNT";
    if (option == "--offset") return "X";
    if (option == "--shots") return "N";
    if (option == "--shot-spacing") return "DX";
    if (option == "--first-ffid") return "K";
    if (option == "--src-depth") return "D";
    if (option == "--surface") return "E";
    if (option == "--elev-scalar") return "S";
    if (option == "--coord-scalar") return "S";
    if (option == "--ns") return "N";
    if (option == "--dt") return "S";
    if (option == "--c0") return "V";
    if (option == "--f0") return "F";
    if (option == "--q") return "Q";
    if (option == "--band") return "F1,F2,F3,F4";
    if (option == "--t0") return "S";
    if (option == "--noise") return "L";
    if (option == "--seed") return "N";
    if (option == "--dead") return "LIST";
    if (option == "--reverse") return "LIST";
    if (option == "--year") return "Y";
    if (option == "--day") return "D";
    if (option == "--label") return "TEXT";
    if (option == "--layers") return "TOP:C0:Q[,...]";
    if (option == "--sls") return "FLO,FHI,N";
    if (option == "--reflection") return "DEPTH,R";
    if (option == "--wavelet") return "KIND";
    if (option == "--noise-peak") return "L";
    if (option == "--noise-band") return "F1,F2";
    if (option == "--gains") return "SIGMA";
    if (option == "--statics") return "S";
    if (option == "--gauge-length") return "G";
    if (option == "--truth") return "FILE";
    // An option that takes a value but has no entry above also ends here. It would be registered
    // as a flag, and its setter would be called with an empty text.
    return "";  // a flag
}

const char* help_of(const std::string& option) {
    // The defaults in square brackets are typed by hand, not read from Options, so a changed
    // default has to be changed here as well. A newline inside a text starts a continuation line
    // of the help.
    if (option == "--out") return "gather to write (trace file, .seg) [required]";
    if (option == "--table") return "true phase velocity table [FILE of --out with\nextension .vel]";
    if (option == "--freqs") return "table frequencies, Hz, as dvel steps them [20,200,10]";
    if (option == "--depths") return "receiver depths below the surface and number\nof traces [100,10,48]";
    if (option == "--offset") return "source x minus well x; receivers at x = 0 [30]";
    if (option == "--shots") return "a walkaway: N shots, each the whole receiver\narray [1]";
    if (option == "--shot-spacing") return "source x step from shot to shot, m [0]";
    if (option == "--first-ffid") return "field record number (FFID) of the first shot [1]";
    if (option == "--src-depth") return "source depth below the surface [0]";
    if (option == "--surface") return "surface elevation [0]";
    if (option == "--elev-scalar")
        return "header scalar of elevations and depths; -100 stores\ncentimetres [-100]";
    if (option == "--coord-scalar") return "header scalar of coordinates [-100]";
    if (option == "--ns") return "samples per trace, 2..32767 [2000]";
    if (option == "--dt") return "sample interval, seconds [0.0005]";
    if (option == "--c0") return "phase velocity at f0, m/s [2000]";
    if (option == "--f0") return "reference frequency, Hz [100]";
    if (option == "--q") return "quality factor, 0.5 or above; inf or 0: no dispersion,\nno loss [30]";
    if (option == "--band")
        return "pass band, Hz: 0 below F1, cosine rise to F2, flat\nto F3, cosine fall to 0 at F4 "
               "[10,20,200,300]";
    if (option == "--t0") return "source time added to every arrival, s [0]";
    if (option == "--noise") return "Gaussian noise, RMS as a fraction of each trace's\nRMS [0]";
    if (option == "--seed") return "noise seed (same seed, same noise) [1]";
    if (option == "--dead") return "trace numbers written as zeros, e.g. 3,17 [none]";
    if (option == "--reverse") return "trace numbers written with reversed polarity [none]";
    if (option == "--year") return "header year [2024]";
    if (option == "--day") return "header day of year [1]";
    if (option == "--label") return "header label, up to 4 characters [SYNT]";
    if (option == "--layers") return "layers: top (m, first 0), velocity at f0, Q\n[one: --c0, --q]";
    if (option == "--sls") return "lossy layers: linear solids, N mechanisms,\nmean Q over FLO..FHI Hz";
    if (option == "--reflection") return "flat reflector below the receivers [none]";
    if (option == "--wavelet") return "band, ricker:FP or vibroseis:F1:F2:T [band]";
    if (option == "--noise-peak") return "noise RMS over the gather's noise-free peak [0]";
    if (option == "--noise-band") return "noise band, Hz [white]";
    if (option == "--spreading") return "amplitude r1/r, r1 of the first receiver";
    if (option == "--gains") return "log-normal receiver gains [0]";
    if (option == "--statics") return "Gaussian static shifts, RMS seconds [0]";
    if (option == "--fibre") return "fibre (DAS) strain rate";
    if (option == "--gauge-length") return "gauge length, m, with --fibre [0]";
    if (option == "--truth") return "truths (JSON) to FILE [none]";
    // An option missing above is still accepted on the command line; it merely has no description.
    return "";
}

}  // namespace

namespace {

// The option table: each option's value name, help and setter.
std::vector<common::Option> option_table(Options& o) {
    using Handler = std::function<void(const std::string&, const std::string&)>;
    // Makes a setter bound to one field. The reference points into the caller's Options, so the
    // field is written later, when the parser meets the option, not while the table is built.
    const auto real = [](double& dst) -> Handler {
        return [&dst](const std::string& n, const std::string& v) { dst = parse_real(n, v); };
    };
    // The destination is captured by reference but the bounds by value, since lo and hi are
    // parameters that end when this maker returns.
    const auto integer = [](int& dst, long long lo, long long hi) -> Handler {
        return [&dst, lo, hi](const std::string& n, const std::string& v) {
            dst = static_cast<int>(parse_int(n, v, lo, hi));
        };
    };
    // An option of the earth model: it selects that model (even at a value
    // equal to its default), then sets its value.
    const auto earth = [&o](Handler set) -> Handler {
        // The wrapped setter is copied into the new one because the parameter ends with this call.
        return [&o, set](const std::string& n, const std::string& v) {
            o.earth = true;
            set(n, v);
        };
    };
    // These lambdas outlive this function inside the returned table. Capturing by reference works
    // because they use nothing but o, which refers to the caller's object; a setter that used a
    // local variable of this function would be left with a dangling reference.
    const std::vector<std::pair<std::string, Handler>> handlers = {
        {"--out", [&](const std::string&, const std::string& v) { o.out = v; }},
        {"--table", [&](const std::string&, const std::string& v) { o.table = v; }},
        {"--freqs",
         [&](const std::string& n, const std::string& v) {
             // All three numbers are parsed before a field is written. The text "10,90,10" sets
             // fmin 10, fmax 90 and delf 10, which makes nine table frequencies.
             const auto f = parse_reals(n, v, 3);
             o.fmin = f[0];
             o.fmax = f[1];
             o.delf = f[2];
         }},
        {"--depths",
         [&](const std::string& n, const std::string& v) {
             // Split by hand instead of through parse_reals because the third item must be a whole
             // number. With "100,10,48" the receivers start at 100 and the 48th lies at 100 + 47 *
             // 10 = 570.
             const std::vector<std::string> items = split_list(v);
             if (items.size() != 3) throw UsageError(n + ": '" + v + "' must be FIRST,STEP,COUNT");
             o.first_depth = parse_real(n, items[0]);
             o.depth_step = parse_real(n, items[1]);
             o.count = static_cast<int>(parse_int(n, items[2], 1, kMaxTraces));
         }},
        {"--offset", real(o.offset)},
        {"--shots",
         [&](const std::string& n, const std::string& v) {
             // The survey mark is set even for a single shot, so "--shots 1" still adds the shot,
             // FFID and source part to the summary. The other two walkaway options do the same on
             // their own.
             o.shots = static_cast<int>(parse_int(n, v, 1, kMaxTraces));
             o.survey = true;
         }},
        {"--shot-spacing",
         [&](const std::string& n, const std::string& v) {
             o.shot_spacing = parse_real(n, v);
             o.survey = true;
         }},
        {"--first-ffid",
         [&](const std::string& n, const std::string& v) {
             // The upper bound is the largest signed 32-bit integer, matching the four header
             // bytes that hold the FFID. It applies to the first shot's number.
             o.first_ffid = parse_int(n, v, 1, 2147483647LL);
             o.survey = true;
         }},
        {"--src-depth", real(o.source_depth)},
        {"--surface", real(o.surface)},
        {"--elev-scalar", integer(o.elevation_scalar, -32768, 32767)},
        {"--coord-scalar", integer(o.coordinate_scalar, -32768, 32767)},
        {"--ns", integer(o.ns, 2, seg::kMaxSamples)},
        {"--dt", real(o.dt)},
        {"--c0", real(o.c0)},
        {"--f0", real(o.f0)},
        {"--q",
         [&](const std::string& n, const std::string& v) {
             // Infinity is let through and passes the sign test below, as does 0; both mean no
             // loss. Only the sign is judged in this setter, not the lower limit of 0.5 that the
             // help gives.
             o.q = parse_real(n, v, true);
             if (o.q < 0.0) throw UsageError(n + ": Q must be positive, or 0 or inf for none");
         }},
        {"--band",
         [&](const std::string& n, const std::string& v) {
             // The four corners are stored in the order typed; their order is not compared here.
             const auto f = parse_reals(n, v, 4);
             o.band = Band{f[0], f[1], f[2], f[3]};
         }},
        {"--t0", real(o.t0)},
        {"--noise", real(o.noise)},
        {"--seed",
         [&](const std::string& n, const std::string& v) {
             // Parsed directly because the seed covers the full unsigned 64-bit range, which the
             // long long of parse_int cannot hold. from_chars takes no leading blank or sign,
             // reports 18446744073709551616 as out of range through ec, and stops at the letter in
             // "12a", which the comparison of end with the end of the text catches.
             std::uint64_t s = 0;
             const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), s);
             if (v.empty() || ec != std::errc() || end != v.data() + v.size())
                 throw UsageError(n + ": '" + v + "' is not a whole number 0..2^64-1");
             o.seed = s;
         }},
        {"--dead", [&](const std::string& n, const std::string& v) { o.dead = parse_trace_list(n, v); }},
        {"--reverse",
         [&](const std::string& n, const std::string& v) { o.reversed = parse_trace_list(n, v); }},
        {"--year", integer(o.year, -32768, 32767)},
        {"--day", integer(o.day_of_year, -32768, 32767)},
        {"--label", [&](const std::string&, const std::string& v) { o.label = v; }},
        {"--layers", earth([&](const std::string& n, const std::string& v) {
             // Clearing first makes the list given here replace the layers already held, rather
             // than add to them.
             o.layers.clear();
             for (const std::string& item : split_list(v)) {
                 // "0:2000:30,500:2500:inf" gives two layers of three fields each. An empty item,
                 // as left by a trailing comma, splits into one empty field and is refused by the
                 // size test.
                 const std::vector<std::string> f = split_on(item, ':');
                 if (f.size() != 3) throw UsageError(n + ": '" + item + "' must be TOP:C0:Q");
                 o.layers.push_back({parse_real(n, f[0]), parse_real(n, f[1]), parse_real(n, f[2], true)});
             }
             // Reached with no layers when the value is empty, since the loop then has nothing to
             // go through.
             if (o.layers.empty()) throw UsageError(n + ": no layer given");
         })},
        {"--sls", earth([&](const std::string& n, const std::string& v) {
             const std::vector<std::string> items = split_list(v);
             if (items.size() != 3) throw UsageError(n + ": '" + v + "' must be FLO,FHI,N");
             o.sls_low = parse_real(n, items[0]);
             o.sls_high = parse_real(n, items[1]);
             // The whole number of mechanisms is limited to 1..100; the two frequencies before it
             // are not compared with each other here.
             o.sls_mechanisms = static_cast<int>(parse_int(n, items[2], 1, 100));
         })},
        {"--reflection", earth([&](const std::string& n, const std::string& v) {
             const auto f = parse_reals(n, v, 2);
             o.reflector_depth = f[0];
             o.reflection = f[1];
         })},
        {"--wavelet", earth([&](const std::string& n, const std::string& v) {
             // The kind and its number of fields are tested together, so "ricker" without a peak
             // and "band:5" both end in the error branch. An empty value does too, because
             // split_on still gives a first item to compare.
             const std::vector<std::string> f = split_on(v, ':');
             // Filled separately and stored only after every number has parsed. Starting from a
             // fresh Wavelet keeps settings of another kind from lingering in the result.
             Wavelet w;
             if (f[0] == "band" && f.size() == 1) {
                 w.kind = Wavelet::Kind::band;
             } else if (f[0] == "ricker" && f.size() == 2) {
                 w.kind = Wavelet::Kind::ricker;
                 w.peak = parse_real(n, f[1]);
             } else if (f[0] == "vibroseis" && f.size() == 4) {
                 w.kind = Wavelet::Kind::vibroseis;
                 w.sweep_low = parse_real(n, f[1]);
                 w.sweep_high = parse_real(n, f[2]);
                 w.sweep_length = parse_real(n, f[3]);
             } else {
                 throw UsageError(n + ": '" + v + "' must be band, ricker:FP or vibroseis:F1:F2:T");
             }
             o.wavelet = w;
         })},
        {"--noise-peak", earth(real(o.noise_peak))},
        {"--noise-band", earth([&](const std::string& n, const std::string& v) {
             const auto f = parse_reals(n, v, 2);
             o.noise_low = f[0];
             o.noise_high = f[1];
         })},
        {"--spreading", earth([&](const std::string&, const std::string&) { o.spreading = true; })},
        {"--gains", earth(real(o.gains))},
        {"--statics", earth(real(o.statics))},
        {"--fibre", earth([&](const std::string&, const std::string&) { o.fibre = true; })},
        {"--gauge-length", earth(real(o.gauge_length))},
        {"--truth", earth([&](const std::string&, const std::string& v) { o.truth = v; })},
    };

    std::vector<common::Option> table;
    for (const auto& [name, handler] : handlers) {
        // Copies are taken because the handlers vector ends with this function while the table
        // lives on, and because C++17 does not let a lambda capture a structured binding.
        const auto h = handler;
        const std::string n = name;
        // Held as a std::string so that the comparison with FILE below compares characters, not
        // pointers.
        const std::string value = value_name(n);
        if (value.empty()) {  // a flag
            // A flag lists no value names, and its setter gets an empty text to fit the common
            // signature. The setters of --spreading and --fibre ignore both arguments.
            table.push_back({n, "", {}, help_of(n), [h, n](const std::vector<std::string>&) { h(n, ""); }});
            continue;
        }
        // Exactly one value name is declared, and the setter reads v[0] on the strength of that.
        // The option is built as a variable so that its file mark can be set before it is stored;
        // --out, --table and --truth get it.
        common::Option option{
            n, "", {value}, help_of(n), [h, n](const std::vector<std::string>& v) { h(n, v[0]); }};
        // The files: the gather, the table and the truth file.
        option.file = value == "FILE";
        table.push_back(option);
    }
    // Needs no setter, since it changes no field: the shared parser answers it itself.
    table.push_back({"--help", "-h", {}, "show this text, then stop", nullptr});
    return table;
}

}  // namespace

// The setters write into the local o while parse_or_answer runs, so o must be declared first and
// outlive the temporary table. check_options comes last because limits such as trace numbers
// within the gather depend on several options, which may arrive in any order.
std::optional<Options> parse_options(const std::vector<std::string>& args, std::ostream& out) {
    Options o;
    const auto positional = common::parse_or_answer({"synthvsp", kHead, kTail}, option_table(o), args, out);
    // Help or version has been answered, so the values set so far are dropped without being
    // checked.
    if (!positional) return std::nullopt;
    // A stray word would otherwise go unnoticed, for example a file name typed without --out. The
    // first one is named in the message.
    if (!positional->empty())
        throw UsageError("'" + positional->front() +
                         "': unexpected argument (every value follows its option)");
    check_options(o);
    return o;
}

// The summary comes after generate, so a run that throws prints no claim of files written; the
// exception passes through to run_main, which sets the exit status.
int run(const std::vector<std::string>& args, std::ostream& out) {
    const std::optional<Options> opt = parse_options(args, out);
    if (!opt) return 0;
    generate(*opt);
    // The summary shows the interval as the header holds it, which may differ from the one asked
    // for through rounding.
    const Interval iv = encode_interval(opt->dt);
    // The number of traces is for the whole file: 48 receivers and 3 shots make 144.
    out << "synthvsp: wrote " << opt->count * opt->shots << " traces of " << opt->ns << " samples (dt "
        << fmt_g(iv.dt) << " s) to " << opt->out;
    // Shots are counted from 0 in shot_offset but from 1 in the help. With --first-ffid 101,
    // --shots 3, --offset 30 and --shot-spacing 50 the line reads FFID 101 to 103 and source x 30
    // to 130 m.
    if (opt->survey)
        out << " in " << opt->shots << (opt->shots == 1 ? " shot" : " shots") << " of " << opt->count
            << " traces, FFID " << opt->first_ffid << " to " << opt->first_ffid + opt->shots - 1
            << ", source x " << fmt_g(shot_offset(*opt, 0)) << " to "
            << fmt_g(shot_offset(*opt, opt->shots - 1)) << " m";
    // Asks table_path instead of printing the --table value, which need not have been given; the
    // name is then derived from --out.
    out << "; true phase velocities in " << table_path(*opt).string() << "\n";
    return 0;
}

}  // namespace synthvsp
