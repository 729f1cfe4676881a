#include "vspsurvey/gather_run.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>

#include "common/atomic_file.h"
#include "common/process.h"
#include "fields/errors.h"
#include "fields/fields.h"
#include "vspsurvey/counted.h"
#include "vspsurvey/results.h"

namespace vspsurvey {
namespace {

// The file `name` in the directory `dir`.
std::string in_dir(const std::string& dir, const char* name) { return dir + "/" + name; }

// The size of the file `path` in bytes, 0 when there is none.
long long file_size(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : 0;
}

// The settings a completed gather was processed with, as the marker keeps
// them: one line per parameter, then whether vspq ran.
std::string settings_text(const Analysis& a) {
    std::string text;
    for (const std::string& p : a.params) text += "param " + p + "\n";
    text += a.vspq.empty() ? "vspq no\n" : "vspq yes\n";
    return text;
}

// Input:  v a checksum. Output: its 16 hexadecimal digits.
std::string hex_text(std::uint64_t v) {
    char buf[17];
    for (int i = 15; i >= 0; --i, v >>= 4) buf[i] = "0123456789abcdef"[v & 0xf];
    return std::string(buf, 16);
}

// The lines of a marker: each `name value` by name (the last of a name),
// the param lines in order.
struct Marker {
    std::map<std::string, std::string> values;
    std::vector<std::string> params;

