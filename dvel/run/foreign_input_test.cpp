// The built dvel handed a file that is not a little-endian trace file: a
// SEG-Y file or a big-endian trace file is named as what it is, with the
// segy2seg command that converts it; any other malformed file keeps its
// own message.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "seg/testing/foreign.h"
#include "seg/testing/gather.h"
#include "seg/testing/program.h"

namespace {

namespace fs = std::filesystem;
using seg::testing::ProgramRun;
using seg::testing::run_program;

// Ten traces of 500 samples of 1 ms, as dvel analyses them.
std::vector<seg::testing::TraceSpec> gather() {
    return seg::testing::plane_wave_gather(10, 500, 0.001f, 100.0f, 50.0f, 2000.0f, 30.0f, 0.05f);
}

// The same with scalars of 0 in every header, as field files carry them.
std::vector<seg::testing::TraceSpec> zero_scalar_gather() {
    std::vector<seg::testing::TraceSpec> g = gather();
    for (seg::testing::TraceSpec& t : g) t.elevation_scalar = t.coordinate_scalar = 0;
    return g;
}

struct Foreign {
    const char* name;
    std::function<void(const std::string&)> write;
    std::string message;  // the whole of standard error
};

TEST(DvelForeignInput, SaysWhatTheFileIsAndHowToConvertIt) {
    const std::vector<Foreign> cases = {
        {"walk.sgy", [](const std::string& f) { seg::testing::write_segy(f, gather()); },
         "dvel: input file 'walk.sgy' looks like a SEG-Y file, not a trace file; convert it with: "
         "segy2seg walk.sgy walk.seg\n"},
        {"shot 1.su", [](const std::string& f) { seg::testing::write_trace_records(f, gather(), true); },
         "dvel: input file 'shot 1.su' looks like a big-endian trace file (as Seismic Unix writes them), not "
         "a little-endian one; convert it with: segy2seg --input-format be-seg 'shot 1.su' 'shot 1.seg'\n"},
        {"be.seg", [](const std::string& f) { seg::testing::write_trace_records(f, gather(), true); },
         "dvel: input file 'be.seg' looks like a big-endian trace file (as Seismic Unix writes them), not a "
         "little-endian one; convert it with: segy2seg --input-format be-seg be.seg be-converted.seg\n"},
        // Scalars of 0: the command writes 1 in their place.
        {"field.sgy", [](const std::string& f) { seg::testing::write_segy(f, zero_scalar_gather()); },
         "dvel: input file 'field.sgy' looks like a SEG-Y file, not a trace file; convert it with: "
         "segy2seg --zero-scalars-as-one field.sgy field.seg\n"},
        {"line.su",
         [](const std::string& f) { seg::testing::write_trace_records(f, zero_scalar_gather(), true); },
         "dvel: input file 'line.su' looks like a big-endian trace file (as Seismic Unix writes them), not a "
         "little-endian one; convert it with: segy2seg --zero-scalars-as-one --input-format be-seg line.su "
         "line.seg\n"},
        // Neither (text throughout, so no SEG-Y format code): the trace
        // file reader's own words.
        {"text.seg", [](const std::string& f) { std::ofstream(f) << std::string(5000, 'x'); },
         "dvel: input file 'text.seg' holds no whole trace record\n"},
    };
    for (const Foreign& c : cases) {
        seg::testing::ScratchDir dir;
        c.write(c.name);
        const ProgramRun r = run_program(
            "dvel-nopause", {c.name, "100", "550", "1500", "3000", "9", "20", "40", "10", "10", "-1", "0"});
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_EQ(r.err, c.message) << c.name;
        // Refused before anything is written.
        std::vector<std::string> left;
        for (const auto& e : fs::directory_iterator(".")) left.push_back(e.path().filename().string());
        EXPECT_EQ(left, std::vector<std::string>{c.name}) << c.name;
    }
}

}  // namespace
