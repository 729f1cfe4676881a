#include "vspsurvey/gather_run.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cmath>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

#include "common/atomic_file.h"
#include "common/process.h"
#include "fields/errors.h"
#include "fields/fields.h"

namespace vspsurvey {
namespace {

// The file `name` in the directory `dir`.
std::string in_dir(const std::string& dir, const char* name) { return dir + "/" + name; }

// The settings a completed gather was processed with, as the marker keeps
// them: one line per parameter, then whether vspq ran.
std::string settings_text(const Analysis& a) {
    std::string text;
    for (const std::string& p : a.params) text += "param " + p + "\n";
    text += a.vspq.empty() ? "vspq no\n" : "vspq yes\n";
    return text;
}

// The size of the file `path` in bytes, 0 when there is none.
long long file_size(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : 0;
}

// How one program of a gather's run ended.
struct Step {
    std::string reason;    // empty when it ended with status 0, else why not
    bool stopped = false;  // ended by SIGINT, SIGTERM or SIGHUP: stopped, not failed
};

// Runs `program` on the gather in `dir` with its console output and error
// in PREFIX.out and PREFIX.err there. Output: how it ended, the reason such
// as "dvel exit status 1: <its last message>".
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
    std::string said = last_line_of_file(l.err);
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

std::vector<std::string> gather_command(const std::string& self, const std::string& dir, const Analysis& a) {
    std::vector<std::string> words{self, "--run-gather", dir, "--dvel", a.dvel};
    if (!a.vspq.empty()) {
        words.push_back("--vspq");
        words.push_back(a.vspq);
    }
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
        if (i + 1 >= words.size()) throw bad();
        if (words[i] == "--dvel")
            a.dvel = words[i + 1];
        else if (words[i] == "--vspq")
            a.vspq = words[i + 1];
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
}

int run_gather(const std::string& dir, const Analysis& a) {
    const std::string marker = in_dir(dir, names::complete);
    const std::string failed = in_dir(dir, names::failed);
    forget_state(dir);
    const long long offset = file_size(in_dir(dir, names::history));

    std::vector<std::string> dvel_args{names::gather};
    dvel_args.insert(dvel_args.end(), a.params.begin(), a.params.end());
    dvel_args.push_back("-1");  // filtered files deleted once used
    dvel_args.push_back("0");   // no velocity-scan files
    Step step;
    try {
        step = run_step(dir, "dvel", a.dvel, dvel_args);
        if (step.reason.empty() && !a.vspq.empty())
            step = run_step(dir, "vspq", a.vspq, {"--no-plot", names::gather, a.params[0], a.params[1]});
    } catch (const fields::Error& e) {
        step.reason = e.what();
    }
    if (step.stopped) {
        // Stopped with the run (Ctrl-C, scancel, a Slurm time limit): no
        // fault of the gather, which the next run takes up again.
        std::cerr << "vspsurvey: " << step.reason << ": gather left for the next run\n";
        return 1;
    }
    if (!step.reason.empty()) {
        common::write_file(failed, step.reason + "\n");
        return 1;
    }
    common::write_file(marker, "history_offset " + std::to_string(offset) + "\n" + settings_text(a));
    return 0;
}

GatherState read_state(const std::string& dir, const Analysis& a) {
    GatherState s;
    std::ifstream marker(in_dir(dir, names::complete));
    if (marker) {
        std::string word;
        long long offset = -1;
        marker >> word >> offset;
        std::ostringstream rest;
        rest << marker.rdbuf();
        if (word == "history_offset" && offset >= 0 && rest.str() == "\n" + settings_text(a)) {
            s.kind = GatherState::complete;
            s.history_offset = offset;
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

std::string last_line_of_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    const std::streamoff from = size > 4096 ? size - 4096 : 0;
    in.seekg(from);
    std::string text(static_cast<std::size_t>(size - from), '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    std::size_t end = text.find_last_not_of(" \t\r\n");
    if (end == std::string::npos) return {};
    const std::size_t begin = text.rfind('\n', end);
    std::string line = text.substr(begin == std::string::npos ? 0 : begin + 1,
                                   end + 1 - (begin == std::string::npos ? 0 : begin + 1));
    const std::size_t first = line.find_first_not_of(" \t");
    return first == std::string::npos ? std::string() : line.substr(first);
}

}  // namespace vspsurvey
