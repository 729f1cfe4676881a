// dvel: body-wave velocity dispersion of a VSP gather.
//
// Built twice: `dvel` with the fast kernels and `dvel-reference` (compile
// definition DVEL_REFERENCE_KERNELS) with the straightforward scalar kernels,
// for benchmarking and as the oracle of the fast ones. Both write the same
// bytes. For the tests each is built once more without the closing pauses
// (compile definition DVEL_NO_PAUSES: `dvel-nopause`, `dvel-reference-nopause`,
// never installed), so that the tests that only look at a run's outputs do
// not each wait eight seconds, and with a test hook for the time limit of
// its commands (below); everything else is the same program.
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "common/main.h"
#include "dvel/run/commands.h"
#include "dvel/run/run.h"
#include "dvel/simd/dispatch.h"

#ifdef DVEL_NO_PAUSES
namespace {

// Test hook of the test builds only: DVEL_TEST_COMMAND_TIME_LIMIT_MS, when
// set to a whole number of milliseconds, replaces the time limit of each
// external command, so that a test of a gnuplot that never ends takes
// seconds instead of minutes. The installed programs read no environment
// variable.
std::chrono::milliseconds command_time_limit() {
    const char* text = std::getenv("DVEL_TEST_COMMAND_TIME_LIMIT_MS");
    if (text == nullptr) return common::kGnuplotTimeLimit;
    char* end = nullptr;
    const long long ms = std::strtoll(text, &end, 10);
    if (end == text || *end != '\0' || ms <= 0) return common::kGnuplotTimeLimit;
    return std::chrono::milliseconds(ms);
}

// Test hook of the test builds only: DVEL_TEST_INTERRUPT_AT=POINT:N raises
// SIGINT the Nth time the run reaches the named point ("filtered": a
// filtered file written, before it takes its name; "frequency": a frequency
// recorded; "pause": a closing pause), so that the tests interrupt a run at
// a chosen point rather than after a chosen time.
class InterruptAt {
public:
    InterruptAt() {
        const char* text = std::getenv("DVEL_TEST_INTERRUPT_AT");
        if (text == nullptr) return;
        const std::string setting(text);
        const std::size_t colon = setting.rfind(':');
        point_ = setting.substr(0, colon);
        left_ = colon == std::string::npos ? 1 : std::atoi(setting.c_str() + colon + 1);
    }
    void reached(std::string_view point) {
        if (point == point_ && left_ > 0 && --left_ == 0) ::raise(SIGINT);
    }

private:
    std::string point_;
    int left_ = 0;
};

}  // namespace
#endif

int main(int argc, char** argv) {
#ifdef DVEL_REFERENCE_KERNELS
    dvel::simd::use_kernels(dvel::simd::Kernels::reference);
#endif
#ifdef DVEL_NO_PAUSES
    struct NoPauses : dvel::SystemCommands {
        using dvel::SystemCommands::SystemCommands;
        void pause(int) override { reached("pause"); }
        void reached(std::string_view point) override { interrupt.reached(point); }
        InterruptAt interrupt;
    };
    NoPauses commands(command_time_limit());
#else
    dvel::SystemCommands commands;
#endif
    return common::run_main("dvel", argc, argv, [&](const std::vector<std::string>& args) {
        return dvel::run(args, std::cin, std::cout, std::cerr, commands);
    });
}
