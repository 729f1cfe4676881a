// dvel and dvel-reference on the same synthetic gather write the same bytes
// in every output file: the fast kernels change run time, never a result.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "seg/testing/gather.h"

namespace {

namespace fs = std::filesystem;

fs::path bin_dir() {
    const char* d = std::getenv("DVEL_BIN_DIR");
    return d ? fs::path(d) : fs::path();
}

// Every regular file of a directory by name, with its contents.
std::map<std::string, std::string> files_of(const fs::path& dir) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.is_regular_file()) out[e.path().filename().string()] = seg::testing::read_file(e.path());
    return out;
}

struct RunCase {
    const char* what;
    const char* gather;  // synthvsp options
    const char* params;  // dvel's twelve parameters after the file name
};

class WholeRun : public ::testing::TestWithParam<RunCase> {};

TEST_P(WholeRun, FastAndReferenceProgramsWriteTheSameFiles) {
    const RunCase c = GetParam();
    const fs::path bin = bin_dir();
    if (!fs::exists(bin / "synthvsp") || !fs::exists(bin / "dvel-reference"))
        GTEST_SKIP() << "needs synthvsp, dvel and dvel-reference in DVEL_BIN_DIR";
    seg::testing::ScratchDir dir;
    ASSERT_EQ(std::system(((bin / "synthvsp").string() + " --out g.seg --table g.vel " + c.gather +
                           " > /dev/null").c_str()),
              0);
    for (const char* program : {"dvel", "dvel-reference"}) {
        fs::create_directory(program);
        fs::copy_file("g.seg", fs::path(program) / "g.seg");
        // PATH without gnuplot or touch: the plots are not rendered (exit
        // status 3), the scripts and every other output are still written.
        const std::string cmd = std::string("cd ") + program + " && PATH=/nonexistent " +
                                (bin / program).string() + " g.seg " + c.params +
                                " > console.txt 2> errors.txt";
        const int status = std::system(cmd.c_str());
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << program;
    }
    const auto fast = files_of("dvel");
    const auto ref = files_of("dvel-reference");
    for (const char* must : {"dvelg.se.lst", "dvel.his", "semblance.dat", "dvel.gp", "dvelqc.gp",
                             "CLRplot.gp", "console.txt"})
        EXPECT_TRUE(ref.count(must) == 1 && !ref.at(must).empty()) << must << " missing or empty";
    ASSERT_EQ(fast.size(), ref.size());
    int traces = 0;
    for (const auto& [name, bytes] : ref) {
        ASSERT_TRUE(fast.count(name) == 1) << name << " not written by dvel";
        EXPECT_TRUE(fast.at(name) == bytes) << name << " differs";
        if (name.size() > 4 && name.substr(name.size() - 4) == ".seg" && name != "g.seg") ++traces;
    }
    EXPECT_GT(traces, 0) << "no filtered or scan gathers were compared";
}

void PrintTo(const RunCase& c, std::ostream* os) { *os << c.what; }

INSTANTIATE_TEST_SUITE_P(
    Kernels, WholeRun,
    ::testing::Values(
        // Kept filtered gathers (iskp 0) and velocity-scan gathers (ivscn 1).
        RunCase{"dispersive gather, 50 traces, files kept",
                "--depths 100,6,50 --ns 1203 --dt 0.0005 --q 30 --t0 0.1",
                "100 394 1500 2600 9 20 80 30 10 0 1"},
        // A window inside the gather, an odd sample count, a noisy gather.
        RunCase{"noisy gather, inner window",
                "--depths 50,10,37 --ns 997 --dt 0.001 --q 0 --t0 0.15 --noise 0.3",
                "120 330 1400 2800 7 15 45 15 8 0 1"}));

}  // namespace
