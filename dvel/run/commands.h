// External commands and pauses of a run. The run issues fixed command lines
// (gnuplot on its scripts, touch on its outputs) one at a time and waits for
// each, for a bounded time; it relies on no result of them. Tests substitute
// a recorder.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "common/gnuplot.h"
#include "common/process.h"

namespace dvel {

class Commands {
public:
    virtual ~Commands() = default;
    // Runs one command line through the system command interpreter and waits
    // for it to finish. Returns how it ended: status 127 when it could not be
    // started; timed_out when it was stopped at the time limit.
    virtual common::Ending run(std::string_view line) = 0;
    // Pauses for whole seconds.
    virtual void pause(int seconds) = 0;
    // The run has reached the named point (one filtered file written, one
    // frequency recorded, ...): nothing happens there, except in the test
    // builds, which can end the run at a chosen point as an interrupt would.
    virtual void reached(std::string_view point) { (void)point; }
};

// The real commands: /bin/sh -c LINE, its output and error captured (at
// most common::kCapturedOutBytes of the one, the last 64 KiB of the other)
// for the caller to show or drop, and sleep.
class SystemCommands : public Commands {
public:
    // time_limit: how long one command may run before it is stopped, with
    // everything it started (SIGTERM, then SIGKILL). Every command of a run
    // is a gnuplot drawing or a touch, so gnuplot's limit bounds them all.
    explicit SystemCommands(std::chrono::milliseconds time_limit = common::kGnuplotTimeLimit)
        : time_limit_(time_limit) {}
    common::Ending run(std::string_view line) override;
    void pause(int seconds) override;

private:
    std::chrono::milliseconds time_limit_;
};

// A command text of 1024 characters: the line, one NUL, then blanks.
std::string command_text(std::string_view line);

// runcmd: hands the command text up to its first NUL to `commands`; returns
// how the command ended.
common::Ending runcmd(Commands& commands, std::string_view text);

}  // namespace dvel