    // Input:  name a field. Output: its value as a whole number of at
    //         least 0, nullopt when missing or not one.
    std::optional<long long> count(const char* name) const {
        const auto it = values.find(name);
        long long v = -1;
        if (it == values.end()) return std::nullopt;
        const std::string& t = it->second;
        const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
        if (ec != std::errc() || end != t.data() + t.size() || v < 0) return std::nullopt;
        return v;
    }
    // Input:  name a field. Output: its value as 16 hexadecimal digits,
    //         nullopt when missing or not that.
    std::optional<std::uint64_t> checksum(const char* name) const {
        const auto it = values.find(name);
        std::uint64_t v = 0;
        if (it == values.end() || it->second.size() != 16) return std::nullopt;
        const std::string& t = it->second;
        const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v, 16);
        if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
        return v;
    }
    // Input:  name a field. Output: its value, empty when missing.
    std::string text(const char* name) const {
        const auto it = values.find(name);
        return it == values.end() ? std::string() : it->second;
    }
};

// Input:  path a marker file. Output: its lines; nullopt when there is none.
std::optional<Marker> read_marker(const std::string& path) {
    std::ifstream in(path);
    if (!in) return std::nullopt;
    Marker m;
    for (std::string line; std::getline(in, line);) {
        const std::size_t space = line.find(' ');
        const std::string name = line.substr(0, space);
        const std::string value = space == std::string::npos ? std::string() : line.substr(space + 1);
        if (name == "param")
            m.params.push_back(value);
        else
            m.values[name] = value;
    }
    return m;
}

// What a gather's run left, as its marker records it.
struct RunRecord {
    std::uint64_t traces = 0;  // checksum of gather.seg
    long long history_offset = 0;
    long long rows = 0;
    FileDigest history;                // of its rows: dvel.his from history_offset on
    std::optional<FileDigest> q_json;  // of vspq.json, when vspq ran
    std::string plots_missing;         // the programs whose plots were not drawn ("dvel", "dvel vspq")
};

// The marker of a run `r` of analysis `a`.
std::string marker_text(const Analysis& a, const RunRecord& r) {
    std::string text = "history_offset " + std::to_string(r.history_offset) + "\n";
    text += "history_rows " + std::to_string(r.rows) + "\n";
    text += "history_bytes " + std::to_string(r.history.bytes) + "\n";
    text += "history_fnv1a64 " + hex_text(r.history.fnv1a64) + "\n";
    if (r.q_json) {
        text += "vspq_json_bytes " + std::to_string(r.q_json->bytes) + "\n";
        text += "vspq_json_fnv1a64 " + hex_text(r.q_json->fnv1a64) + "\n";
    }
    text += "traces_fnv1a64 " + hex_text(r.traces) + "\n";
    text += "key " + a.key + "\n";
    text += std::string("zero_scalars_as_one ") + (a.zero_scalars_as_one ? "yes" : "no") + "\n";
    if (!r.plots_missing.empty()) text += "plots_missing " + r.plots_missing + "\n";
    return text + settings_text(a);
}

// Input:  d the digest of a file a marker names. Output: why it cannot be
//         read ("is missing", "cannot be read: ..."), empty when it could.
std::string unread(const FileDigest& d) {
    if (d.error == 0) return {};
    if (d.error == ENOENT) return "is missing";
    return std::string("cannot be read: ") + std::strerror(d.error);
}

// why_not_complete: why the marker `m`, of the analysis of `a`, does not
// make the gather in `dir` complete; empty when it does. `traces`: the
// checksum the gather's traces must have, when known.
std::string why_not_complete(const std::string& dir, const Analysis& a, const Marker& m,
                             std::optional<std::uint64_t> traces) {
    // vspq's results are checked when this run asks for them; a run that
    // does not takes a gather completed with them as complete.
    const bool with_q = !a.vspq.empty();
    const auto offset = m.count("history_offset");
    const auto rows = m.count("history_rows");
    const auto bytes = m.count("history_bytes");
    const auto history = m.checksum("history_fnv1a64");
    const auto q_bytes = m.count("vspq_json_bytes");
    const auto q_json = m.checksum("vspq_json_fnv1a64");
    const auto made_of = m.checksum("traces_fnv1a64");
    const std::string key = m.text("key"), scalars = m.text("zero_scalars_as_one");
    if (!offset || !rows || !bytes || !history || !made_of || key.empty() ||
        (scalars != "yes" && scalars != "no") || (with_q && (!q_bytes || !q_json)))
        return "its marker is from an older vspsurvey, which did not record the traces and rows it stands "
               "for";
    if (key != a.key) return "split by --key " + a.key + " now, by " + key + " in the earlier run";
    if ((scalars == "yes") != a.zero_scalars_as_one)
        return std::string("split ") + (a.zero_scalars_as_one ? "with" : "without") +
               " --zero-scalars-as-one now, " + (a.zero_scalars_as_one ? "without" : "with") +
               " it in the earlier run";
    if (traces && *traces != *made_of) return "its traces changed since the earlier run";
    const FileDigest h = digest_file(in_dir(dir, names::history), *offset, *bytes);
    if (const std::string why = unread(h); !why.empty())
        return std::string(names::history) + " of the earlier run " + why;
    if (h.bytes != *bytes || h.fnv1a64 != *history || h.lines != *rows)
        return std::string(names::history) + " no longer holds the rows of the earlier run";
    if (h.more) return std::string(names::history) + " holds rows added after the earlier run";
    if (with_q) {
        const FileDigest q = digest_file(in_dir(dir, names::vspq_json), 0, *q_bytes);
        if (const std::string why = unread(q); !why.empty())
            return std::string(names::vspq_json) + " of the earlier run " + why;
        if (q.bytes != *q_bytes || q.fnv1a64 != *q_json || q.more)
            return std::string(names::vspq_json) + " changed since the earlier run";
    }
    return {};
}

// Input:  message a project error's message. Output: without the leading
//         "vspsurvey: ", as a gather's reason (the summary names the program).
std::string as_reason(const std::string& message) {
    const std::string lead = "vspsurvey: ";
    return message.rfind(lead, 0) == 0 ? message.substr(lead.size()) : message;
}

// dvel_rows: the rows dvel wrote to dvel.his in `dir` from byte `offset`
// on, counted into `rows`; status: how dvel ended (0 or 3), for the reason.
// Output: empty when there is at least one and each holds dvel's six
//         values, else why the gather failed.
std::string dvel_rows(const std::string& dir, long long offset, long long& rows, int status) {
    const std::string path = in_dir(dir, names::history);
    const std::string none =
        "dvel ended with status " + std::to_string(status) + " without writing a row to " + names::history;
    if (file_size(path) <= offset) return none;
    try {
        rows = static_cast<long long>(history_rows(path, offset).size());
    } catch (const fields::InputError& e) {
        return as_reason(e.what());
    }
    return rows > 0 ? std::string() : none;
}

// vspq_results: whether vspq left a vspq.json in `dir` that reads; status:
// how vspq ended (0 or 3), for the reason.
// Output: empty when it did, else why the gather failed.
std::string vspq_results(const std::string& dir, int status) {
    const std::string path = in_dir(dir, names::vspq_json);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return "vspq ended with status " + std::to_string(status) + " without writing " + names::vspq_json;
    try {
        std::string spectral_ratio, dispersion;
        q_values(path, spectral_ratio, dispersion);
    } catch (const fields::InputError& e) {
        return as_reason(e.what());
    }
    return {};
}

// How one program of a gather's run ended.
struct Step {
    std::string reason;     // empty when it ended with status 0 or 3, else why not
    bool stopped = false;   // ended by SIGINT, SIGTERM or SIGHUP: stopped, not failed
    bool no_plots = false;  // ended with status 3: its results written, its plots not drawn
};

// The status dvel and vspq end with when their results are written but
// their plots are not (no gnuplot on a compute node): the analysis stands.
constexpr int kStatusNoPlots = 3;

// Runs `program` on the gather in `dir` with its console output and error
// in PREFIX.out and PREFIX.err there. Output: how it ended, the reason such
// as "dvel exit status 1: <its last message>"; status 3 (plots not drawn)
// is no failure.
// Notes:  The program stays in this process's group: the engines stop a
//         gather by signalling its group, and that must reach dvel too.
Step run_step(const std::string& dir, const std::string& prefix, const std::string& program,
              const std::vector<std::string>& args) {
    common::Launch l;
    l.program = program;
    l.args = args;
    l.cwd = dir;
    l.out = dir + "/" + prefix + ".out";
    l.err = dir + "/" + prefix + ".err";
    l.own_group = false;
    const common::Ending e = common::run(l);
    if (e.status == 0) return {};
    if (e.status == kStatusNoPlots) {
        Step s;
        s.no_plots = true;
        return s;
    }
    // The program's own last message ("dvel: ..."), before whatever it ran
    // said last (gnuplot's "No output will be generated" tells nothing).
    std::string said = last_line_of_file(l.err, prefix + ":");
    if (said.empty()) said = last_line_of_file(l.out, prefix + ":");
    if (said.empty()) said = last_line_of_file(l.err);
    if (said.empty()) said = last_line_of_file(l.out);
    return {prefix + " " + common::describe(e) + (said.empty() ? "" : ": " + said),
            e.signal == SIGINT || e.signal == SIGTERM || e.signal == SIGHUP};
}

// One analysis argument as dvel reads it from its command line.
struct ParamField {
    const char* name;
    int width;     // characters read
    bool integer;  // else a real number
};
constexpr ParamField kParamFields[] = {{"EMIN", 7, false}, {"EMAX", 7, false}, {"VMIN", 8, false},
                                       {"VMAX", 8, false}, {"NVEL", 5, true},  {"FMIN", 7, false},
                                       {"FMAX", 7, false}, {"DELF", 7, false}, {"BWD", 6, false}};
constexpr std::size_t kFmin = 5, kFmax = 6, kDelf = 7, kBwd = 8;

// Input:  v a value. Output: its shortest decimal form without an exponent.
std::string value_text(float v) {
    char buf[64];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    return ec == std::errc() ? std::string(buf, end) : std::string("?");
}

}  // namespace

