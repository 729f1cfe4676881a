#include "synthvsp/synthvsp_cli.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <functional>
#include <ostream>
#include <sstream>
#include <string_view>
#include <system_error>
#include <utility>

#include "seg/seg.h"
#include "synthvsp/synthvsp_error.h"
#include "synthvsp/synthvsp_geometry.h"

namespace synthvsp {
namespace {

// Input:  option name (for messages), text.
// Output: the number the whole text spells (optional leading '+').
// Notes:  Not-a-number and infinities are refused; so is trailing text.
double parse_real(const std::string& option, const std::string& text, bool allow_inf = false) {
    std::string_view s = text;
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    double v = 0.0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (s.empty() || ec != std::errc() || end != s.data() + s.size() || std::isnan(v) ||
        (std::isinf(v) && !allow_inf))
        throw UsageError(option + ": '" + text + "' is not a number");
    return v;
}

// Input:  option name, text, accepted range lo..hi.
// Output: the whole number the text spells, within lo..hi.
long long parse_int(const std::string& option, const std::string& text, long long lo, long long hi) {
    std::string_view s = text;
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    long long v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (s.empty() || ec == std::errc::invalid_argument || end != s.data() + s.size())
        throw UsageError(option + ": '" + text + "' is not a whole number");
    if (ec == std::errc::result_out_of_range || v < lo || v > hi)
        throw UsageError(option + ": " + text + " is outside " + std::to_string(lo) + ".." +
                         std::to_string(hi));
    return v;
}

// Input:  text of comma-separated items.
// Output: the items; an empty text gives none.
std::vector<std::string> split_list(const std::string& text) {
    std::vector<std::string> items;
    if (text.empty()) return items;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(',', start);
        items.push_back(text.substr(start, comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return items;
}

// Input:  option name, text of exactly `n` comma-separated numbers.
// Output: the numbers.
std::vector<double> parse_reals(const std::string& option, const std::string& text, std::size_t n) {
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
    std::vector<int> v;
    for (const std::string& item : split_list(text))
        v.push_back(static_cast<int>(parse_int(option, item, 1, kMaxTraces)));
    return v;
}

// Input:  out  the program's standard output; err  its standard error;
//         text what to write to `out`.
// Output: true once `text` reached `out` (flushed); false after a message on
//         `err` when it could not be written.
bool put(std::ostream& out, std::ostream& err, const std::string& text) {
    errno = 0;
    out << text;
    out.flush();
    if (out) return true;
    const int e = errno;
    err << "synthvsp: cannot write standard output: " << (e != 0 ? std::strerror(e) : "write error") << "\n";
    return false;
}

}  // namespace

std::string help_text() {
    return "synthvsp: write a synthetic VSP gather with a known dispersive direct arrival\n"
           "\n"
           "usage: synthvsp --out FILE [options]\n"
           "\n"
           "The direct P arrival follows the constant-Q model (Kjartansson 1979): phase\n"
           "velocity c(f) = c0 (f/f0)^g, g = arctan(1/Q)/pi, amplitude decay\n"
           "exp(-pi f t/Q), t = r/c(f), r the straight source-receiver distance decoded\n"
           "from the written headers. The wavelet is zero phase with a cosine-tapered\n"
           "pass band; it peaks at t0 + r/c0 when Q is infinite.\n"
           "\n"
           "options (defaults in brackets):\n"
           "  --out FILE            gather to write (trace file, .seg) [required]\n"
           "  --table FILE          true phase velocity table [FILE of --out with\n"
           "                        extension .vel]\n"
           "  --freqs FMIN,FMAX,DELF  table frequencies, Hz, as dvel steps them [20,200,10]\n"
           "  --depths FIRST,STEP,COUNT  receiver depths below the surface and number\n"
           "                        of traces [100,10,48]\n"
           "  --offset X            source x minus well x; receivers at x = 0 [30]\n"
           "  --src-depth D         source depth below the surface [0]\n"
           "  --surface E           surface elevation [0]\n"
           "  --elev-scalar S       header scalar of elevations and depths; -100 stores\n"
           "                        centimetres [-100]\n"
           "  --coord-scalar S      header scalar of coordinates [-100]\n"
           "  --ns N                samples per trace, 2..32767 [2000]\n"
           "  --dt S                sample interval, seconds [0.0005]\n"
           "  --c0 V                phase velocity at f0, m/s [2000]\n"
           "  --f0 F                reference frequency, Hz [100]\n"
           "  --q Q                 quality factor; inf or 0: no dispersion, no loss [30]\n"
           "  --band F1,F2,F3,F4    pass band, Hz: 0 below F1, cosine rise to F2, flat\n"
           "                        to F3, cosine fall to 0 at F4 [10,20,200,300]\n"
           "  --t0 S                source time added to every arrival, s [0]\n"
           "  --noise L             Gaussian noise, RMS as a fraction of each trace's\n"
           "                        RMS [0]\n"
           "  --seed N              noise seed (same seed, same noise) [1]\n"
           "  --dead LIST           trace numbers written as zeros, e.g. 3,17 [none]\n"
           "  --reverse LIST        trace numbers written with reversed polarity [none]\n"
           "  --year Y              header year [2024]\n"
           "  --day D               header day of year [1]\n"
           "  --label TEXT          header label, up to 4 characters [SYNT]\n"
           "  -h, --help            show this text\n"
           "\n"
           "Geometry is rounded to the scaled integers the headers hold, and travel\n"
           "times use the geometry those integers decode to. The sample interval is\n"
           "likewise the one the header holds (microseconds, or milliseconds from\n"
           "32.768 ms). The table has a '#' comment line, then one line per frequency:\n"
           "frequency and phase velocity (%.4f %.4f).\n"
           "Exit status 0 on success, 1 with a message on standard error otherwise.\n";
}

Options parse_options(const std::vector<std::string>& args) {
    Options o;
    using Handler = std::function<void(const std::string&, const std::string&)>;
    const auto real = [](double& dst) -> Handler {
        return [&dst](const std::string& n, const std::string& v) { dst = parse_real(n, v); };
    };
    const auto integer = [](int& dst, long long lo, long long hi) -> Handler {
        return [&dst, lo, hi](const std::string& n, const std::string& v) {
            dst = static_cast<int>(parse_int(n, v, lo, hi));
        };
    };
    const std::vector<std::pair<std::string, Handler>> handlers = {
        {"--out", [&](const std::string&, const std::string& v) { o.out = v; }},
        {"--table", [&](const std::string&, const std::string& v) { o.table = v; }},
        {"--freqs",
         [&](const std::string& n, const std::string& v) {
             const auto f = parse_reals(n, v, 3);
             o.fmin = f[0];
             o.fmax = f[1];
             o.delf = f[2];
         }},
        {"--depths",
         [&](const std::string& n, const std::string& v) {
             const std::vector<std::string> items = split_list(v);
             if (items.size() != 3) throw UsageError(n + ": '" + v + "' must be FIRST,STEP,COUNT");
             o.first_depth = parse_real(n, items[0]);
             o.depth_step = parse_real(n, items[1]);
             o.count = static_cast<int>(parse_int(n, items[2], 1, kMaxTraces));
         }},
        {"--offset", real(o.offset)},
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
             o.q = parse_real(n, v, true);
             if (o.q < 0.0) throw UsageError(n + ": Q must be positive, or 0 or inf for none");
         }},
        {"--band",
         [&](const std::string& n, const std::string& v) {
             const auto f = parse_reals(n, v, 4);
             o.band = Band{f[0], f[1], f[2], f[3]};
         }},
        {"--t0", real(o.t0)},
        {"--noise", real(o.noise)},
        {"--seed",
         [&](const std::string& n, const std::string& v) {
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
    };

    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "-h" || arg == "--help") {
            o.help = true;
            return o;
        }
        std::string name = arg;
        std::string value;
        bool has_value = false;
        if (const std::size_t eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
            has_value = true;
        }
        const auto h =
            std::find_if(handlers.begin(), handlers.end(), [&](const auto& p) { return p.first == name; });
        if (h == handlers.end()) throw UsageError(arg + ": unknown option");
        if (!has_value) {
            if (i + 1 >= args.size()) throw UsageError(name + ": a value is required");
            value = args[++i];
        }
        h->second(name, value);
    }
    check_options(o);
    return o;
}

int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    try {
        const Options opt = parse_options(args);
        if (opt.help) return put(out, err, help_text()) ? 0 : 1;
        generate(opt);
        const Interval iv = encode_interval(opt.dt);
        std::ostringstream summary;
        summary << "synthvsp: wrote " << opt.count << " traces of " << opt.ns << " samples (dt "
                << fmt_g(iv.dt) << " s) to " << opt.out << "; true phase velocities in "
                << table_path(opt).string() << "\n";
        return put(out, err, summary.str()) ? 0 : 1;
    } catch (const UsageError& e) {
        err << "synthvsp: " << e.what() << "\n"
            << "Try 'synthvsp --help'.\n";
    } catch (const std::exception& e) {
        err << "synthvsp: " << e.what() << "\n";
    }
    return 1;
}

}  // namespace synthvsp
