// dvel and dvel-reference on the same synthetic gather write the same bytes
// in every output file: the fast kernels change run time, never a result.
// Both run as their test builds without the closing pauses (dvel-nopause,
// dvel-reference-nopause), which write the same files.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "seg/testing/gather.h"
#include "seg/testing/program.h"

namespace {

namespace fs = std::filesystem;

// The words of a command line's arguments, split at blanks.
std::vector<std::string> words_of(const char* line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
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
    const fs::path bin = seg::testing::program_dir();
    const char* const fast_program = "dvel-nopause";
    const char* const ref_program = "dvel-reference-nopause";
    if (!fs::exists(bin / "synthvsp") || !fs::exists(bin / fast_program) || !fs::exists(bin / ref_program))
        GTEST_SKIP() << "needs synthvsp, " << fast_program << " and " << ref_program << " in " << bin;
    seg::testing::ScratchDir dir;
    std::vector<std::string> synth = {"--out", "g.seg", "--table", "g.vel"};
    for (const std::string& w : words_of(c.gather)) synth.push_back(w);
    const seg::testing::ProgramRun made = seg::testing::run_program("synthvsp", synth, "/dev/null");
    ASSERT_EQ(made.status, 0) << made.err;
    // PATH without gnuplot or touch: the plots are not rendered (exit
    // status 3), the scripts and every other output are still written.
    seg::testing::Environment no_gnuplot("PATH", "/nonexistent");
    for (const char* program : {fast_program, ref_program}) {
        const fs::path run_dir = fs::absolute(program);
        fs::create_directory(run_dir);
        fs::copy_file("g.seg", run_dir / "g.seg");
        std::vector<std::string> args = {"g.seg"};
        for (const std::string& w : words_of(c.params)) args.push_back(w);
        const pid_t pid = seg::testing::start_program(bin / program, args, run_dir, run_dir / "console.txt",
                                                      run_dir / "errors.txt", no_gnuplot.vars());
        ASSERT_EQ(seg::testing::finish_program(pid), 3) << program << "\n"
                                                        << seg::testing::read_file(run_dir / "errors.txt");
    }
    const auto fast = files_of(fast_program);
    const auto ref = files_of(ref_program);
    for (const char* must :
         {"dvelg.se.lst", "dvel.his", "semblance.dat", "dvel.gp", "dvelqc.gp", "CLRplot.gp", "console.txt"})
        EXPECT_TRUE(ref.count(must) == 1 && !ref.at(must).empty()) << must << " missing or empty";
    ASSERT_EQ(fast.size(), ref.size());
    int traces = 0;
    for (const auto& [name, bytes] : ref) {
        ASSERT_TRUE(fast.count(name) == 1) << name << " not written by " << fast_program;
        EXPECT_TRUE(fast.at(name) == bytes) << name << " differs";
        if (name.size() > 4 && name.substr(name.size() - 4) == ".seg" && name != "g.seg") ++traces;
    }
    EXPECT_GT(traces, 0) << "no filtered or scan gathers were compared";
}

void PrintTo(const RunCase& c, std::ostream* os) { *os << c.what; }

INSTANTIATE_TEST_SUITE_P(Kernels, WholeRun,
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
