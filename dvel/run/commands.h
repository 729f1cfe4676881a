// External commands and pauses of a run. The run issues fixed command lines
// (gnuplot on its scripts, touch on its outputs) one at a time and waits for
// each; it relies on no result of them. Tests substitute a recorder.
#pragma once

#include <string>
#include <string_view>

namespace dvel {

class Commands {
public:
    virtual ~Commands() = default;
    // Runs one command line through the system command interpreter and waits
    // for it to finish. Returns its exit status: 127 when it could not be
    // started, 128 + the signal number when a signal ended it.
    virtual int run(std::string_view line) = 0;
    // Pauses for whole seconds.
    virtual void pause(int seconds) = 0;
};

// The real commands: /bin/sh -c LINE, and sleep.
class SystemCommands : public Commands {
public:
    int run(std::string_view line) override;
    void pause(int seconds) override;
};

// A command text of 1024 characters: the line, one NUL, then blanks.
std::string command_text(std::string_view line);

// runcmd: hands the command text up to its first NUL to `commands`; returns
// the command's exit status.
int runcmd(Commands& commands, std::string_view text);

}  // namespace dvel
