// Rendering the scripts with the real gnuplot. Skipped where gnuplot is not
// installed.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "dvel/plots/expected_text.h"
#include "dvel/plots/plots.h"
#include "fields/fields.h"
#include "seg/testing/gather.h"
#include "seg/testing/program.h"

namespace {

namespace fs = std::filesystem;
using dvel::plots_testing::lines_of;
using seg::testing::read_file;
using seg::testing::ScratchDir;

bool gnuplot_on_path() { return !seg::testing::on_path("gnuplot").empty(); }

#define SKIP_WITHOUT_GNUPLOT()                                                 \
    do {                                                                       \
        if (!gnuplot_on_path()) GTEST_SKIP() << "gnuplot is absent from PATH"; \
    } while (0)

// Runs gnuplot on `script` in the current directory with its standard output
// and error kept in files; env as for seg::testing::start_program.
// Returns gnuplot's exit status, -1 when it did not exit normally.
int gnuplot(const std::string& script, const std::string& out_file, const std::string& err_file,
            char** env = nullptr) {
    return seg::testing::finish_program(seg::testing::start_program(
        seg::testing::on_path("gnuplot"), {script}, fs::current_path(), out_file, err_file, env));
}

// The lines of gnuplot's standard error that report a fault in a script: an
// error, or a message pointing at a script line ("line N:"). The colour and
// contour scripts first plot on gnuplot's default terminal, which without a
// display is "unknown": gnuplot then warns "Plotting with an 'unknown'
// terminal. No output will be generated." That warning is expected (the
// image is drawn afterwards on the PNG terminal) and is not a fault.
std::vector<std::string> faults(const std::string& stderr_text) {
    auto is_fault = [](const std::string& line) {
        std::string lower = line;
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (lower.find("error") != std::string::npos) return true;
        for (std::size_t at = lower.find("line "); at != std::string::npos;
             at = lower.find("line ", at + 1)) {
            std::size_t k = at + 5;
            while (k < lower.size() && std::isdigit(static_cast<unsigned char>(lower[k]))) ++k;
            if (k > at + 5 && k < lower.size() && lower[k] == ':') return true;
        }
        return false;
    };
    std::vector<std::string> found;
    for (const std::string& line : lines_of(stderr_text))
        if (is_fault(line)) found.push_back(line);
    return found;
}

// A semblance table of 3 frequencies by 5 trial velocities, one point per
// line: frequency, velocity, semblance, each sci(14,7), one blank between.
void write_semblance_table() {
    std::ofstream out("semblance.dat");
    const float freqs[3] = {10.0f, 15.0f, 20.0f};
    const float sembs[3][5] = {{0.10f, 0.35f, 0.80f, 0.40f, 0.15f},
                               {0.12f, 0.50f, 0.90f, 0.45f, 0.20f},
                               {0.08f, 0.30f, 0.70f, 0.65f, 0.25f}};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 5; ++j)
            out << fields::sci(freqs[i], 14, 7) << fields::sp(1)
                << fields::sci(500.0f + 250.0f * static_cast<float>(j), 14, 7) << fields::sp(1)
                << fields::sci(sembs[i][j], 14, 7) << '\n';
}

// Width and height of a PNG file from its IHDR chunk, or {0, 0} when the
// file is not a PNG.
std::pair<unsigned, unsigned> png_size(const std::string& bytes) {
    static const std::string signature("\x89PNG\r\n\x1a\n", 8);
    if (bytes.size() < 24 || bytes.compare(0, 8, signature) != 0 || bytes.compare(12, 4, "IHDR") != 0)
        return {0, 0};
    auto be32 = [&](std::size_t at) {
        unsigned v = 0;
        for (std::size_t k = 0; k < 4; ++k) v = (v << 8) | static_cast<unsigned char>(bytes[at + k]);
        return v;
    };
    return {be32(16), be32(20)};
}

int page_count(const std::string& postscript) {
    int pages = 0;
    for (const std::string& line : lines_of(postscript))
        if (line.rfind("%%Page:", 0) == 0) ++pages;
    return pages;
}

// The fault rule above does catch what gnuplot prints for a broken script,
// so the rendering checks below cannot pass for want of recognising one.
TEST(Rendering, FaultRuleRecognisesGnuplotMessages) {
    SKIP_WITHOUT_GNUPLOT();
    ScratchDir dir;
    {
        std::ofstream bad("bad.gp");
        bad << "set terminal postscript\nset output 'bad.ps'\nplott sin(x)\n";
    }
    EXPECT_NE(gnuplot("bad.gp", "out.txt", "err.txt"), 0);
    EXPECT_FALSE(faults(read_file("err.txt")).empty()) << read_file("err.txt");
    EXPECT_EQ(faults("\"dvel.gp\" line 24: warning: Skipping data file with no valid points\n"
                     "Fatal Error\n")
                  .size(),
              2u);
    EXPECT_TRUE(faults("WARNING: Plotting with an 'unknown' terminal.\n"
                       "No output will be generated. Please select a terminal with 'set "
                       "terminal'.\n")
                    .empty());
}

