// dvel: body-wave velocity dispersion of a VSP gather.
#include <iostream>
#include <string>
#include <vector>

#include "dvel/run/commands.h"
#include "dvel/run/run.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    dvel::SystemCommands commands;
    return dvel::run(args, std::cin, std::cout, std::cerr, commands);
}
