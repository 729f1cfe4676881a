#include <signal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ostream>

#include "vspsurvey/engines.h"

namespace vspsurvey {
namespace {

volatile sig_atomic_t g_stop = 0;

// The stop handler: only notes the request (async-signal-safe).
extern "C" void note_stop(int) { g_stop = 1; }

}  // namespace

void install_stop_handlers() {
    struct sigaction sa {};
    sa.sa_handler = note_stop;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
}

bool stop_requested() { return g_stop != 0; }

std::string duration_text(double seconds) {
    const long s = std::lround(seconds);
    char buf[32];
    if (s >= 3600)
        std::snprintf(buf, sizeof buf, "%ldh%02ldm", s / 3600, (s / 60) % 60);
    else if (s >= 60)
        std::snprintf(buf, sizeof buf, "%ldm%02lds", s / 60, s % 60);
    else
        std::snprintf(buf, sizeof buf, "%lds", s);
    return buf;
}

std::optional<double> seconds_left(const Pace& p) {
    if (!(p.cpu_seconds > 0.0) || !(p.work_done > 0.0)) return std::nullopt;
    const double rate = p.cpu_seconds / p.work_done;
    const double cpu_left = rate * std::max(0.0, p.work_total - p.work_done);
    const int slots = std::max(1, p.slots);
    const int busy = std::max(1, std::min(p.processors, slots));
    const double by_processors = cpu_left / busy;
    const double by_slots = (cpu_left + static_cast<double>(p.gathers_left) * p.pause_seconds) / slots;
    return std::max(by_processors, by_slots);
}

int frequencies_done(const std::string& dvel_out) {
    int n = 0;
    for (std::size_t at = 0; (at = dvel_out.find("Freq=", at)) != std::string::npos; at += 5) {
        // Only at the start of a line, after its blanks.
        std::size_t b = at;
        while (b > 0 && dvel_out[b - 1] == ' ') --b;
        if (b == 0 || dvel_out[b - 1] == '\n') ++n;
    }
    return n;
}

Progress::Progress(std::ostream& out, bool terminal, std::size_t total, int frequencies)
    : out_(out), terminal_(terminal), total_(total), frequencies_(frequencies) {}

void Progress::set_capacity(int processors, int slots, double pause_seconds) {
    processors_ = processors;
    slots_ = slots;
    pause_ = pause_seconds;
}

void Progress::update(std::size_t done, std::size_t failed, double finished_cpu,
                      const std::vector<Running>& running, bool wall_clock) {
    const auto now = std::chrono::steady_clock::now();
    const std::size_t finished = done + failed;
    const double elapsed = std::chrono::duration<double>(now - start_).count();
    const std::size_t remaining = total_ > finished ? total_ - finished : 0;
    const double per_gather = frequencies_ + 1.0;
    Pace pace;
    pace.cpu_seconds = wall_clock ? elapsed : finished_cpu;
    pace.work_done = static_cast<double>(finished) * per_gather;
    int running_frequencies = 0;
    for (const Running& r : running) {
        if (!wall_clock) pace.cpu_seconds += r.cpu_seconds;
        running_frequencies += std::min(r.frequencies, frequencies_);
    }
    pace.work_done += running_frequencies;
    pace.work_total = static_cast<double>(total_) * per_gather;
    pace.gathers_left = remaining;
    pace.processors = wall_clock ? 1 : processors_;
    pace.slots = wall_clock ? 1 : slots_;
    pace.pause_seconds = wall_clock ? 0.0 : pause_;
    std::string left = "estimating time left";
    if (const auto s = seconds_left(pace)) left = "about " + duration_text(*s) + " left";
    if (remaining == 0) left = "took " + duration_text(elapsed);
    std::string line = "vspsurvey: " + std::to_string(done) + " done, " + std::to_string(failed) +
                       " failed, " + std::to_string(remaining) + " remaining";
    if (!running.empty() && remaining > 0 && frequencies_ > 0)
        line +=
            " (" + std::to_string(running.size()) + " running: " +
            (running.size() == 1
                 ? "frequency " + std::to_string(running_frequencies) + " of " + std::to_string(frequencies_)
                 : std::to_string(running_frequencies) + " of " +
                       std::to_string(static_cast<long long>(running.size()) * frequencies_) +
                       " frequencies") +
            ")";
    line += ", " + left;
    const bool counts_changed = finished != shown_;
    if (!counts_changed) {
        if (line == shown_text_) return;
        // Between changes of the counts: in place on a terminal, every 30 s
        // elsewhere (a log gains no line a second).
        if (!terminal_ && now - written_ < std::chrono::seconds(30)) return;
    }
    shown_ = finished;
    shown_text_ = line;
    written_ = now;
    out_ << (terminal_ ? "\r" : "") << line << (terminal_ ? "\033[K" : "\n") << std::flush;
}

void Progress::note(const std::string& line) {
    // On a terminal the progress line is cleared first, and written anew
    // below the note at the next update.
    if (terminal_ && shown_ != static_cast<std::size_t>(-1)) out_ << "\r\033[K";
    out_ << line << "\n" << std::flush;
    shown_text_.clear();
    written_ = std::chrono::steady_clock::time_point{};
}

void Progress::finish() {
    if (terminal_ && shown_ != static_cast<std::size_t>(-1)) out_ << '\n' << std::flush;
}

void count_states(const std::vector<std::string>& dirs, const Analysis& a, std::size_t& done,
                  std::size_t& failed) {
    done = failed = 0;
    for (const std::string& d : dirs) {
        const GatherState s = read_state(d, a);
        if (s.kind == GatherState::complete) ++done;
        if (s.kind == GatherState::failed) ++failed;
    }
}

}  // namespace vspsurvey
