#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sstream>
#include <string>

#include "dvel/plots/plots.h"
#include "fields/fields.h"
#include "seg/testing/gather.h"

namespace {

using seg::testing::ScratchDir;

struct Writer {
    const char* script;  // the file the failure is arranged for
    std::function<void()> write;
};

void dispersion() {
    const float f[2] = {10.0f, 20.0f}, v[2] = {800.0f, 900.0f}, e[2] = {1.0f, 2.0f}, s[2] = {0.5f, 0.6f};
    dvel::gvplot2(2, f, v, e, s, 0.0f, 100.0f, "ABCD", 2017, 5);
}

void qc_page(bool lastflag) {
    const float elev[2] = {0.0f, 10.0f}, shifts[2] = {0.001f, -0.001f};
    dvel::QcPlot qc;
    qc.gvplot(2, elev, shifts, 800.0f, 0.0f, 5.0f, 20.0f, "ABCD", 2017, 5, lastflag);
}

void surfaces() {
    std::ostringstream console;
    dvel::fgnuplot([](std::string_view) {}, console);
}

const Writer kWriters[] = {
    {"dvel.gp", dispersion},
    {"dvelqc.gp", [] { qc_page(true); }},
    {"dvelqc.gp", [] { qc_page(false); }},  // failure found before the script is closed
    {"GRYplot.gp", surfaces},
    {"MSHplot.gp", surfaces},
    {"CLRplot.gp", surfaces},
    {"CNTplot.gp", surfaces},
};

// Expects `write` to throw fields::OutputError whose message names `script`.
void expect_io_error(const Writer& w) {
    try {
        w.write();
        ADD_FAILURE() << "no OutputError for " << w.script;
    } catch (const fields::OutputError& e) {
        EXPECT_NE(std::string(e.what()).find(w.script), std::string::npos) << e.what();
    }
}

// A directory in the script's place: the script cannot be created.
TEST(PlotScripts, ScriptThatCannotBeCreatedThrowsOutputError) {
    for (const Writer& w : kWriters) {
        SCOPED_TRACE(w.script);
        ScratchDir dir;
        std::filesystem::create_directory(w.script);
        expect_io_error(w);
    }
}

// The script's name leads to a device that refuses every write: opening
// succeeds and the failure shows only when the text is pushed out.
TEST(PlotScripts, ScriptThatCannotBeWrittenThrowsOutputError) {
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "/dev/full is absent";
    for (const Writer& w : kWriters) {
        SCOPED_TRACE(w.script);
        ScratchDir dir;
        std::filesystem::create_symlink("/dev/full", w.script);
        expect_io_error(w);
    }
}

}  // namespace