int frequency_count(const std::vector<std::string>& params) {
    if (params.size() != std::size(kParamFields)) return 0;
    const auto fmin = fields::read_real_field(params[kFmin], kParamFields[kFmin].width);
    const auto fmax = fields::read_real_field(params[kFmax], kParamFields[kFmax].width);
    const auto delf = fields::read_real_field(params[kDelf], kParamFields[kDelf].width);
    if (!fmin || !fmax || !delf) return 0;
    const float q = (*fmax - *fmin) / *delf + 1.0f;
    if (std::isnan(q) || q >= 2147483520.0f || q < 1.0f) return 0;
    return static_cast<int>(q);
}

void check_params(const std::vector<std::string>& params) {
    if (params.size() != std::size(kParamFields))
        throw fields::UsageError(
            "expected the 9 analysis arguments EMIN EMAX VMIN VMAX NVEL FMIN FMAX DELF BWD");
    float v[std::size(kParamFields)] = {};
    for (std::size_t i = 0; i < params.size(); ++i) {
        const ParamField& f = kParamFields[i];
        const std::string& p = params[i];
        const std::string kind = f.integer ? "an integer" : "a real number";
        bool read = false;
        if (f.integer) {
            const auto n = fields::read_int_field(p, f.width);
            read = n.has_value();
        } else {
            const auto x = fields::read_real_field(p, f.width);
            read = x.has_value();
            if (read) v[i] = *x;
        }
        if (!read)
            throw fields::UsageError(std::string(f.name) + " '" + p + "': dvel cannot read it as " + kind +
                                     " (it reads the first " + std::to_string(f.width) + " characters)");
    }
    const auto series = [&] {
        return "FMIN '" + params[kFmin] + "', FMAX '" + params[kFmax] + "', DELF '" + params[kDelf] + "'";
    };
    // As dvel counts the frequencies and forms each: in single precision.
    const float q = (v[kFmax] - v[kFmin]) / v[kDelf] + 1.0f;
    if (std::isnan(q) || q >= 2147483520.0f)
        throw fields::UsageError(series() + ": dvel finds no finite number of frequencies in this series");
    const int nfreq = q < 1.0f ? 0 : static_cast<int>(q);
    if (nfreq < 1) return;
    if (!(v[kBwd] > 0.0f))
        throw fields::UsageError("BWD '" + params[kBwd] + "': dvel needs a positive bandwidth");
    // The frequencies change in one direction along the series: its ends
    // are its lowest and highest.
    for (const int k : {1, nfreq}) {
        const float freq = static_cast<float>(k - 1) * v[kDelf] + v[kFmin];
        if (!(freq > 0.0f))
            throw fields::UsageError(series() + ": frequency " + value_text(freq) +
                                     " Hz of the series is not positive");
        if (!(freq < 10000.0f))
            throw fields::UsageError(series() + ": frequency " + value_text(freq) +
                                     " Hz of the series is 10000 Hz or more, more than dvel takes");
    }
}

