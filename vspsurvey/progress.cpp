/*
 * Estimates how long a run has left and reports its progress on a single line. Progress::took
 * collects the durations of ended gathers; update hands them, with the running and waiting
 * gathers, to seconds_left and then decides whether the new line is worth writing. The text and
 * time of the last line are kept for that decision. Separately, signals set a flag that
 * stop_requested reads.
 */
#include <signal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ostream>

#include "vspsurvey/counted.h"
#include "vspsurvey/engines.h"

namespace vspsurvey {
namespace {

// Never cleared once set, so a stop stays requested for the rest of the process.
volatile sig_atomic_t g_stop = 0;

// The stop handler: only notes the request (async-signal-safe).
extern "C" void note_stop(int) { g_stop = 1; }

}  // namespace

void install_stop_handlers() {
    // Zeroed flags leave SA_RESTART off: a blocking read or waitpid cut short by one of these
    // signals fails with EINTR instead of resuming.
    struct sigaction sa {};
    sa.sa_handler = note_stop;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
}

bool stop_requested() { return g_stop != 0; }

std::string duration_text(double seconds) {
    // Rounded once, before the split into units, so 59.6 gives "1m00s" and not "60s".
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
    if (p.finished.empty()) {
        if (p.running.empty() && p.waiting == 0) return 0.0;
        return std::nullopt;
    }
    double sum = 0.0;
    for (const double s : p.finished) sum += s;
    const double d = sum / static_cast<double>(p.finished.size());
    // At least one slot, for the divisions below, and at least one per running gather, so that
    // free[i] stays in range.
    const std::size_t slots =
        std::max({std::size_t{1}, static_cast<std::size_t>(std::max(p.slots, 1)), p.running.size()});
    // When each slot is free: its running gather's end, else now.
    std::vector<double> free(slots, 0.0);
    // A gather already running longer than the mean d counts as ending now.
    for (std::size_t i = 0; i < p.running.size(); ++i) free[i] = std::max(d - p.running[i], 0.0);
    std::sort(free.begin(), free.end());
    // Every free time is within d of now, so the waiting gathers, each d
    // long, go round the slots in the order they come free.
    const std::size_t each = p.waiting / slots, extra = p.waiting % slots;
    double left = 0.0;
    for (std::size_t i = 0; i < slots; ++i) {
        // With d = 100, two slots, gathers running for 30 and 80 s and three waiting, the slots
        // come free at 20 and 70; the first takes two more (220), the second one (170), so 220 s
        // are left.
        const std::size_t n = each + (i < extra ? 1 : 0);
        left = std::max(left, free[i] + static_cast<double>(n) * d);
    }
    return left;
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

const char* const kTimeLeftUnknown = "time left: known when the first gather ends";

Progress::Progress(std::ostream& out, bool terminal, std::size_t total, int frequencies)
    : out_(out), terminal_(terminal), total_(total), frequencies_(frequencies) {}

void Progress::set_slots(int slots) { slots_ = slots; }

void Progress::took(double seconds) { took_.push_back(seconds); }

void Progress::update(std::size_t done, std::size_t failed, const std::vector<Running>& running) {
    const auto now = std::chrono::steady_clock::now();
    const std::size_t finished = done + failed;
    const double elapsed = std::chrono::duration<double>(now - start_).count();
    // The counts are unsigned: the test keeps the difference from wrapping round.
    const std::size_t remaining = total_ > finished ? total_ - finished : 0;
    Pace pace;
    pace.finished = took_;
    int running_frequencies = 0;
    for (const Running& r : running) {
        pace.running.push_back(r.seconds);
        // Capped so that the sum cannot pass running.size() * frequencies_, the total it is shown
        // against.
        running_frequencies += std::min(r.frequencies, frequencies_);
    }
    pace.waiting = remaining > running.size() ? remaining - running.size() : 0;
    pace.slots = slots_;
    std::string left = kTimeLeftUnknown;
    if (const auto s = seconds_left(pace)) left = "about " + duration_text(*s) + " left";
    if (remaining == 0) left = "took " + duration_text(elapsed);
    std::string line = "vspsurvey: " + std::to_string(done) + " done, " + std::to_string(failed) +
                       " failed, " + std::to_string(remaining) + " remaining";
    if (!running.empty() && remaining > 0 && frequencies_ > 0)
        line += " (" + std::to_string(running.size()) + " running: " +
                (running.size() == 1 ? "frequency " + std::to_string(running_frequencies) + " of " +
                                           std::to_string(frequencies_)
                                     : std::to_string(running_frequencies) + " of " +
                                           counted(static_cast<long long>(running.size()) * frequencies_,
                                                   "frequency", "frequencies")) +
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
    // Forgetting the text gets the next update past its test for an unchanged line, and the zero
    // time past the 30 s wait of a log.
    shown_text_.clear();
    written_ = std::chrono::steady_clock::time_point{};
}

void Progress::finish() {
    // On a terminal update leaves the cursor on the progress line; in a log each line has already
    // ended.
    if (terminal_ && shown_ != static_cast<std::size_t>(-1)) out_ << '\n' << std::flush;
}

}  // namespace vspsurvey
