// Known-answer runs: synthvsp writes gathers whose direct arrival follows
// the constant-Q model with a known Q, c0 and f0; the built vspq measures
// them as a user runs it, and its JSON must agree with the model.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <numbers>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/dir_lock.h"
#include "seg/testing/gather.h"
#include "seg/testing/program.h"

namespace {

using nlohmann::json;
using seg::testing::read_file;
using seg::testing::run_program;
using seg::testing::ScratchDir;

constexpr double kInf = std::numeric_limits<double>::infinity();

// A synthvsp gather: 48 receivers 100..570 m deep, 2000 samples of 0.5 ms,
// 2000 m/s at 100 Hz, source time 0.1 s, and the case's options.
struct Case {
    double q;
    double offset;
    std::string noise;    // --noise level, "" for none
    std::string dead;     // --dead list
    std::string reverse;  // --reverse list
};

// Input:  v a number. Output: its shortest text, as a command line takes it.
std::string text_of(double v) {
    std::ostringstream s;
    s << v;
    return s.str();
}

// Writes the case's gather as g.seg (expects synthvsp to succeed).
void generate(const Case& c) {
    std::vector<std::string> args = {
        "--out", "g.seg", "--depths", "100,10,48", "--offset", text_of(c.offset),
        "--ns",  "2000",  "--dt",     "0.0005",    "--c0",     "2000",
        "--f0",  "100",   "--t0",     "0.1",       "--q",      std::isinf(c.q) ? "inf" : text_of(c.q)};
    if (!c.noise.empty()) args.insert(args.end(), {"--noise", c.noise});
    if (!c.dead.empty()) args.insert(args.end(), {"--dead", c.dead});
    if (!c.reverse.empty()) args.insert(args.end(), {"--reverse", c.reverse});
    const seg::testing::ProgramRun r = run_program("synthvsp", args);
    ASSERT_EQ(r.status, 0) << r.err;
}

// Runs vspq on g.seg (window 100..570 m, no figure) and reads its JSON.
json measure(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"g.seg", "-100", "-570", "--no-plot"};
    args.insert(args.end(), extra.begin(), extra.end());
    const seg::testing::ProgramRun r = run_program("vspq", args);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    return json::parse(read_file("vspq.json"));
}

// The model's phase velocity at f.
double truth(double f, double q) {
    const double g = std::isinf(q) ? 0.0 : std::atan(1.0 / q) / std::numbers::pi;
    return 2000.0 * std::pow(f / 100.0, g);
}

// RMS relative error of the measured phase velocities.
double velocity_rms(const json& j, double q) {
    double sum = 0.0;
    int n = 0;
    for (const json& row : j["phase_velocity"]) {
        const double f = row["frequency_hz"], c = row["velocity_m_s"];
        const double e = (c - truth(f, q)) / truth(f, q);
        sum += e * e;
        ++n;
    }
    EXPECT_GT(n, 10);
    return std::sqrt(sum / n);
}

// 1/Q of an estimate checked against the truth: within `relative` of it,
// or within 0.0005 when Q is infinite.
void expect_inverse_q(const json& estimate, double q, double relative, const std::string& what) {
    const double iq = estimate["inverse_q"];
    if (std::isinf(q))
        EXPECT_LT(std::fabs(iq), 0.0005) << what;
    else
        EXPECT_LT(std::fabs(iq * q - 1.0), relative) << what << ": 1/Q " << iq;
}

TEST(VspqKnownAnswer, NoiseFreeGathers) {
    const Case cases[] = {{kInf, 30, "", "", ""}, {100, 30, "", "", ""}, {50, 30, "", "", ""},
                          {30, 30, "", "", ""},   {15, 30, "", "", ""},  {30, 600, "", "", ""},
                          {15, 600, "", "", ""},  {100, 600, "", "", ""}};
    for (const Case& c : cases) {
        ScratchDir dir;
        const std::string what = "Q " + text_of(c.q) + " offset " + text_of(c.offset);
        generate(c);
        const json j = measure();
        EXPECT_EQ(j["traces_used"], 48) << what;
        expect_inverse_q(j["q_spectral_ratio"], c.q, 0.05, what + " spectral ratio");
        expect_inverse_q(j["q_dispersion"], c.q, c.q <= 50 ? 0.15 : 0.30, what + " dispersion");
        EXPECT_LT(velocity_rms(j, c.q), 0.001) << what;
        // The reference velocity is the model's at the reference frequency.
        const double fr = j["q_dispersion"]["reference_frequency_hz"];
        EXPECT_NEAR(j["q_dispersion"]["reference_velocity_m_s"].get<double>(), truth(fr, c.q), 0.001 * 2000)
            << what;
    }
}

