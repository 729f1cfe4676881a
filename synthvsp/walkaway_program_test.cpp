// The walkaway survey a user makes with scripts/walkaway.sh, run as a user
// runs it: the SEG-Y file it writes is read back by segy2seg and split by
// vspsurvey into one gather per shot, each with its own field record number
// and source position. The expected values are the script's settings worked
// out by hand (shot k at x = 30 + 150 (k - 1) m, FFID 100 + k).

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "seg/testing/gather.h"
#include "seg/testing/program.h"

namespace {

namespace fs = std::filesystem;
using seg::testing::RawRecord;
using seg::testing::read_file;
using seg::testing::read_raw;
using seg::testing::ScratchDir;

std::int32_t i32(const RawRecord& rec, int off) {
    const unsigned char* p = rec.header.data() + off;
    const std::uint32_t u = static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
                            (static_cast<std::uint32_t>(p[2]) << 16) |
                            (static_cast<std::uint32_t>(p[3]) << 24);
    return static_cast<std::int32_t>(u);
}

// The script run with bash, the built programs' folder as BIN_DIR.
seg::testing::ProgramRun run_script(const std::vector<std::string>& args) {
    std::vector<std::string> all = {WALKAWAY_SCRIPT};
    all.insert(all.end(), args.begin(), args.end());
    const fs::path here = fs::current_path();
    seg::testing::ProgramRun r;
    r.status = seg::testing::finish_program(
        seg::testing::start_program("/bin/bash", all, here, here / "script.out", here / "script.err"));
    r.out = read_file("script.out");
    r.err = read_file("script.err");
    fs::remove("script.out");
    fs::remove("script.err");
    return r;
}

TEST(WalkawayScript, WritesEightShotsThatVspsurveySplitsByFfid) {
    ScratchDir dir;
    const std::string bin = seg::testing::program_dir().string();
    const seg::testing::ProgramRun made = run_script({"walkaway.sgy", bin});
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(made.out,
              "walkaway.sh: walkaway.sgy (8 shots, FFID 101 to 108, 48 receivers each); true velocities "
              "in ./walkaway.vel\n");
    // Only the survey and its table are left; the scratch trace file is gone.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"walkaway.sgy", "walkaway.vel"}));
    // A SEG-Y file: 3600 bytes of file header, then 384 traces of 2000 samples.
    EXPECT_EQ(fs::file_size("walkaway.sgy"), 3600u + 384u * (240u + 4u * 2000u));

    // segy2seg reads it back: each shot's 48 traces in file order, with the
    // shot's record number and source x, the same 48 receiver depths.
    const seg::testing::ProgramRun back = seg::testing::run_program("segy2seg", {"walkaway.sgy", "back.seg"});
    ASSERT_EQ(back.status, 0) << back.err;
    const std::vector<RawRecord> recs = read_raw("back.seg");
    ASSERT_EQ(recs.size(), 384u);
    std::map<std::int32_t, int> traces_of;
    for (std::size_t n = 0; n < recs.size(); ++n) {
        const int shot = static_cast<int>(n) / 48;  // from 0
        const int receiver = static_cast<int>(n) % 48;
        const RawRecord& rec = recs[n];
        EXPECT_EQ(i32(rec, 8), 101 + shot) << "trace " << n + 1;
        EXPECT_EQ(i32(rec, 72), 100 * (30 + 150 * shot)) << "trace " << n + 1;  // centimetres
        EXPECT_EQ(i32(rec, 40), -100 * (100 + 10 * receiver)) << "trace " << n + 1;
        ++traces_of[i32(rec, 8)];
    }
    EXPECT_EQ(traces_of.size(), 8u);
    for (const auto& [ffid, count] : traces_of) EXPECT_EQ(count, 48) << "FFID " << ffid;

    // The true velocity of constant Q = 30, 2000 m/s at 100 Hz, at 10..90 Hz.
    std::istringstream table(read_file("walkaway.vel"));
    std::string line;
    ASSERT_TRUE(std::getline(table, line));
    const double g = std::atan(1.0 / 30.0) / std::numbers::pi;
    int rows = 0;
    while (std::getline(table, line)) {
        double f = 0.0, v = 0.0;
        ASSERT_EQ(std::sscanf(line.c_str(), "%lf %lf", &f, &v), 2) << line;
        EXPECT_EQ(f, 10.0 * (rows + 1)) << line;
        EXPECT_NEAR(v, 2000.0 * std::pow(f / 100.0, g), 6e-5) << line;
        ++rows;
    }
    EXPECT_EQ(rows, 9);

    // vspsurvey's inventory: one gather per shot, keyed by FFID, each with
    // its own source and the well's receivers.
    const seg::testing::ProgramRun inv =
        seg::testing::run_program("vspsurvey", {"--inventory", "walkaway.sgy", "out"});
    ASSERT_EQ(inv.status, 0) << inv.err;
    std::istringstream csv(read_file("out/gathers.csv"));
    ASSERT_TRUE(std::getline(csv, line));
    for (int shot = 0; shot < 8; ++shot) {
        ASSERT_TRUE(std::getline(csv, line)) << "shot " << shot + 1;
        const int x = 30 + 150 * shot;
        const std::string row = std::to_string(101 + shot) + ",48,2000,0.0005," + std::to_string(x) + ",0," +
                                std::to_string(x) + ",-570,-100";
        EXPECT_EQ(line.substr(0, row.size()), row);
    }
    EXPECT_FALSE(std::getline(csv, line)) << line;
}

// The table is named after the survey with .vel; a survey itself named .vel
// is not replaced by its table, which goes beside it.
TEST(WalkawayScript, SurveyNamedLikeItsTableKeepsBoth) {
    ScratchDir dir;
    const seg::testing::ProgramRun made = run_script({"w.vel", seg::testing::program_dir().string()});
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(fs::file_size("w.vel"), 3600u + 384u * (240u + 4u * 2000u));
    EXPECT_EQ(read_file("w.vel.vel").rfind("# synthvsp true phase velocity", 0), 0u);
}

struct BadRun {
    const char* what;
    std::vector<std::string> args;  // "BIN" stands for the built programs' folder
    int status;
    const char* message;
};

// A command the script cannot carry out leaves no file behind.
TEST(WalkawayScript, RefusesWhatItCannotDoAndLeavesNoFile) {
    const std::vector<BadRun> cases = {
        {"no output named", {}, 2, "usage: "},
        {"output folder missing", {"no/such/w.sgy", "BIN"}, 1, "'no/such' (the folder of no/such/w.sgy)"},
        {"no programs there", {"w.sgy", "nowhere"}, 1, "'nowhere/synthvsp' not found"},
    };
    for (const BadRun& c : cases) {
        ScratchDir dir;
        std::vector<std::string> args;
        for (const std::string& a : c.args)
            args.push_back(a == "BIN" ? seg::testing::program_dir().string() : a);
        const seg::testing::ProgramRun r = run_script(args);
        EXPECT_EQ(r.status, c.status) << c.what;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << ": " << r.err;
        EXPECT_TRUE(fs::is_empty(dir.path())) << c.what;
    }
}

}  // namespace
