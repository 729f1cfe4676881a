#include "dvel/run/commands.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <string>

#include "common/process.h"
#include "fields/errors.h"

namespace dvel {

common::Ending SystemCommands::run(std::string_view line) {
    // The console lines written so far are out before the run waits.
    std::cout.flush();
    std::fflush(stdout);
    common::Launch launch;
    launch.program = "/bin/sh";
    launch.args = {"-c", std::string(line)};
    // Only dvel's own words reach the user: what a command prints (gnuplot's
    // warnings, the interpreter's "not found") is kept for the caller, who
    // quotes it when the command fails and drops it otherwise.
    launch.capture_out = true;
    launch.capture_err = true;
    // In a group of its own, so that at the time limit the interpreter and
    // everything it started are stopped together; an interrupt of dvel
    // still ends that group first (common::run).
    launch.own_group = true;
    launch.time_limit = time_limit_;
    try {
        return common::run(launch);
    } catch (const fields::Error&) {
        common::Ending e;
        e.status = 127;  // the interpreter could not be started
        return e;
    }
}

void SystemCommands::pause(int seconds) {
    unsigned left = seconds > 0 ? static_cast<unsigned>(seconds) : 0u;
    while (left > 0) left = ::sleep(left);
}

std::string command_text(std::string_view line) {
    std::string text(line.substr(0, 1023));
    text += '\0';
    text.resize(1024, ' ');
    return text;
}

common::Ending runcmd(Commands& commands, std::string_view text) {
    const std::size_t nul = text.find('\0');
    return commands.run(text.substr(0, nul));
}

}  // namespace dvel
