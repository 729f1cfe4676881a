#include "vspsurvey/gather_run.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "fields/errors.h"
#include "vspsurvey/inventory.h"
#include "vspsurvey/spawn.h"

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

// Runs `program` on the gather in `dir` with its console output and error
// in PREFIX.out and PREFIX.err there. Output: empty when it ended with
// status 0, else the reason, e.g. "dvel exit status 1: <its last message>".
std::string run_step(const std::string& dir, const std::string& prefix, const std::string& program,
                     const std::vector<std::string>& args) {
    Launch l;
    l.program = program;
    l.args = args;
    l.cwd = dir;
    l.out = dir + "/" + prefix + ".out";
    l.err = dir + "/" + prefix + ".err";
    const Ending e = run(l);
    if (e.status == 0) return {};
    std::string said = last_line(l.err);
    if (said.empty()) said = last_line(l.out);
    return prefix + " " + describe(e) + (said.empty() ? "" : ": " + said);
}

}  // namespace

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
    std::string reason;
    try {
        reason = run_step(dir, "dvel", a.dvel, dvel_args);
        if (reason.empty() && !a.vspq.empty())
            reason = run_step(dir, "vspq", a.vspq, {"--no-plot", names::gather, a.params[0], a.params[1]});
    } catch (const fields::Error& e) {
        reason = e.what();
    }
    if (!reason.empty()) {
        write_text_atomically(failed, reason + "\n");
        return 1;
    }
    write_text_atomically(marker, "history_offset " + std::to_string(offset) + "\n" + settings_text(a));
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

std::string last_line(const std::string& path) {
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
