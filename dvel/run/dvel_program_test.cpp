// The built dvel program run as a user runs it, in a scratch directory, with
// the real gnuplot and touch.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "seg/testing/gather.h"
#include "seg/testing/program.h"

namespace {

namespace fs = std::filesystem;
using seg::testing::read_file;

// The built dvel; `dvel-nopause` is the same program without the eight
// one-second pauses of its closing touches, for the tests that only look at
// what a run writes.
std::string program(const char* name = "dvel-nopause") {
    const char* dir = std::getenv("DVEL_BIN_DIR");
    return std::string(dir ? dir : ".") + "/" + name;
}

bool have_gnuplot() { return std::system("command -v gnuplot >/dev/null 2>&1") == 0; }

int run(const std::string& env, const std::string& arguments, const char* name = "dvel-nopause") {
    const std::string cmd = env + " '" + program(name) + "' " + arguments + " </dev/null >out.txt 2>err.txt";
    const int status = std::system(cmd.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int count(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

void write_gather() {
    seg::testing::write_gather("vsp.seg", seg::testing::plane_wave_gather(10, 500, 0.001f, 100.0f, 50.0f,
                                                                         2000.0f, 30.0f, 0.05f));
}

const char* const kArgs = "vsp.seg 100 550 1500 3000 9 20 40 10 10 -1 0";

TEST(DvelProgram, RendersEveryOutputWithGnuplot) {
    if (!have_gnuplot()) GTEST_SKIP() << "gnuplot is not installed: rendering not checked";
    seg::testing::ScratchDir dir;
    write_gather();
    ASSERT_EQ(run("", kArgs, "dvel"), 0) << read_file("err.txt");
    for (const char* f : {"dvelvsp..lst", "dvel.his", "semblance.dat", "dvel.gp", "dvelqc.gp", "GRYplot.gp",
                          "MSHplot.gp", "CLRplot.gp", "CNTplot.gp", "dvel.ps", "dvelqc.ps", "clrplot.png",
                          "cntplot.png"})
        EXPECT_TRUE(fs::exists(f)) << f;
    EXPECT_EQ(read_file("dvel.ps").rfind("%!PS", 0), 0u);
    EXPECT_EQ(count(read_file("dvelqc.ps"), "%%Page:"), 3);
    const std::string out = read_file("out.txt");
    EXPECT_NE(out.find(" Traces Processed =    10\n LISTING File: dvelvsp..lst"), std::string::npos) << out;
    EXPECT_EQ(out.substr(out.size() - 19), " dvel.ps dvelqc.ps\n");
    // The closing touches give the eight files increasing modification times.
    EXPECT_LT(fs::last_write_time("CLRplot.gp"), fs::last_write_time("dvelqc.ps"));
    const std::string err = read_file("err.txt");
    EXPECT_EQ(err.find("rror"), std::string::npos) << err;
}

// Without gnuplot (or touch) on PATH the run still writes every result and
// its whole closing summary, names each plot it could not render, and ends
// with status 3.
TEST(DvelProgram, CompletesWithoutGnuplotOrTouchAndNamesEveryMissingPlot) {
    seg::testing::ScratchDir dir;
    write_gather();
    fs::create_directory("emptybin");
    ASSERT_EQ(run("PATH=" + (fs::current_path() / "emptybin").string(), kArgs), 3) << read_file("err.txt");
    const std::string out = read_file("out.txt");
    EXPECT_NE(out.find(" GNUPLOT Files: dvel.gp, dvelqc.gp\n"), std::string::npos);
    EXPECT_NE(out.find(" dvel.ps dvelqc.ps\n"), std::string::npos);
    EXPECT_TRUE(fs::exists("dvel.gp"));
    EXPECT_FALSE(fs::exists("dvel.ps"));
    // Between them stand the command interpreter's own "not found" lines.
    const std::string err = read_file("err.txt");
    std::size_t at = 0;
    for (const char* line :
         {"dvel: plot 'dvelqc.ps' was not made: 'gnuplot dvelqc.gp' could not be run (is gnuplot installed and on PATH?)\n",
          "dvel: plot 'dvel.ps' was not made: 'gnuplot dvel.gp' could not be run (is gnuplot installed and on PATH?)\n",
          "dvel: plot 'clrplot.png' was not made: 'gnuplot CLRplot.gp' could not be run (is gnuplot installed and on PATH?)\n",
          "dvel: plot 'cntplot.png' was not made: 'gnuplot CNTplot.gp' could not be run (is gnuplot installed and on PATH?)\n"}) {
        at = err.find(line, at);
        ASSERT_NE(at, std::string::npos) << line << " in\n" << err;
    }
    EXPECT_EQ(count(err, "dvel: "), 4) << err;
}

// gnuplot that cannot write one plot (a directory stands on its name): that
// plot is named, the others are rendered, the run completes with status 3.
TEST(DvelProgram, PlotGnuplotCannotWriteIsReported) {
    if (!have_gnuplot()) GTEST_SKIP() << "gnuplot is not installed: rendering not checked";
    seg::testing::ScratchDir dir;
    write_gather();
    fs::create_directory("dvel.ps");
    ASSERT_EQ(run("", kArgs), 3) << read_file("err.txt");
    const std::string err = read_file("err.txt");
    EXPECT_NE(err.find("dvel: plot 'dvel.ps' was not made: 'gnuplot dvel.gp' "), std::string::npos) << err;
    EXPECT_EQ(err.find("dvelqc.ps' was not made"), std::string::npos) << err;
    EXPECT_EQ(count(read_file("dvelqc.ps"), "%%Page:"), 3);
    EXPECT_TRUE(fs::is_regular_file("cntplot.png"));
    EXPECT_EQ(read_file("out.txt").substr(read_file("out.txt").size() - 19), " dvel.ps dvelqc.ps\n");
}

bool exists_matching(const std::string& suffix) {
    for (const auto& e : fs::directory_iterator("."))
        if (e.path().filename().string().ends_with(suffix)) return true;
    return false;
}

// A run killed while it filters leaves no filtered file under its own name
// but the ones it finished; a second run started meanwhile in the same
// directory stops at once; a later reuse run refuses the series instead of
// analysing a short file.
TEST(DvelProgram, KilledRunLeavesNoShortFilteredFileToReuse) {
    seg::testing::ScratchDir dir;
    seg::testing::write_gather("vsp.seg", seg::testing::plane_wave_gather(400, 4000, 0.0005f, 100.0f, 5.0f,
                                                                         2000.0f, 30.0f, 0.05f));
    const std::vector<std::string> a = {"vsp.seg", "100", "2095", "1500", "3000", "9", "20", "90", "10", "10", "0", "0"};
    const pid_t pid = seg::testing::start_program(program(), a, ".", "out.txt", "err.txt");
    ASSERT_GT(pid, 0);
    for (int i = 0; i < 2000 && !exists_matching(".seg.part"); ++i) ::usleep(5000);
    ASSERT_TRUE(exists_matching(".seg.part")) << "the run wrote no filtered file";

    const seg::testing::ProgramRun second = seg::testing::run_program("dvel-nopause", a, "second.txt");
    EXPECT_EQ(second.status, 1);
    EXPECT_NE(second.err.find("another dvel run is using the directory"), std::string::npos) << second.err;

    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    // Every filtered file under its own name is whole: as many records as the
    // gather, each of 4000 samples.
    for (const auto& e : fs::directory_iterator(".")) {
        const std::string name = e.path().filename().string();
        if (name.size() == 10 && name[0] == 'd' && name.ends_with(".seg")) {
            EXPECT_EQ(fs::file_size(name), 400u * (240u + 4u * 4000u)) << name;
        }
    }
    std::vector<std::string> reuse = a;
    reuse[10] = "1";
    const seg::testing::ProgramRun again = seg::testing::run_program("dvel-nopause", reuse, "again.txt");
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.err.find("(iskp 1): it is missing; run with iskp 0 to write it"), std::string::npos)
        << again.err;
}

// A full disk while a filtered file is written: the run stops with a message
// naming the file, and neither a short filtered file nor its partial file
// is left. Needs a small file system of its own (tmpfs, mounted as root).
TEST(DvelProgram, FullDiskLeavesNoShortFilteredFile) {
    seg::testing::ScratchDir dir;
    fs::create_directory("small");
    if (std::system("mount -t tmpfs -o size=64k tmpfs small 2>/dev/null") != 0)
        GTEST_SKIP() << "cannot mount a small tmpfs here (needs root)";
    struct Unmount {
        ~Unmount() { (void)std::system("umount small"); }
    } unmount;
    fs::current_path("small");
    write_gather();  // 10 traces of 500 samples: 22 KB
    const int status = run("", "vsp.seg 100 550 1500 3000 9 20 40 10 10 0 0");
    const std::string err = read_file("err.txt");
    EXPECT_EQ(status, 1) << err;
    EXPECT_NE(err.find("cannot write trace file 'd00"), std::string::npos) << err;
    EXPECT_NE(err.find("No space left on device"), std::string::npos) << err;
    EXPECT_FALSE(exists_matching(".part"));
    for (const auto& e : fs::directory_iterator(".")) {
        const std::string name = e.path().filename().string();
        if (name.size() == 10 && name[0] == 'd' && name.ends_with(".seg")) {
            EXPECT_EQ(fs::file_size(name), 10u * (240u + 4u * 500u)) << name;
        }
    }
    fs::current_path("..");
}

// Standard output closed or full: the console lines go nowhere, never into
// an output file, and a failed write of the help is an error.
TEST(DvelProgram, ClosedOrFullStandardOutput) {
    seg::testing::ScratchDir dir;
    write_gather();
    const std::string closed = "exec 1>&- ; PATH=/nonexistent '" + program() + "' " + kArgs + " </dev/null 2>err.txt";
    const int status = std::system(closed.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3) << read_file("err.txt");  // no gnuplot on PATH
    EXPECT_EQ(read_file("dvelvsp..lst").find("Freq="), std::string::npos);
    EXPECT_EQ(read_file("dvelvsp..lst").find("Traces Processed"), std::string::npos);
    EXPECT_EQ(count(read_file("dvel.his"), "\n"), 3);

    const int help = std::system(("'" + program() + "' -h </dev/null >/dev/full 2>err.txt").c_str());
    EXPECT_TRUE(WIFEXITED(help) && WEXITSTATUS(help) == 1);
    EXPECT_NE(read_file("err.txt").find("dvel: cannot write standard output"), std::string::npos)
        << read_file("err.txt");
}

TEST(DvelProgram, MissingInputExitsOneAndCreatesNothing) {
    seg::testing::ScratchDir dir;
    EXPECT_EQ(run("", "absent.seg 100 550 1500 3000 9 20 40 10 10 -1 0"), 1);
    EXPECT_NE(read_file("err.txt").find("absent.seg"), std::string::npos);
    for (const auto& entry : fs::directory_iterator("."))
        EXPECT_TRUE(entry.path().filename() == "out.txt" || entry.path().filename() == "err.txt")
            << entry.path();
}

}  // namespace