std::vector<std::string> parameter_notices(const std::vector<std::string>& params) {
    std::vector<std::string> notices;
    if (params.size() != std::size(kParamFields)) return notices;
    constexpr std::size_t kVmin = 2, kVmax = 3, kNvel = 4;
    // dvel scans at least this many trial velocities: it raises a smaller NVEL.
    constexpr int kFewestVelocities = 3;
    if (const auto n = fields::read_int_field(params[kNvel], kParamFields[kNvel].width);
        n && *n < kFewestVelocities)
        notices.push_back("NVEL " + params[kNvel] + " raised to " + std::to_string(kFewestVelocities));
    const auto vmin = fields::read_real_field(params[kVmin], kParamFields[kVmin].width);
    const auto vmax = fields::read_real_field(params[kVmax], kParamFields[kVmax].width);
    if (vmin && vmax && *vmin > *vmax)
        notices.push_back("VMIN " + params[kVmin] + " is above VMAX " + params[kVmax] +
                          ": the scan runs downward");
    return notices;
}

std::string history_unfit(const std::string& path, long long offset) {
    // Every row of the file: this run's are the last `run` of them.
    const std::vector<std::vector<std::string>> rows = history_rows(path, 0);
    const std::size_t run = history_rows(path, offset).size();
    if (run == 0 || run > rows.size()) return "dvel wrote no row";
    const std::size_t first = rows.size() - run;
    const auto number = [&rows](std::size_t row, std::size_t column) {
        return std::strtod(rows[row][column].c_str(), nullptr);
    };
    // As vspq reads them: a row's frequency not above the one before starts
    // a later run, and the fit takes the velocities above 0 with an error
    // above 0 (any error, when no row has one).
    for (std::size_t k = first + 1; k < rows.size(); ++k)
        if (!(number(k, 0) > number(k - 1, 0)))
            return "the frequencies of dvel's rows do not increase (vspq would take only the last of them)";
    if (first > 0 && number(first - 1, 0) < number(first, 0))
        return "vspq would take rows of an earlier run in dvel.his for this run's";
    bool errors = false;
    for (std::size_t k = first; k < rows.size(); ++k) errors = errors || number(k, 2) > 0.0;
    long long usable = 0;
    for (std::size_t k = first; k < rows.size(); ++k)
        if (number(k, 1) > 0.0 && (!errors || number(k, 2) > 0.0)) ++usable;
    if (usable < kFewestFitted)
        return "dvel measured " + counted(usable, "velocity", "velocities") + " (a fit needs " +
               std::to_string(kFewestFitted) + ")";
    return {};
}