TEST(VspqKnownAnswer, NoiseOfOnePercent) {
    for (double q : {100.0, 50.0, 30.0, 15.0}) {
        ScratchDir dir;
        const std::string what = "Q " + text_of(q);
        generate({q, 30, "0.01", "", ""});
        const json j = measure();
        const json& sr = j["q_spectral_ratio"];
        expect_inverse_q(sr, q, 0.20, what);
        // The interval of Q covers the truth.
        ASSERT_FALSE(sr["ci95"][0].is_null()) << what;
        EXPECT_LE(sr["ci95"][0].get<double>(), q) << what;
        EXPECT_TRUE(sr["ci95"][1].is_null() || sr["ci95"][1].get<double>() >= q) << what;
    }
    // No loss: 1/Q near 0 and an interval of 1/Q that holds 0.
    ScratchDir dir;
    generate({kInf, 30, "0.01", "", ""});
    const json j = measure();
    expect_inverse_q(j["q_spectral_ratio"], kInf, 0.0, "Q inf");
    EXPECT_LE(j["q_spectral_ratio"]["inverse_q_ci95"][0].get<double>(), 0.0);
    EXPECT_GE(j["q_spectral_ratio"]["inverse_q_ci95"][1].get<double>(), 0.0);
    EXPECT_TRUE(j["q_spectral_ratio"]["ci95"][1].is_null());
}

TEST(VspqKnownAnswer, DeadAndReversedTraces) {
    ScratchDir dir;
    generate({30, 200, "", "5,6,40", "7,30,31"});
    const json j = measure();
    EXPECT_EQ(j["traces_used"], 45);
    ASSERT_EQ(j["traces_rejected"].size(), 3u);
    const int dead[] = {5, 6, 40};
    for (std::size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(j["traces_rejected"][k]["trace"], dead[k]);
        EXPECT_EQ(j["traces_rejected"][k]["reason"], "dead: no energy");
    }
    EXPECT_EQ(j["traces_reversed"], json::array({7, 30, 31}));
    expect_inverse_q(j["q_spectral_ratio"], 30, 0.05, "spectral ratio");
    expect_inverse_q(j["q_dispersion"], 30, 0.15, "dispersion");
    EXPECT_LT(velocity_rms(j, 30), 0.001);
}

