// The built vspq handed a SEG-Y file or a big-endian trace file: the
// message says what the file is and gives the segy2seg command that
// converts it, and that command, run as given, makes the trace file vspq
// reads.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "seg/testing/foreign.h"
#include "seg/testing/gather.h"
#include "seg/testing/program.h"

namespace {

namespace fs = std::filesystem;
using seg::testing::ProgramRun;
using seg::testing::read_file;
using seg::testing::run_program;

// Twelve traces of 400 samples of 0.5 ms, with a few header fields beyond
// the geometry (trace numbers, FFID, trace identification code) that a
// conversion must keep at their positions.
std::vector<seg::testing::TraceSpec> gather() {
    return seg::testing::plane_wave_gather(12, 400, 0.0005f, 100.0f, 20.0f, 2000.0f, 60.0f, 0.05f);
}
std::vector<std::vector<seg::testing::HeaderValue>> more() {
    std::vector<std::vector<seg::testing::HeaderValue>> m;
    for (int k = 0; k < 12; ++k) m.push_back({{1, 4, k + 1}, {9, 4, 4711}, {29, 2, 1}, {181, 4, -3 * k}});
    return m;
}

// The same with scalars of 0 in every header, as field files carry them:
// converted as the message says, they become the 1 of gather().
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

TEST(VspqForeignInput, NamesTheFileKindAndAConversionThatWorks) {
    const std::vector<Foreign> cases = {
        {"walk.sgy", [](const std::string& f) { seg::testing::write_segy(f, gather(), more()); },
         "vspq: gather 'walk.sgy' looks like a SEG-Y file, not a trace file; convert it with: segy2seg "
         "walk.sgy walk.seg\n"},
        {"shot.su",
         [](const std::string& f) { seg::testing::write_trace_records(f, gather(), true, more()); },
         "vspq: gather 'shot.su' looks like a big-endian trace file (as Seismic Unix writes them), not a "
         "little-endian one; convert it with: segy2seg --input-format be-seg shot.su shot.seg\n"},
        {"field.sgy", [](const std::string& f) { seg::testing::write_segy(f, zero_scalar_gather(), more()); },
         "vspq: gather 'field.sgy' looks like a SEG-Y file, not a trace file; convert it with: segy2seg "
         "--zero-scalars-as-one field.sgy field.seg\n"},
        {"line.su",
         [](const std::string& f) {
             seg::testing::write_trace_records(f, zero_scalar_gather(), true, more());
         },
         "vspq: gather 'line.su' looks like a big-endian trace file (as Seismic Unix writes them), not a "
         "little-endian one; convert it with: segy2seg --zero-scalars-as-one --input-format be-seg line.su "
         "line.seg\n"},
    };
    for (const Foreign& c : cases) {
        seg::testing::ScratchDir dir;
        c.write(c.name);
        const ProgramRun r = run_program("vspq", {c.name, "100", "320"});
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_EQ(r.err, c.message) << c.name;
        if (!fs::exists(seg::testing::program_dir() / "segy2seg")) continue;  // built without segyio
        // The command after "convert it with: segy2seg", run as a user
        // would, gives the little-endian trace file of the same traces.
        const std::string command = c.message.substr(c.message.find("segy2seg ") + 9);
        std::istringstream words(command);
        std::vector<std::string> args;
        for (std::string w; words >> w;) args.push_back(w);
        const ProgramRun convert = run_program("segy2seg", args);
        ASSERT_EQ(convert.status, 0) << convert.err;
        seg::testing::write_trace_records("expected.seg", gather(), false, more());
        EXPECT_EQ(read_file(args.back()), read_file("expected.seg")) << c.name;
    }
}

}  // namespace