std::vector<std::string> gather_command(const std::string& self, const std::string& dir, const Analysis& a) {
    std::vector<std::string> words{self, "--run-gather", dir, "--dvel", a.dvel};
    if (!a.vspq.empty()) {
        words.push_back("--vspq");
        words.push_back(a.vspq);
    }
    words.push_back("--key");
    words.push_back(a.key);
    if (a.zero_scalars_as_one) words.push_back("--zero-scalars-as-one");
    words.push_back("--");
    words.insert(words.end(), a.params.begin(), a.params.end());
    return words;
}

void parse_gather_command(const std::vector<std::string>& words, std::string& dir, Analysis& a) {
    const auto bad = [] { return fields::UsageError("vspsurvey: --run-gather: unusable command line"); };
    std::size_t i = 0;
    if (words.empty()) throw bad();
    dir = words[i++];
    a = Analysis{};
    for (; i < words.size() && words[i] != "--"; i += 2) {
        if (words[i] == "--zero-scalars-as-one") {
            a.zero_scalars_as_one = true;
            --i;  // a flag: no value
            continue;
        }
        if (i + 1 >= words.size()) throw bad();
        if (words[i] == "--dvel")
            a.dvel = words[i + 1];
        else if (words[i] == "--vspq")
            a.vspq = words[i + 1];
        else if (words[i] == "--key")
            a.key = words[i + 1];
        else
            throw bad();
    }
    if (i >= words.size() || a.dvel.empty()) throw bad();
    a.params.assign(words.begin() + static_cast<long>(i) + 1, words.end());
    if (a.params.size() != 9) throw bad();
}

void forget_state(const std::string& dir) {
    ::unlink(in_dir(dir, names::complete).c_str());
    ::unlink(in_dir(dir, names::failed).c_str());
    ::unlink(in_dir(dir, names::dvel_out).c_str());
}

FileDigest digest_file(const std::string& path, long long offset, long long length) {
    FileDigest d;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        d.error = errno;
        return d;
    }
    std::vector<unsigned char> block(65536);
    bool blank = true;  // the line so far holds only white space
    long long at = offset;
    while (true) {
        const long long want =
            length < 0 ? static_cast<long long>(block.size())
                       : std::min<long long>(static_cast<long long>(block.size()), length - d.bytes);
        // One byte past `length` tells whether the file goes on.
        const ssize_t n = ::pread(fd, block.data(), static_cast<std::size_t>(want > 0 ? want : 1), at);
        if (n < 0) {
            if (errno == EINTR) continue;
            d.error = errno;
            break;
        }
        if (n == 0) break;
        if (want <= 0) {
            d.more = true;
            break;
        }
        for (ssize_t i = 0; i < n; ++i) {
            const unsigned char c = block[static_cast<std::size_t>(i)];
            d.fnv1a64 = (d.fnv1a64 ^ c) * FileDigest::kPrime;
            if (c == '\n') {
                if (!blank) ++d.lines;
                blank = true;
            } else if (!std::isspace(c)) {
                blank = false;
            }
        }
        d.bytes += n;
        at += n;
    }
    if (!blank) ++d.lines;
    ::close(fd);
    return d;
}

// Input:  m a marker, a this run's analysis.
// Output: what of the analysis differs from the marker's, each argument
//         named with both values ("NVEL 30 now, 20 in the earlier run"),
//         joined by "; "; empty when the marker serves this run (a marker
//         made with vspq serves a run without it).
std::string settings_changed(const Marker& m, const Analysis& a) {
    std::string why;
    const auto add = [&why](const std::string& part) { why += (why.empty() ? "" : "; ") + part; };
    if (m.params.size() != a.params.size()) {
        add("analysis arguments of another form in the earlier run");
    } else {
        for (std::size_t i = 0; i < a.params.size(); ++i)
            if (m.params[i] != a.params[i])
                add(std::string(i < std::size(kParamFields) ? kParamFields[i].name : "argument") + " " +
                    a.params[i] + " now, " + m.params[i] + " in the earlier run");
    }
    if (!a.vspq.empty() && m.text("vspq") != "yes") add("--vspq asked for now, not in the earlier run");
    return why;
}