// Multiplies the samples of each record of the trace file `path` by
// factors[record - 1], in place (samples are little-endian IEEE floats after
// a 240-byte header, whatever the host's byte order).
void scale_traces(const std::string& path, int ns, const std::vector<double>& factors) {
    std::string bytes = read_file(path);
    const std::size_t record = 240 + 4 * static_cast<std::size_t>(ns);
    ASSERT_EQ(bytes.size(), record * factors.size());
    for (std::size_t i = 0; i < factors.size(); ++i)
        for (std::size_t k = 0; k < static_cast<std::size_t>(ns); ++k) {
            unsigned char* p = reinterpret_cast<unsigned char*>(&bytes[i * record + 240 + 4 * k]);
            std::uint32_t u = p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
            u = std::bit_cast<std::uint32_t>(static_cast<float>(std::bit_cast<float>(u) * factors[i]));
            for (int b = 0; b < 4; ++b) p[b] = static_cast<unsigned char>(u >> (8 * b));
        }
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

TEST(VspqKnownAnswer, SpreadingAndCouplingCancel) {
    // 1/r spreading and a coupling factor per receiver (0.6 to 1.4) are the
    // same at every frequency: the trace terms of the fit take them up.
    ScratchDir dir;
    generate({30, 200, "", "", ""});
    std::vector<double> factors;
    for (int i = 1; i <= 48; ++i)
        factors.push_back(100.0 / std::hypot(100.0 + 10.0 * (i - 1), 200.0) *
                          (1.0 + 0.4 * std::sin(1.7 * i)));
    scale_traces("g.seg", 2000, factors);
    const json j = measure();
    EXPECT_EQ(j["traces_used"], 48);
    expect_inverse_q(j["q_spectral_ratio"], 30, 0.05, "spectral ratio");
    expect_inverse_q(j["q_dispersion"], 30, 0.15, "dispersion");
    EXPECT_LT(velocity_rms(j, 30), 0.001);
}

// Straight-ray first breaks of the gather's receivers, 5 ms early, minus
// the traces in `skip`, as `trace time` lines.
std::string picks_text(const std::vector<int>& skip) {
    std::string s;
    for (int i = 1; i <= 48; ++i) {
        if (std::find(skip.begin(), skip.end(), i) != skip.end()) continue;
        const double depth = 100.0 + 10.0 * (i - 1);
        char line[64];
        std::snprintf(line, sizeof line, " %5d %10.6f\n", i, 0.1 + std::hypot(depth, 30.0) / 2000.0 - 0.005);
        s += line;
    }
    return s;
}

TEST(VspqKnownAnswer, GivenPicksBandAndGate) {
    ScratchDir dir;
    generate({30, 30, "", "", ""});
    std::ofstream("picks.txt") << picks_text({12, 13});
    const json j = measure(
        {"--picks", "picks.txt", "--band", "20", "150", "--gate", "0.15", "--reference-frequency", "100"});
    EXPECT_EQ(j["traces_used"], 46);
    ASSERT_EQ(j["traces_rejected"].size(), 2u);
    EXPECT_EQ(j["traces_rejected"][0]["trace"], 12);
    EXPECT_EQ(j["traces_rejected"][0]["reason"], "no pick in 'picks.txt'");
    EXPECT_NEAR(j["band_hz"][0].get<double>(), 20.0, 1e-3);
    EXPECT_NEAR(j["band_hz"][1].get<double>(), 150.0, 1e-3);
    EXPECT_FALSE(j["band_chosen"].get<bool>());
    EXPECT_NEAR(j["gate_s"].get<double>(), 0.15, 1e-12);
    EXPECT_NEAR(j["q_dispersion"]["reference_frequency_hz"].get<double>(), 100.0, 1e-12);
    EXPECT_NEAR(j["q_dispersion"]["reference_velocity_m_s"].get<double>(), 2000.0, 2.0);
    expect_inverse_q(j["q_spectral_ratio"], 30, 0.05, "spectral ratio");
    expect_inverse_q(j["q_dispersion"], 30, 0.15, "dispersion");
}

TEST(VspqKnownAnswer, HistoryRowsOfTheLastRun) {
    ScratchDir dir;
    generate({30, 30, "", "", ""});
    // An earlier run of other rows, then the last run: the model at Q 50,
    // with the errors dvel writes, in dvel's number format.
    std::string his =
        "  1.0000000E+01  1.5000000E+03  1.0000000E+00  9.0E-01  1.0E-01  1.0E-02\n"
        "  2.0000000E+01  1.4000000E+03  1.0000000E+00  9.0E-01  1.0E-01  1.0E-02\n";
    for (int f = 10; f <= 90; f += 10) {
        char line[128];
        std::snprintf(line, sizeof line, "  %.7E  %.7E  %.7E  9.0E-01  1.0E-01  1.0E-02\n", double(f),
                      truth(f, 50), 0.5);
        his += line;
    }
    std::ofstream("dvel.his") << his;
    const json j = measure({"--history", "dvel.his"});
    ASSERT_TRUE(j.contains("q_dispersion_history"));
    expect_inverse_q(j["q_dispersion_history"], 50, 0.01, "history");
    expect_inverse_q(j["q_dispersion"], 30, 0.15, "dispersion");
}

TEST(VspqKnownAnswer, FigureAndOutputNames) {
    if (seg::testing::on_path("gnuplot").empty()) GTEST_SKIP() << "gnuplot not installed";
    ScratchDir dir;
    generate({30, 30, "", "", ""});
    const seg::testing::ProgramRun r = run_program(
        "vspq", {"g.seg", "100", "570", "--json", "r's.json", "--csv", "t.csv", "--plot", "a 'b'.png"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("spectral ratio:   Q 30.0"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("agree within their uncertainties"), std::string::npos) << r.out;
    EXPECT_EQ(read_file("a 'b'.png").substr(1, 3), "PNG");
    EXPECT_EQ(read_file("t.csv").substr(0, 13), "frequency_hz,");
    EXPECT_TRUE(json::parse(read_file("r's.json")).contains("q_spectral_ratio"));
    // Nothing else left behind: no temporaries.
    int entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(".")) {
        (void)e;
        ++entries;
    }
    EXPECT_EQ(entries, 6);  // g.seg, g.vel, the three outputs and the (empty) lock file .vspq.lock
}

// The misfit of each fit: a gather whose loss is one linear solid (Q
// peaked at 40 Hz, far from constant over the band) is called poorly
// described by both fits, on the console, on stderr and in the JSON; a
// noisy constant-Q gather fits within its noise (reduced chi-square near 1).
TEST(VspqKnownAnswer, MisfitSaysWhenConstantQMissesThePoints) {
    const struct {
        const char* what;
        std::vector<std::string> earth;
        bool poor;
    } cases[] = {
        {"one linear solid", {"--q", "15", "--sls", "40,40,1"}, true},
        {"constant Q 30 with noise", {"--q", "30", "--noise-peak", "0.02"}, false},
    };
    for (const auto& c : cases) {
        ScratchDir dir;
        std::vector<std::string> args = {"--out", "g.seg", "--depths", "100,10,48", "--offset",
                                         "30",    "--ns",  "2000",     "--dt",      "0.0005",
                                         "--t0",  "0.1",   "--c0",     "2000"};
        args.insert(args.end(), c.earth.begin(), c.earth.end());
        const seg::testing::ProgramRun s = run_program("synthvsp", args);
        ASSERT_EQ(s.status, 0) << s.err;
        const seg::testing::ProgramRun r = run_program("vspq", {"g.seg", "-100", "-570", "--no-plot"});
        ASSERT_EQ(r.status, 0) << r.err;
        const json j = json::parse(read_file("vspq.json"));
        for (const char* fit : {"q_spectral_ratio", "q_dispersion"}) {
            const json& m = j[fit]["misfit"];
            const double reduced = m["reduced_chi2"], limit = m["limit"];
            EXPECT_EQ(m["poor"].get<bool>(), c.poor) << c.what << " " << fit;
            EXPECT_GT(m["dof"].get<int>(), 10) << c.what << " " << fit;
            if (c.poor) {
                EXPECT_GT(reduced, 3.0 * limit) << c.what << " " << fit;
            } else {
                EXPECT_GT(reduced, 0.5) << c.what << " " << fit;
                EXPECT_LT(reduced, 2.0) << c.what << " " << fit;
            }
        }
        const std::string stderr_sr =
            "vspq: warning: gather 'g.seg': the spectral ratios do not follow one Q";
        const std::string stderr_d =
            "vspq: warning: gather 'g.seg': the phase velocities do not follow the constant-Q curve";
        EXPECT_EQ(r.err.find(stderr_sr) != std::string::npos, c.poor) << c.what << r.err;
        EXPECT_EQ(r.err.find(stderr_d) != std::string::npos, c.poor) << c.what << r.err;
        EXPECT_EQ(j["warnings"].size(), c.poor ? 2u : 0u) << c.what;
        // No verdict on the agreement of two estimates that describe no
        // constant-Q rock: said why instead, and q_agree null.
        const std::string refused =
            "\n  the two estimates are not compared: the spectral-ratio and dispersion fits do not describe "
            "the "
            "data\n";
        EXPECT_EQ(r.out.find(refused) != std::string::npos, c.poor) << r.out;
        EXPECT_EQ(r.out.find("agree within their uncertainties") == std::string::npos, c.poor) << r.out;
        EXPECT_EQ(r.out.find("DIFFER beyond") != std::string::npos, false) << r.out;
        EXPECT_EQ(j["q_agree"].is_null(), c.poor) << c.what;
        if (c.poor)
            EXPECT_EQ(j["q_agree_reason"], "the spectral-ratio and dispersion fits do not describe the data");
        else
            EXPECT_FALSE(j.contains("q_agree_reason")) << c.what;
        // The console gives each Q its misfit, and says beside it when the
        // model fails.
        for (const char* line : {"  spectral ratio:   Q ", "  dispersion:       Q "}) {
            const std::size_t at = r.out.find(line);
            ASSERT_NE(at, std::string::npos) << r.out;
            const std::string text = r.out.substr(at, r.out.find('\n', at) - at);
            EXPECT_NE(text.find(", misfit "), std::string::npos) << text;
            EXPECT_EQ(text.find("the model does NOT describe the data") != std::string::npos, c.poor) << text;
        }
    }
}

// Every number of vspq.json carries the digits its source holds: no float
// noise from the sample interval (a band of 6 and 80 Hz, not
// 5.9999997 and 79.999996), errors with 2 digits.
TEST(VspqKnownAnswer, JsonNumbersCarryTheirPrecision) {
    ScratchDir dir;
    generate({30, 30, "", "", ""});
    const seg::testing::ProgramRun r =
        run_program("vspq", {"g.seg", "-100", "-570", "--no-plot", "--band", "5", "81", "--gate", "0.4"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string text = read_file("vspq.json");
    EXPECT_NE(text.find("\"band_hz\": [\n    6.0,\n    80.0\n  ],"), std::string::npos) << text;
    EXPECT_NE(text.find("\"gate_s\": 0.4,"), std::string::npos) << text;
    EXPECT_NE(text.find("\"pre_pick_s\": 0.05,"), std::string::npos) << text;
    EXPECT_NE(text.find("\"frequency_hz\": 12.0,"), std::string::npos) << text;
    // Significant digits of each number in the text: at most 6, and at
    // most 2 for a standard error.
    const auto digits = [](const std::string& number) {
        std::string d;
        for (char ch : number.substr(0, number.find_first_of("eE")))
            if (ch >= '0' && ch <= '9') d += ch;
        d.erase(0, std::min(d.find_first_not_of('0'), d.size()));
        while (!d.empty() && d.back() == '0') d.pop_back();
        return d.size();
    };
    std::istringstream lines(text);
    int numbers = 0;
    std::string key;
    for (std::string line; std::getline(lines, line);) {
        const std::size_t colon = line.find("\": ");
        if (colon != std::string::npos) key = line.substr(line.find('"') + 1, colon - line.find('"') - 1);
        const std::string value = colon == std::string::npos ? line : line.substr(colon + 3);
        const std::size_t start = value.find_first_of("-0123456789");
        if (start == std::string::npos || value.find('"') != std::string::npos) continue;
        const std::string number = value.substr(start, value.find_first_of(",]") - start);
        ++numbers;
        EXPECT_LE(digits(number), key.find("stderr") != std::string::npos ? 2u : 6u) << key << ": " << number;
    }
    EXPECT_GT(numbers, 100);  // the phase-velocity rows and the estimates were all seen
}

TEST(VspqKnownAnswer, LongDeepGathersKeepTheirPolarity) {
    // Long, deep constant-Q gathers: the deep pulses broaden until they no
    // longer look like the stack of the strong shallow ones. Judged against
    // the whole window, 38 of 300 traces were "polarity-corrected" and Q came
    // out 34.0 (38.1 for 500 traces); no trace is reversed here.
    ScratchDir dir;
    for (const int count : {300, 500}) {
        const std::string what = std::to_string(count) + " traces";
        const seg::testing::ProgramRun s =
            run_program("synthvsp", {"--out", "g.seg", "--depths", "100,10," + std::to_string(count), "--ns",
                                     "8000", "--dt", "0.0005", "--q", "30", "--band", "5,10,100,150"});
        ASSERT_EQ(s.status, 0) << s.err;
        const std::string deepest = std::to_string(100 + 10 * (count - 1));
        const seg::testing::ProgramRun r = run_program("vspq", {"g.seg", "-100", "-" + deepest, "--no-plot"});
        ASSERT_EQ(r.status, 0) << r.err;
        const json j = json::parse(read_file("vspq.json"));
        EXPECT_TRUE(j["traces_reversed"].empty()) << what;
        expect_inverse_q(j["q_spectral_ratio"], 30.0, 0.02, what);
        expect_inverse_q(j["q_dispersion"], 30.0, 0.02, what);
        EXPECT_TRUE(j["moveout_straight"].get<bool>()) << what;
        EXPECT_TRUE(j["warnings"].empty()) << what;
    }
}

// A land well whose surface lies 210 m above the datum: receivers from
// +200 m down to -270 m. As in dvel, EMIN 100 and EMAX -200 are matched by
// signed value (records 11 and 41, not record 1 at +200 m), and the run says
// so on its console and among the JSON warnings.
TEST(VspqKnownAnswer, LandWellWindowMatchedBySignedElevation) {
    ScratchDir dir;
    const seg::testing::ProgramRun s =
        run_program("synthvsp", {"--out", "g.seg", "--depths", "10,10,48", "--surface", "210", "--ns", "2000",
                                 "--dt", "0.0005", "--t0", "0.1", "--q", "30"});
    ASSERT_EQ(s.status, 0) << s.err;
    const seg::testing::ProgramRun r = run_program("vspq", {"g.seg", "100", "-200", "--no-plot"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string rule = "receiver elevations have both signs: emin and emax matched by signed value";
    EXPECT_NE(r.out.find("warning: " + rule), std::string::npos) << r.out;
    const json j = json::parse(read_file("vspq.json"));
    EXPECT_EQ(j["window_traces"], json::array({11, 41}));
    ASSERT_TRUE(j["warnings"].is_array());
    EXPECT_NE(std::find(j["warnings"].begin(), j["warnings"].end(), rule), j["warnings"].end())
        << j["warnings"];
}

TEST(VspqKnownAnswer, FibreChannelsAndTheirGaugeLength) {
    // 1200 channels of 1 m (more than dvel's 1000 traces) at 150 m offset,
    // gauge length 10 m: with the gauge divided out Q is the model's; left in,
    // the sinc filter, stronger on the near-vertical deep channels, adds to
    // the decay with distance and 1/Q comes out high.
    ScratchDir dir;
    const seg::testing::ProgramRun s = run_program(
        "synthvsp", {"--out", "g.seg", "--depths",  "200,1,1200", "--dt",    "0.0005",         "--ns",
                     "2400",  "--t0",  "0.05",      "--offset",   "150",     "--c0",           "2500",
                     "--q",   "30",    "--wavelet", "ricker:60",  "--fibre", "--gauge-length", "10"});
    ASSERT_EQ(s.status, 0) << s.err;
    const seg::testing::ProgramRun r =
        run_program("vspq", {"g.seg", "-200", "-1399", "--no-plot", "--gauge-length", "10"});
    ASSERT_EQ(r.status, 0) << r.err;
    const json j = json::parse(read_file("vspq.json"));
    EXPECT_GT(j["traces_used"].get<int>(), 1000);
    expect_inverse_q(j["q_spectral_ratio"], 30.0, 0.02, "gauge divided out");
    const seg::testing::ProgramRun left = run_program("vspq", {"g.seg", "-200", "-1399", "--no-plot"});
    ASSERT_EQ(left.status, 0) << left.err;
    const double biased = json::parse(read_file("vspq.json"))["q_spectral_ratio"]["inverse_q"].get<double>();
    EXPECT_GT(biased * 30.0 - 1.0, 0.015) << "gauge left in: 1/Q " << biased;  // +2.3 % here
}

TEST(VspqErrors, MessagesStatusesAndEarlierResultsKept) {
    ScratchDir dir;
    generate({30, 30, "", "", ""});
    std::ofstream("vspq.json") << "earlier\n";
    std::ofstream("out.txt") << "49 0.2\n";
    std::ofstream("long.txt") << "1 0.1\n" << std::string(100000, '2') << " 0.1\n";
    std::filesystem::create_directory("d.csv");
    // nan.seg: g.seg with sample 7 of trace 20 not a number (a quiet NaN,
    // little-endian 0x7fc00000).
    {
        std::string bytes = read_file("g.seg");
        const std::size_t at = 19 * (240 + 4 * 2000) + 240 + 4 * 6;
        bytes.replace(at, 4, std::string("\x00\x00\xc0\x7f", 4));
        std::ofstream("nan.seg", std::ios::binary) << bytes;
    }
    // ff.seg: g.seg with record 1's sample interval field 65535, which the
    // reader takes as a signed count (-1): refused, saying what it holds.
    {
        std::string bytes = read_file("g.seg");
        bytes.replace(116, 2, std::string("\xff\xff", 2));
        std::ofstream("ff.seg", std::ios::binary) << bytes;
        // zero.seg: the same field 0, a file written without an interval,
        // which segy2seg --interval mends.
        bytes.replace(116, 2, std::string("\x00\x00", 2));
        std::ofstream("zero.seg", std::ios::binary) << bytes;
    }
    const struct {
        std::vector<std::string> args;
        int status;
        std::string message;
    } cases[] = {
        {{"none.seg", "100", "570"}, 1, "'none.seg'"},
        {{"ff.seg", "100", "570"},
         1,
         "vspq: gather 'ff.seg': the sample interval of record 1 is not above 0 s (header bytes 117-118 hold "
         "65535, read as a signed 16-bit count; unit field, bytes 35-36: 1)"},
        {{"zero.seg", "100", "570"},
         1,
         "vspq: gather 'zero.seg': the sample interval of record 1 is not above 0 s (header bytes 117-118 "
         "hold "
         "0, read as a signed 16-bit count; unit field, bytes 35-36: 1); give it with: segy2seg "
         "--input-format "
         "seg --interval SECONDS zero.seg zero-interval.seg"},
        {{"nan.seg", "100", "570"}, 1, "vspq: gather 'nan.seg': trace 20 sample 7 is not finite"},
        {{"g.seg", "100", "100"},
         1,
         "vspq: only 1 usable trace in the window of 'g.seg' (3 needed): 47 outside the window (traces 1..1 "
         "of 48)"},
        {{"g.seg", "100", "570", "--band", "20", "1200"}, 1, "the band must lie inside (0, 1000) Hz"},
        {{"g.seg", "100", "570", "--picks", "out.txt"},
         1,
         "vspq: picks file 'out.txt' line 1: trace 49 is not a trace of the gather (1..48)"},
        {{"g.seg", "100", "570", "--picks", "nothere.txt"},
         1,
         "vspq: picks file 'nothere.txt': No such file or directory"},
        {{"g.seg", "100", "570", "--history", "nothere.his"},
         1,
         "vspq: history file 'nothere.his': No such file or directory"},
        // Not read whole, and only from regular files: /dev/zero was read
        // until memory ran out, a directory gave "only 0 usable traces".
        {{"g.seg", "100", "570", "--history", "/dev/zero"},
         1,
         "vspq: history file '/dev/zero': is not a regular file"},
        {{"g.seg", "100", "570", "--picks", "."}, 1, "vspq: picks file '.': is a directory, not a file"},
        // One output that cannot be written: none is (the JSON was once
        // replaced beside the earlier CSV).
        {{"g.seg", "100", "570", "--no-plot", "--csv", "d.csv"},
         1,
         "cannot write 'd.csv': it is a directory"},
        {{"g.seg", "100", "570", "--picks", "long.txt"},
         1,
         "vspq: picks file 'long.txt' line 2: longer than 4096 characters"},
        {{"g.seg", "100", "570", "--gate", "0.9"}, 1, "--gate 0.9: the window after the latest first break"},
        {{"g.seg", "100", "570", "--gate", "0.001"},
         1,
         "--gate 0.001: the window must be longer than one period of the dominant frequency"},
        {{"g.seg", "100", "570", "--band", "5", "100", "--gate", "0.2"},
         1,
         "--band 5 100: the window of 0.2 s after the first break holds fewer than 2 periods of 5 Hz; the "
         "lowest frequency it supports is 10 Hz"},
        {{"g.seg", "100", "570", "--gauge-length", "0"},
         2,
         "--gauge-length: the gauge length must be above 0 m"},
        {{"g.seg", "100"}, 2, "GATHER EMIN EMAX expected, 2 arguments given"},
        {{"g.seg", "100", "570", "--band", "30", "20"}, 2, "--band: FMIN must be below FMAX"},
        {{"g.seg", "100", "x"}, 2, "EMAX: 'x' is not a number"},
        {{"g.seg", "100", "570", "--frobnicate"},
         2,
         "vspq: unknown option '--frobnicate'\nTry 'vspq --help'."},
        {{"g.seg", "100", "570", "--json", "g.seg"}, 2, "--json 'g.seg' is the input GATHER"},
        {{"g.seg", "100", "570", "--csv", "./out.txt", "--picks", "out.txt"},
         2,
         "--csv './out.txt' is the input --picks"},
        {{"g.seg", "100", "570", "--csv", "vspq.json"}, 2, "--csv 'vspq.json' is the file of --json"},
        {{"g.seg", "100", "570", "--plot", "x\nsystem(\"touch pwned\")\n.png"},
         2,
         "--plot: the file name holds a control character"},
        {{"g.seg", "100", "570", "--gate", "nan"}, 2, "--gate: 'nan' is not a number"},
        {{"g.seg", "0x10", "570"}, 2, "EMIN: '0x10' is not a number"},
        {{"g.seg", "100", "570", "--json", "a", "--csv", "a"}, 2, "must name different files"},
    };
    for (const auto& c : cases) {
        const seg::testing::ProgramRun r = run_program("vspq", c.args);
        EXPECT_EQ(r.status, c.status) << c.message << "\n" << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(read_file("vspq.json"), "earlier\n") << c.message;
        EXPECT_FALSE(std::filesystem::exists("vspq.csv")) << c.message;
    }
    EXPECT_FALSE(std::filesystem::exists("pwned"));
    const seg::testing::ProgramRun help = run_program("vspq", {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("usage: vspq [options] GATHER EMIN EMAX"), std::string::npos);
}

// Two runs publishing into one directory: the second is refused while the
// first holds the directory, naming it, and writes nothing.
TEST(VspqErrors, OneRunAtATimeWritesIntoADirectory) {
    ScratchDir dir;
    generate({30, 30, "", "", ""});
    std::filesystem::create_directory("out");
    std::ofstream("out/vspq.json") << "earlier\n";
    // The test process stands for the first run: it holds the lock.
    auto held = std::make_unique<common::DirLock>("out", ".vspq.lock", "vspq", "writing its outputs in",
                                                  "give other output names");
    const seg::testing::ProgramRun r = run_program(
        "vspq", {"g.seg", "100", "570", "--no-plot", "--json", "out/vspq.json", "--csv", "out/vspq.csv"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("vspq: another vspq run (process " + std::to_string(::getpid()) +
                         ") is writing its outputs in 'out': wait for it to end, or give other output names"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(read_file("out/vspq.json"), "earlier\n");
    EXPECT_FALSE(std::filesystem::exists("out/vspq.csv"));
    held.reset();
    // Released: the run goes through.
    const seg::testing::ProgramRun again = run_program(
        "vspq", {"g.seg", "100", "570", "--no-plot", "--json", "out/vspq.json", "--csv", "out/vspq.csv"});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_TRUE(std::filesystem::exists("out/vspq.csv"));
}

// An output named after a character device is written into it, never
// replaced by a regular file (as root, --json /dev/null once replaced the
// device). The device here is the test's own copy of /dev/null, made in the
// scratch directory, so that a fault could not break the machine's.
TEST(VspqErrors, CharacterDeviceOutputsStayDevices) {
    ScratchDir dir;
    generate({30, 30, "", "", ""});
    if (::mknod("null", S_IFCHR | 0666, ::makedev(1, 3)) != 0)
        GTEST_SKIP() << "cannot make a device node here";
    const seg::testing::ProgramRun r =
        run_program("vspq", {"g.seg", "100", "570", "--no-plot", "--json", "null"});
    EXPECT_EQ(r.status, 0) << r.err;
    struct stat st {};
    ASSERT_EQ(::stat("null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_FALSE(std::filesystem::exists("null.part"));
    EXPECT_TRUE(std::filesystem::exists("vspq.csv"));
}

// A gather whose name is not UTF-8 is analysed, its name escaped in the JSON.
// Writes `bytes` into bytes [at, at + size) of every record of the trace
// file `from` (records of 240 + 4 ns bytes), as `to`.
void patch_headers(const std::string& from, const std::string& to, int ns, std::size_t at,
                   const std::string& bytes) {
    std::string file = read_file(from);
    const std::size_t record = 240 + 4 * static_cast<std::size_t>(ns);
    for (std::size_t i = 0; i + record <= file.size(); i += record) file.replace(i + at, bytes.size(), bytes);
    std::ofstream(to, std::ios::binary | std::ios::trunc) << file;
}

// Every receiver of the gather at one depth: with elevation scalars of 0
// (bytes 69-70) the message says so, on how many traces, and the segy2seg
// command that writes 1 in their place, names quoted for the shell; with
// other scalars, that the headers put every receiver at one depth.
TEST(VspqErrors, ReceiversAtOneDepthSayWhy) {
    ScratchDir dir;
    generate({30, 30, "", "", ""});
    patch_headers("g.seg", "zs.seg", 2000, 68, std::string(2, '\0'));
    patch_headers("g.seg", "my gather.seg", 2000, 68, std::string(2, '\0'));
    // Every receiver elevation (bytes 41-44) that of the first, -100 m.
    patch_headers("g.seg", "flat.seg", 2000, 40, read_file("g.seg").substr(40, 4));
    std::ofstream("vspq.json") << "earlier\n";
    const struct {
        std::string gather, message;  // the whole of standard error
    } cases[] = {
        {"zs.seg",
         "vspq: every receiver of the window decodes to the same depth: the elevation scalar (bytes 69-70) "
         "is 0 "
         "on 48 of the 48 traces of 'zs.seg', which scales their elevations by 0; write 1 in its place with: "
         "segy2seg --input-format seg --zero-scalars-as-one zs.seg zs-scaled.seg\n"},
        {"my gather.seg",
         "vspq: every receiver of the window decodes to the same depth: the elevation scalar (bytes 69-70) "
         "is 0 "
         "on 48 of the 48 traces of 'my gather.seg', which scales their elevations by 0; write 1 in its "
         "place "
         "with: segy2seg --input-format seg --zero-scalars-as-one 'my gather.seg' 'my gather-scaled.seg'\n"},
        {"flat.seg",
         "vspq: every receiver of the window decodes to the same depth: all 48 traces of 'flat.seg' are 100 "
         "m "
         "from the source's level; check the elevations and depths in their headers (bytes 41-52)\n"},
    };
    for (const auto& c : cases) {
        const seg::testing::ProgramRun r = run_program("vspq", {c.gather, "-100", "-570"});
        EXPECT_EQ(r.status, 1) << c.gather;
        EXPECT_EQ(r.err, c.message);
        EXPECT_EQ(read_file("vspq.json"), "earlier\n") << c.gather;
    }
}

// Fewer than 3 usable traces: the message counts why the others of the
// file are not usable.
TEST(VspqErrors, TooFewUsableTracesSayWhy) {
    ScratchDir dir;
    // Traces 2 and 3 dead; the window 100..140 m holds traces 1..5,
    // 100..130 m traces 1..4.
    generate({30, 30, "", "2,3", ""});
    // Picks of traces 1 and 5; and of 1, 4 and 5, 5 late by 50 ms.
    std::ofstream("few.txt") << picks_text({2, 3, 4});
    std::string off = picks_text({2, 3, 5});
    off += "5 " + text_of(0.1 + std::hypot(140.0, 30.0) / 2000.0 + 0.05) + "\n";
    std::ofstream("off.txt") << off;
    const struct {
        std::vector<std::string> args;
        std::string message;  // the whole of standard error
    } cases[] = {
        {{"-100", "-130"},
         "vspq: only 2 usable traces in the window of 'g.seg' (3 needed): 2 dead, 44 outside the window "
         "(traces 1..4 of 48)\n"},
        {{"-100", "-140", "--picks", "few.txt"},
         "vspq: only 2 usable traces in the window of 'g.seg' (3 needed): 2 dead, 1 without a pick in the "
         "picks file, 43 outside the window (traces 1..5 of 48)\n"},
        {{"-100", "-140", "--picks", "off.txt"},
         "vspq: fewer than 3 usable traces in the window of 'g.seg' (3 needed): 2 dead, fewer than 3 of the "
         "3 "
         "first breaks agree with a straight-ray moveout, 43 outside the window (traces 1..5 of 48)\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"g.seg", "--no-plot"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const seg::testing::ProgramRun r = run_program("vspq", args);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(r.err, c.message);
    }
}

TEST(VspqErrors, GatherNameThatIsNotUtf8) {
    ScratchDir dir;
    generate({30, 30, "", "", ""});
    std::filesystem::rename("g.seg", "g\xff.seg");
    const seg::testing::ProgramRun r = run_program("vspq", {"--no-plot", "g\xff.seg", "100", "570"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(json::parse(read_file("vspq.json"))["gather"], "g\\xFF.seg");
}

TEST(VspqErrors, MissingGnuplotLeavesTheResults) {
    ScratchDir dir;
    generate({30, 30, "", "", ""});
    std::string path = "PATH=/nonexistent";
    char* env[] = {path.data(), nullptr};
    const pid_t pid = seg::testing::start_program(seg::testing::program_dir() / "vspq",
                                                  {"g.seg", "100", "570"}, ".", "out.txt", "err.txt", env);
    EXPECT_EQ(seg::testing::finish_program(pid), 3);
    EXPECT_NE(read_file("err.txt").find("cannot draw figure 'vspq.png': gnuplot is not on PATH"),
              std::string::npos)
        << read_file("err.txt");
    EXPECT_TRUE(json::parse(read_file("vspq.json")).contains("q_dispersion"));
    EXPECT_FALSE(std::filesystem::exists("vspq.png"));
}

// Ctrl-C while gnuplot draws: the run stops, and neither its scratch files
// (the figure's data and script) nor its outputs' temporaries stay behind;
// the earlier outputs are as they were.
TEST(VspqErrors, InterruptWhileTheFigureIsDrawn) {
    ScratchDir dir;
    generate({30, 30, "", "", ""});
    std::filesystem::create_directory("bin");
    // A gnuplot that says it started, then takes its time.
    std::ofstream("bin/gnuplot")
        << "#!/bin/sh\necho $$ > started.part\nmv started.part started\nexec sleep 30\n";
    std::filesystem::permissions("bin/gnuplot", std::filesystem::perms::owner_all);
    std::ofstream("vspq.json") << "earlier\n";
    seg::testing::Environment env("PATH", std::filesystem::absolute("bin").string() + ":/usr/bin:/bin");
    const pid_t pid = seg::testing::start_program(
        seg::testing::program_dir() / "vspq", {"g.seg", "100", "570"}, ".", "out.txt", "err.txt", env.vars());
    ASSERT_GT(pid, 0);
    for (int k = 0; k < 200 && !std::filesystem::exists("started"); ++k)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(std::filesystem::exists("started"));
    ::kill(pid, SIGINT);
    EXPECT_NE(seg::testing::finish_program(pid), 0);
    EXPECT_EQ(read_file("vspq.json"), "earlier\n");
    // gnuplot, in a process group of its own, did not hear the Ctrl-C; vspq
    // ended it on its way out (it ran on for its 30 s before).
    const pid_t gnuplot = std::stoi(read_file("started"));
    bool gone = false;
    for (int k = 0; k < 100 && !gone; ++k) {
        gone = ::kill(gnuplot, 0) != 0;
        if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(gone) << "gnuplot still running";
    std::filesystem::remove("started");
    for (const auto& e : std::filesystem::directory_iterator(".")) {
        const std::string name = e.path().filename().string();
        EXPECT_EQ(name.find(".part"), std::string::npos) << name;
        EXPECT_NE(name, "vspq.csv");
        EXPECT_NE(name, "vspq.png");
    }
}

}  // namespace
