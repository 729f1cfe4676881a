#include <signal.h>

#include <cmath>
#include <cstdio>
#include <ostream>

#include "vspsurvey/engines.h"

namespace vspsurvey {
namespace {

volatile sig_atomic_t g_stop = 0;

// The stop handler: only notes the request (async-signal-safe).
extern "C" void note_stop(int) { g_stop = 1; }

// Input:  seconds a duration. Output: "1h02m", "3m05s", "12s".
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

Progress::Progress(std::ostream& out, bool terminal, std::size_t total)
    : out_(out), terminal_(terminal), total_(total) {}

void Progress::update(std::size_t done, std::size_t failed) {
    const std::size_t finished = done + failed;
    if (finished == shown_) return;
    shown_ = finished;
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    const std::size_t remaining = total_ > finished ? total_ - finished : 0;
    std::string left = "estimating time left";
    if (finished > 0)
        left = "about " +
               duration_text(elapsed / static_cast<double>(finished) * static_cast<double>(remaining)) +
               " left";
    if (remaining == 0) left = "took " + duration_text(elapsed);
    out_ << (terminal_ ? "\r" : "") << "vspsurvey: " << done << " done, " << failed << " failed, "
         << remaining << " remaining, " << left << (terminal_ ? "\033[K" : "\n") << std::flush;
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