int run_gather(const std::string& dir, const Analysis& a) {
    const std::string marker = in_dir(dir, names::complete);
    const std::string failed = in_dir(dir, names::failed);
    forget_state(dir);
    RunRecord record;
    record.history_offset = file_size(in_dir(dir, names::history));

    std::vector<std::string> dvel_args{names::gather};
    dvel_args.insert(dvel_args.end(), a.params.begin(), a.params.end());
    dvel_args.push_back("-1");  // filtered files deleted once used
    dvel_args.push_back("0");   // no velocity-scan files
    Step step;
    // The traces as dvel is about to read them: what the marker says made
    // the gather.
    const FileDigest traces = digest_file(in_dir(dir, names::gather));
    record.traces = traces.fnv1a64;
    if (const std::string why = unread(traces); !why.empty())
        step.reason = std::string(names::gather) + " " + why;
    try {
        if (step.reason.empty()) {
            step = run_step(dir, "dvel", a.dvel, dvel_args);
            if (step.no_plots) record.plots_missing = "dvel";
        }
        if (step.reason.empty())
            step.reason =
                dvel_rows(dir, record.history_offset, record.rows, step.no_plots ? kStatusNoPlots : 0);
        if (step.reason.empty() && !a.vspq.empty()) {
            // vspq also fits Q to the velocities dvel has just measured here,
            // when it can read them as this run's.
            std::vector<std::string> vspq_args{"--no-plot"};
            if (history_unfit(in_dir(dir, names::history), record.history_offset).empty())
                vspq_args.insert(vspq_args.end(), {"--history", names::history});
            vspq_args.insert(vspq_args.end(), {names::gather, a.params[0], a.params[1]});
            step = run_step(dir, "vspq", a.vspq, vspq_args);
            if (step.no_plots) record.plots_missing += record.plots_missing.empty() ? "vspq" : " vspq";
            if (step.reason.empty()) step.reason = vspq_results(dir, step.no_plots ? kStatusNoPlots : 0);
        }
    } catch (const fields::Error& e) {
        step.reason = e.what();
    }
    if (step.stopped) {
        // Stopped with the run (Ctrl-C, scancel, a Slurm time limit): no
        // fault of the gather, which the next run takes up again.
        std::cerr << "vspsurvey: " << step.reason << ": gather left for the next run\n";
        return 1;
    }
    if (step.reason.empty()) {
        record.history = digest_file(in_dir(dir, names::history), record.history_offset);
        if (!a.vspq.empty()) record.q_json = digest_file(in_dir(dir, names::vspq_json));
        if (const std::string why = unread(record.history); !why.empty())
            step.reason = std::string(names::history) + " " + why;
        else if (record.q_json && !unread(*record.q_json).empty())
            step.reason = std::string(names::vspq_json) + " " + unread(*record.q_json);
    }
    if (!step.reason.empty()) {
        common::write_file(failed, step.reason + "\n");
        return 1;
    }
    common::write_file(marker, marker_text(a, record));
    return 0;
}

GatherState read_state(const std::string& dir, const Analysis& a, std::optional<std::uint64_t> traces) {
    GatherState s;
    if (const std::optional<Marker> m = read_marker(in_dir(dir, names::complete))) {
        const std::optional<long long> offset = m->count("history_offset");
        s.reason = settings_changed(*m, a);
        if (s.reason.empty()) s.reason = why_not_complete(dir, a, *m, traces);
        if (s.reason.empty() && offset) {
            s.kind = GatherState::complete;
            s.history_offset = *offset;
            s.plots_missing = m->text("plots_missing");
            return s;
        }
    }
    std::ifstream failed(in_dir(dir, names::failed));
    if (failed) {
        s.kind = GatherState::failed;
        std::getline(failed, s.reason);
    }
    return s;
}

std::string last_line_of_file(const std::string& path, const std::string& prefix) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    const std::streamoff from = size > 4096 ? size - 4096 : 0;
    in.seekg(from);
    std::string text(static_cast<std::size_t>(size - from), '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // From the end, the first non-blank line (starting with `prefix`).
    std::size_t end = text.size();
    while (end > 0) {
        const std::size_t last = text.find_last_not_of(" \t\r\n", end - 1);
        if (last == std::string::npos) return {};
        const std::size_t begin = text.rfind('\n', last);
        const std::size_t start = begin == std::string::npos ? 0 : begin + 1;
        std::string line = text.substr(start, last + 1 - start);
        line.erase(0, std::min(line.find_first_not_of(" \t"), line.size()));
        if (line.compare(0, prefix.size(), prefix) == 0) return line;
        if (start == 0) return {};
        end = start - 1;
    }
    return {};
}

}  // namespace vspsurvey