TEST(Rendering, DispersionScriptGivesPostScript) {
    SKIP_WITHOUT_GNUPLOT();
    ScratchDir dir;
    const float f[3] = {10.0f, 15.0f, 20.0f}, v[3] = {1650.0f, 1720.5f, 1800.25f},
                e[3] = {12.5f, 8.0f, 20.0f}, s[3] = {0.8f, 0.9f, 0.7f};
    dvel::gvplot2(3, f, v, e, s, -12.5f, 150.0f, "ABCD", 2017, 5);
    EXPECT_EQ(gnuplot("dvel.gp", "out.txt", "err.txt"), 0);
    const std::string err = read_file("err.txt");
    EXPECT_TRUE(faults(err).empty()) << err;
    EXPECT_EQ(read_file("dvel.ps").substr(0, 4), "%!PS");
}

TEST(Rendering, QcScriptGivesOnePagePerFrequency) {
    SKIP_WITHOUT_GNUPLOT();
    ScratchDir dir;
    const float elev[4] = {-10.0f, 0.0f, 10.0f, 20.0f};
    const float shifts[3][4] = {
        {0.001f, -0.002f, 0.0005f, 0.0f}, {0.004f, 0.002f, 0.003f, 0.001f}, {-0.001f, 0.0f, 0.002f, 0.001f}};
    dvel::QcPlot qc;
    for (int k = 0; k < 3; ++k)
        qc.gvplot(4, elev, shifts[k], 1650.0f, 0.0005f * static_cast<float>(k), 12.0f,
                  10.0f + 5.0f * static_cast<float>(k), "ABCD", 2017, 5, k == 2 ? 1 : 0);
    EXPECT_EQ(gnuplot("dvelqc.gp", "out.txt", "err.txt"), 0);
    const std::string err = read_file("err.txt");
    EXPECT_TRUE(faults(err).empty()) << err;
    const std::string ps = read_file("dvelqc.ps");
    EXPECT_EQ(ps.substr(0, 4), "%!PS");
    EXPECT_EQ(page_count(ps), 3);
}

// Every byte value, four to a label, in both scripts that carry the label:
// each renders cleanly, and a label built to leave the title string and run
// a shell command ("'", line end, "!x") runs nothing.
TEST(Rendering, LabelsOfEveryByteAreDataNotScript) {
    SKIP_WITHOUT_GNUPLOT();
    ScratchDir dir;
    // An "x" command on PATH that would leave a mark if gnuplot ran it.
    {
        std::ofstream x("x");
        x << "#!/bin/sh\ntouch ran-x\n";
    }
    fs::permissions("x", fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::add);
    const char* path = std::getenv("PATH");
    seg::testing::Environment dot_first("PATH", std::string(".:") + (path ? path : ""));
    std::vector<std::string> labels = {std::string("'\n!x", 4)};
    for (int b = 0; b < 256; b += 4) {
        std::string label;
        for (int k = 0; k < 4; ++k) label += static_cast<char>(b + k);
        labels.push_back(label);
    }
    const float f[2] = {10.0f, 20.0f}, v[2] = {1650.0f, 1720.5f}, e[2] = {12.5f, 8.0f}, s[2] = {0.8f, 0.9f};
    const float elev[2] = {-10.0f, 0.0f}, shifts[2] = {0.001f, -0.002f};
    for (const std::string& label : labels) {
        SCOPED_TRACE(static_cast<int>(static_cast<unsigned char>(label[1])));
        dvel::gvplot2(2, f, v, e, s, -12.5f, 150.0f, label, 2017, 5);
        dvel::QcPlot qc;
        qc.gvplot(2, elev, shifts, 1650.0f, 0.0f, 12.0f, 10.0f, label, 2017, 5, 1);
        for (const char* script : {"dvel", "dvelqc"}) {
            const std::string name(script);
            EXPECT_EQ(gnuplot(name + ".gp", "out.txt", "err.txt", dot_first.vars()), 0) << script;
            // Braces and the like are markup of gnuplot's enhanced text: an
            // unmatched one draws as it stands, with a warning.
            for (const std::string& fault : faults(read_file("err.txt")))
                EXPECT_NE(fault.find("enhanced text mode parser"), std::string::npos)
                    << script << ": " << fault;
            EXPECT_EQ(read_file(name + ".ps").substr(0, 4), "%!PS") << script;
        }
    }
    EXPECT_FALSE(fs::exists("ran-x"));
}

TEST(Rendering, SurfaceMapsGivePngImages) {
    SKIP_WITHOUT_GNUPLOT();
    ScratchDir dir;
    write_semblance_table();
    std::ostringstream console;
    std::vector<int> status;
    int n = 0;
    dvel::fgnuplot(
        [&](std::string_view command) {
            // "gnuplot SCRIPT", run as the command interpreter would run it.
            std::istringstream words{std::string(command)};
            std::string program, script, more;
            words >> program >> script;
            EXPECT_EQ(program, "gnuplot") << command;
            EXPECT_FALSE(words >> more) << command;
            const std::string k = std::to_string(++n);
            status.push_back(gnuplot(script, "out" + k + ".txt", "err" + k + ".txt"));
        },
        console);
    ASSERT_EQ(status.size(), 2u);
    for (int k = 1; k <= 2; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(status[k - 1], 0);
        const std::string err = read_file("err" + std::to_string(k) + ".txt");
        EXPECT_TRUE(faults(err).empty()) << err;
    }
    for (const char* image : {"clrplot.png", "cntplot.png"}) {
        SCOPED_TRACE(image);
        const auto [width, height] = png_size(read_file(image));
        EXPECT_EQ(width, 1024u);
        EXPECT_EQ(height, 768u);
    }
}

}  // namespace
