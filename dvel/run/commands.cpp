#include "dvel/run/commands.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <string>

#include "common/process.h"
#include "fields/errors.h"

namespace dvel {

int SystemCommands::run(std::string_view line) {
    // The console output written so far must appear before the command's own.
    std::cout.flush();
    std::fflush(stdout);
    common::Launch launch;
    launch.program = "/bin/sh";
    launch.args = {"-c", std::string(line)};
    launch.out = "";  // the command writes to dvel's console
    launch.err = "";
    launch.own_group = false;  // an interrupt of dvel reaches the command too
    try {
        const common::Ending e = common::run(launch);
        if (e.signal != 0) return 128 + e.signal;
        return e.status >= 0 ? e.status : 127;
    } catch (const fields::Error&) {
        return 127;  // the interpreter could not be started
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

int runcmd(Commands& commands, std::string_view text) {
    const std::size_t nul = text.find('\0');
    return commands.run(text.substr(0, nul));
}

}  // namespace dvel
