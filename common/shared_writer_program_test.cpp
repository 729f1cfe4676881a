// The shared writer on the built programs: two runs writing one output,
// files named like the writer's own temporaries, links planted at such
// names, and names of streams (/dev/stdout, /dev/null).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "seg/testing/gather.h"
#include "seg/testing/program.h"

namespace fs = std::filesystem;
using seg::testing::ProgramRun;
using seg::testing::read_file;
using seg::testing::run_program;

namespace {

bool built(const std::string& program) { return fs::exists(seg::testing::program_dir() / program); }

void write_text(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> all;
    for (const auto& e : fs::directory_iterator(dir)) all.insert(e.path().filename().string());
    return all;
}

// A small gather, whole in a few milliseconds: 60 receivers.
const std::vector<std::string> kGather = {"--ns", "400", "--depths", "100,10,60"};

std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct Pair {
    int a = -1;
    int b = -1;
};

// Both programs started together in the current directory, then waited for.
Pair run_together(const std::string& program, const std::vector<std::string>& a,
                  const std::vector<std::string>& b) {
    const fs::path exe = seg::testing::program_dir() / program;
    const pid_t pa = seg::testing::start_program(exe, a, fs::current_path(), "/dev/null", "a.err");
    const pid_t pb = seg::testing::start_program(exe, b, fs::current_path(), "/dev/null", "b.err");
    return {seg::testing::finish_program(pa), seg::testing::finish_program(pb)};
}

// How many pairs of runs it takes at most to see two runs' data mixed when
// they share a temporary (on this machine: about one pair in two).
constexpr int kPairs = 12;

// Two synthvsp runs writing g.seg at once: whatever ends under the names is
// one run's gather with that run's table, whole.
TEST(SharedWriter, TwoSynthvspRunsIntoOneOutputNeverMix) {
    if (!built("synthvsp")) GTEST_SKIP() << "synthvsp is not built here";
    seg::testing::ScratchDir dir;
    const auto a = with({"--out", "g.seg", "--q", "30", "--seed", "1", "--noise", "0.1"}, kGather);
    const auto b = with({"--out", "g.seg", "--q", "10", "--seed", "2", "--noise", "0.1"}, kGather);
    ASSERT_EQ(run_program("synthvsp", a).status, 0);
    const std::string seg_a = read_file("g.seg"), vel_a = read_file("g.vel");
    ASSERT_EQ(run_program("synthvsp", b).status, 0);
    const std::string seg_b = read_file("g.seg"), vel_b = read_file("g.vel");
    ASSERT_NE(seg_a, seg_b);
    for (int k = 0; k < kPairs; ++k) {
        const Pair p = run_together("synthvsp", a, b);
        // A run that could not publish says so; one that exits 0 published
        // its own set.
        ASSERT_TRUE(p.a == 0 || p.a == 1) << p.a;
        ASSERT_TRUE(p.b == 0 || p.b == 1) << p.b;
        ASSERT_TRUE(p.a == 0 || p.b == 0) << read_file("a.err") << read_file("b.err");
        const std::string g = read_file("g.seg"), v = read_file("g.vel");
        ASSERT_TRUE((g == seg_a && v == vel_a) || (g == seg_b && v == vel_b))
            << "pair " << k << ": the gather and table are not one run's set";
        ASSERT_EQ(names_in(dir.path()), (std::set<std::string>{"g.seg", "g.vel", "a.err", "b.err"}));
    }
}

// The same for segy2seg converting two files into one output.
TEST(SharedWriter, TwoSegy2segRunsIntoOneOutputNeverMix) {
    if (!built("synthvsp") || !built("segy2seg")) GTEST_SKIP() << "synthvsp or segy2seg is not built here";
    seg::testing::ScratchDir dir;
    // Gathers of 16 MB: converting one takes long enough (tens of
    // milliseconds) for two runs to overlap.
    const std::vector<std::string> big = {"--ns", "4000", "--depths", "100,1,1000"};
    ASSERT_EQ(run_program("synthvsp", with({"--out", "a.seg", "--q", "30", "--seed", "1"}, big)).status, 0);
    ASSERT_EQ(
        run_program("synthvsp", with({"--out", "b.seg", "--q", "10", "--seed", "2", "--noise", "0.2"}, big))
            .status,
        0);
    ASSERT_EQ(run_program("segy2seg", {"--to-segy", "a.seg", "a.sgy"}).status, 0);
    ASSERT_EQ(run_program("segy2seg", {"--to-segy", "b.seg", "b.sgy"}).status, 0);
    ASSERT_EQ(run_program("segy2seg", {"a.sgy", "o.seg"}).status, 0);
    const std::string from_a = read_file("o.seg");
    ASSERT_EQ(run_program("segy2seg", {"b.sgy", "o.seg"}).status, 0);
    const std::string from_b = read_file("o.seg");
    ASSERT_NE(from_a, from_b);
    for (int k = 0; k < kPairs; ++k) {
        const Pair p = run_together("segy2seg", {"a.sgy", "o.seg"}, {"b.sgy", "o.seg"});
        ASSERT_TRUE(p.a == 0 || p.b == 0) << read_file("a.err") << read_file("b.err");
        const std::string o = read_file("o.seg");
        ASSERT_TRUE(o == from_a || o == from_b) << "pair " << k << ": o.seg holds traces of both inputs";
    }
    for (const std::string& n : names_in(dir.path())) EXPECT_EQ(n.find(".tmp-"), std::string::npos) << n;
}

// Files of the user's under names like the writer's own: NAME.old, NAME.part
// as an input, a link planted at NAME.part. Each is left as it was, and the
// output is written.
TEST(SharedWriter, FilesNamedLikeTemporariesAreTheUsersAndStay) {
    if (!built("synthvsp") || !built("segy2seg")) GTEST_SKIP() << "synthvsp or segy2seg is not built here";
    seg::testing::ScratchDir dir;
    ASSERT_EQ(run_program("synthvsp", with({"--out", "g.seg"}, kGather)).status, 0);
    fs::copy_file("g.seg", "g.seg.old");
    write_text("g.vel.old", "my notes\n");
    write_text("victim", "victim\n");
    fs::create_symlink("victim", "t.seg.part");
    fs::create_symlink("victim", "t.vel.part");
    // synthvsp over an earlier g.seg with the user's g.seg.old beside it.
    const std::string earlier = read_file("g.seg");
    ProgramRun r = run_program("synthvsp", with({"--out", "g.seg", "--q", "10"}, kGather));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(read_file("g.seg"), earlier);
    EXPECT_TRUE(read_file("g.seg.old") == earlier) << "the user's g.seg.old was replaced";
    EXPECT_EQ(read_file("g.vel.old"), "my notes\n");
    // synthvsp with links planted at its outputs' old temporary names.
    r = run_program("synthvsp", with({"--out", "t.seg"}, kGather));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file("victim"), "victim\n");
    EXPECT_TRUE(fs::is_symlink("t.seg.part"));
    EXPECT_TRUE(read_file("t.seg") == read_file("g.seg.old")) << "t.seg is not the gather";
    // segy2seg reading data.seg.part into data.seg.
    ASSERT_EQ(run_program("segy2seg", {"--to-segy", "g.seg", "data.seg.part"}).status, 0);
    const std::string input = read_file("data.seg.part");
    r = run_program("segy2seg", {"data.seg.part", "data.seg"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(read_file("data.seg.part") == input) << "the input data.seg.part was replaced";
    EXPECT_TRUE(read_file("data.seg") == read_file("g.seg")) << "data.seg is not the converted input";
    for (const std::string& n : names_in(dir.path())) EXPECT_EQ(n.find(".tmp-"), std::string::npos) << n;
}

// vspq: its JSON beside a user's vspq.json.old, and a gather named like the
// JSON's temporary.
TEST(SharedWriter, VspqKeepsTheUsersFilesAndItsInput) {
    if (!built("synthvsp") || !built("vspq")) GTEST_SKIP() << "synthvsp or vspq is not built here";
    seg::testing::ScratchDir dir;
    ASSERT_EQ(run_program("synthvsp", {"--out", "g.seg.part", "--q", "30"}).status, 0);
    const std::string gather = read_file("g.seg.part");
    ProgramRun r = run_program("vspq", {"--no-plot", "--json", "g.seg", "g.seg.part", "-100", "-570"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(read_file("g.seg.part") == gather) << "the gather was replaced";
    EXPECT_EQ(read_file("g.seg").rfind("{", 0), 0u);
    write_text("vspq.json", "earlier\n");
    write_text("vspq.json.old", "the user's\n");
    r = run_program("vspq", {"--no-plot", "g.seg.part", "-100", "-570"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file("vspq.json.old"), "the user's\n");
    EXPECT_NE(read_file("vspq.json"), "earlier\n");
}

// Names of streams. /dev/stdout that leads to a file (standard output
// redirected) is refused and stays a link; /dev/null is written in place
// with no lock file left in /dev; /dev/stdout into a pipe carries the
// output of a program that writes it in order.
TEST(SharedWriter, StreamsAreWrittenInPlaceNeverReplaced) {
    if (!built("synthvsp") || !built("vspq")) GTEST_SKIP() << "synthvsp or vspq is not built here";
    seg::testing::ScratchDir dir;
    ASSERT_EQ(run_program("synthvsp", with({"--out", "g.seg"}, kGather)).status, 0);
    const bool had_lock = fs::exists("/dev/.vspq.lock");
    struct Case {
        std::string program;
        std::vector<std::string> args;
    };
    const Case refused[] = {
        {"synthvsp", with({"--out", "/dev/stdout", "--table", "t.vel"}, kGather)},
        {"segy2seg", {"--to-segy", "g.seg", "/dev/stdout"}},
        {"vspq", {"--no-plot", "--json", "/dev/stdout", "g.seg", "-100", "-570"}},
    };
    for (const Case& c : refused) {
        if (!built(c.program)) continue;
        const ProgramRun r = run_program(c.program, c.args, "out.txt");
        EXPECT_EQ(r.status, 1) << c.program << ": " << r.err;
        EXPECT_NE(r.err.find("'/dev/stdout'"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("leads to the regular file"), std::string::npos) << r.err;
        struct stat st {};
        ASSERT_EQ(::lstat("/dev/stdout", &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << c.program << " replaced /dev/stdout";
        EXPECT_EQ(fs::file_size("out.txt"), 0u) << c.program;
    }
    ProgramRun r = run_program("vspq", {"--no-plot", "--json", "/dev/null", "g.seg", "-100", "-570"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(fs::exists("/dev/.vspq.lock"), had_lock) << "vspq left a lock file in /dev";
    struct stat st {};
    ASSERT_EQ(::stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));

    // Through a pipe, /dev/stdout is the pipe: the converted gather comes
    // out whole.
    ASSERT_EQ(run_program("segy2seg", {"--to-segy", "g.seg", "g.sgy"}).status, 0);
    const std::string command =
        "'" + (seg::testing::program_dir() / "segy2seg").string() + "' g.sgy /dev/stdout 2>/dev/null";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string piped;
    char buf[65536];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) piped.append(buf, n);
    EXPECT_EQ(::pclose(pipe), 0);
    EXPECT_TRUE(piped == read_file("g.seg")) << piped.size() << " bytes through the pipe";
}

}  // namespace
