// The built dvel program run as a user runs it, in a scratch directory, with
// the real gnuplot and touch.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "seg/testing/gather.h"

namespace {

namespace fs = std::filesystem;
using seg::testing::read_file;

std::string program() {
    const char* dir = std::getenv("DVEL_BIN_DIR");
    return std::string(dir ? dir : ".") + "/dvel";
}

bool have_gnuplot() { return std::system("command -v gnuplot >/dev/null 2>&1") == 0; }

int run(const std::string& env, const std::string& arguments) {
    const std::string cmd = env + " '" + program() + "' " + arguments + " </dev/null >out.txt 2>err.txt";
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
    ASSERT_EQ(run("", kArgs), 0) << read_file("err.txt");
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

TEST(DvelProgram, MissingInputExitsOneAndCreatesNothing) {
    seg::testing::ScratchDir dir;
    EXPECT_EQ(run("", "absent.seg 100 550 1500 3000 9 20 40 10 10 -1 0"), 1);
    EXPECT_NE(read_file("err.txt").find("absent.seg"), std::string::npos);
    for (const auto& entry : fs::directory_iterator("."))
        EXPECT_TRUE(entry.path().filename() == "out.txt" || entry.path().filename() == "err.txt")
            << entry.path();
}

}  // namespace
