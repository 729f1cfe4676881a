#include "dvel/run/commands.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <string>

extern char** environ;

namespace dvel {

int SystemCommands::run(std::string_view line) {
    // The console output written so far must appear before the command's own.
    std::cout.flush();
    std::fflush(stdout);
    const std::string text(line);
    char sh[] = "/bin/sh";
    char dash_c[] = "-c";
    std::string arg = text;
    char* argv[] = {sh, dash_c, arg.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, argv, environ) != 0) return 127;
    int status = 0;
    pid_t waited = 0;
    do {
        waited = waitpid(pid, &status, 0);
    } while (waited < 0 && errno == EINTR);
    if (waited < 0) return 127;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return 127;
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
