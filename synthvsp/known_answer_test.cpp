// Known-answer runs: synthvsp writes gathers whose true phase velocity is
// known at every frequency, the built dvel measures it, and the two must
// agree within the accuracy of the method.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "seg/testing/gather.h"
#include "seg/testing/program.h"

namespace {

// Runs the built program `name` with `args` (env: see run_program) and
// expects `expected_status`; shows what it printed when it ends otherwise.
void run(const std::string& name, const std::vector<std::string>& args, int expected_status = 0,
         char** env = nullptr) {
    const seg::testing::ProgramRun r = seg::testing::run_program(name, args, "run.stdout", env);
    ASSERT_EQ(r.status, expected_status) << name << "\n" << r.out << r.err;
}

struct Row {
    double freq, truth, measured;
};

// True velocities from the generator's table, measured ones from dvel.his.
std::vector<Row> compare(const std::vector<std::string>& synth_options) {
    std::vector<Row> rows;
    std::vector<std::string> synth = {"--out",     "g.seg",    "--table", "g.vel",   "--depths",
                                      "100,10,48", "--offset", "30",      "--ns",    "2000",
                                      "--dt",      "0.0005",   "--c0",    "2000",    "--f0",
                                      "100",       "--t0",     "0.1",     "--freqs", "10,90,10"};
    synth.insert(synth.end(), synth_options.begin(), synth_options.end());
    run("synthvsp", synth);
    // PATH without gnuplot: the plots are not needed here (exit status 3:
    // results written, plots missing).
    seg::testing::Environment no_gnuplot("PATH", "/nonexistent");
    run("dvel-nopause", {"g.seg", "100", "570", "1500", "2500", "40", "10", "90", "10", "10", "-1", "0"}, 3,
        no_gnuplot.vars());
    std::ifstream truth("g.vel"), his("dvel.his");
    std::string line;
    std::vector<double> t;
    while (std::getline(truth, line))
        if (!line.empty() && line[0] != '#') t.push_back(std::stod(line.substr(line.find(' ') + 1)));
    for (std::size_t k = 0; std::getline(his, line); ++k) {
        std::istringstream in(line);
        Row r{};
        in >> r.freq >> r.measured;
        r.truth = k < t.size() ? t[k] : 0.0;
        rows.push_back(r);
    }
    EXPECT_EQ(rows.size(), 9u);
    EXPECT_EQ(t.size(), 9u);
    return rows;
}

void expect_within(const std::vector<Row>& rows, double percent) {
    for (const Row& r : rows)
        EXPECT_LE(std::abs(r.measured - r.truth), percent / 100.0 * r.truth)
            << r.freq << " Hz: true " << r.truth << ", measured " << r.measured;
}

TEST(KnownAnswer, NonDispersiveGatherGivesTheTrueVelocityEverywhere) {
    seg::testing::ScratchDir dir;
    const std::vector<Row> rows = compare({"--q", "inf"});
    for (const Row& r : rows) EXPECT_EQ(r.truth, 2000.0);
    expect_within(rows, 0.05);
}

TEST(KnownAnswer, ConstantQGatherFollowsItsDispersionCurve) {
    seg::testing::ScratchDir dir;
    const std::vector<Row> rows = compare({"--q", "30"});
    expect_within(rows, 0.6);
    for (std::size_t k = 1; k < rows.size(); ++k)
        EXPECT_GE(rows[k].measured, rows[k - 1].measured) << rows[k].freq << " Hz";
}

TEST(KnownAnswer, NoisyGatherStaysWithinOnePercent) {
    seg::testing::ScratchDir dir;
    expect_within(compare({"--q", "30", "--noise", "0.01", "--seed", "7"}), 1.0);
}

}  // namespace
