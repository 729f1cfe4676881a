#include "dvel/velocity/scan.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <vector>

#include "dvel/velocity/velocity_testing.h"
#include "fields/fields.h"

namespace dvel {
namespace {

using testing::Gather;
using testing::Receiver;

std::vector<float> wiggle(int n, float phase, float amp = 1.0f) {
    std::vector<float> x(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        x[i] = amp * std::sin(0.45f * static_cast<float>(i) + phase) * (1.0f + 0.03f * static_cast<float>(i));
    return x;
}

std::vector<float> scaled(std::vector<float> x, float a) {
    for (float& v : x) v *= a;
    return x;
}

// Receivers at one depth: at any velocity every trace keeps its samples
// (only the last is zeroed), so the aligned window is known beforehand.
Receiver level(std::vector<float> samples, float angle = 0.0f) {
    return Receiver{std::move(samples), 1000.0f, 1.0f, angle};
}

// Semblance of the aligned traces, computed here in double from the samples
// (last sample zeroed, dead traces as zeros, all counting in nwin).
double semblance_of(const std::vector<Receiver>& rs) {
    const std::size_t n = rs[0].samples.size();
    double power = 0.0, energy = 0.0;
    for (std::size_t i = 0; i + 1 < n; ++i) {
        double s = 0.0;
        for (const Receiver& r : rs) {
            const double y = r.angle < 88.0f ? r.samples[i] : 0.0;
            s += y;
            energy += y * y;
        }
        power += s * s;
    }
    return energy == 0.0 ? 0.0 : power / energy / static_cast<double>(rs.size());
}

struct SemblanceCase {
    const char* what;
    std::vector<Receiver> receivers;
    double want;
};

TEST(Velscn, SemblanceOfKnownWindows) {
    const int n = 32;
    const std::vector<float> x = wiggle(n, 0.2f);
    const SemblanceCase cases[] = {
        {"identical traces", {level(x), level(x), level(x), level(x)}, 1.0},
        {"identical up to scale",
         {level(x), level(scaled(x, 2.0f)), level(scaled(x, 0.5f))},
         semblance_of({level(x), level(scaled(x, 2.0f)), level(scaled(x, 0.5f))})},
        {"cancelling traces", {level(x), level(scaled(x, -1.0f)), level(x), level(scaled(x, -1.0f))}, 0.0},
        {"one of four dead", {level(x), level(x, 88.0f), level(x), level(x)}, 0.75},
        {"two of four dead", {level(x, 89.0f), level(x), level(x), level(x, 90.0f)}, 0.5},
        {"all dead", {level(x, 88.0f), level(x, 88.5f)}, 0.0},
        {"all zero", {level(std::vector<float>(n, 0.0f)), level(std::vector<float>(n, 0.0f))}, 0.0},
        {"unrelated traces",
         {level(wiggle(n, 0.0f)), level(wiggle(n, 1.1f, 0.7f)), level(wiggle(n, 2.9f, 1.3f))},
         semblance_of({level(wiggle(n, 0.0f)), level(wiggle(n, 1.1f, 0.7f)), level(wiggle(n, 2.9f, 1.3f))})},
    };
    for (const SemblanceCase& c : cases) {
        SCOPED_TRACE(c.what);
        Gather g(c.receivers, 125, 2);
        ScanFile scan;
        const float semb =
            velscn(g.reader, 10.0f, ScanFiles::skip, 2000.0f, g.geometry, g.window, g.work, scan, 10.0f);
        EXPECT_NEAR(semb, c.want, 2e-6);
        EXPECT_EQ(scan.rec, static_cast<int>(c.receivers.size()));
        EXPECT_FALSE(scan.channel.is_open());
        EXPECT_TRUE(g.channel.is_open());  // left open for the search
        EXPECT_EQ(g.reader.ns, n);
        EXPECT_EQ(g.reader.dt, 0.125f);
    }
}

TEST(Velscn, OnlyTheWindowTracesCount) {
    const int n = 32;
    const std::vector<float> x = wiggle(n, 0.2f);
    // Traces 1 and 5 would cancel the window; the window is 2..4.
    Gather g({level(scaled(x, -5.0f)), level(x), level(x), level(x), level(scaled(x, -5.0f))}, 125, 2);
    g.window.itr1 = 2;
    g.window.itr2 = 4;
    ScanFile scan;
    EXPECT_NEAR(velscn(g.reader, 10.0f, ScanFiles::skip, 2000.0f, g.geometry, g.window, g.work, scan, 10.0f),
                1.0, 2e-6);
    EXPECT_EQ(scan.rec, 3);
    EXPECT_EQ(g.reader.header.receiver_elevation(), -400);  // trace itr2 read last
}

TEST(ScanFileName, TruncatesTheFrequencyNumber) {
    struct Case {
        float fc, scale;
        const char* want;
    };
    const Case cases[] = {
        {12.56f, 10.0f, "v00125.seg"},
        {12.5f, 10.0f, "v00125.seg"},
        {0.0f, 10.0f, "v00000.seg"},
        {0.05f, 10.0f, "v00000.seg"},
        {9999.9f, 10.0f, "v99999.seg"},
        {10000.0f, 10.0f, "v*****.seg"},
        {-1.0f, 10.0f, "v*****.seg"},
        {3.0f, 1.0f, "v00003.seg"},
        {std::numeric_limits<float>::quiet_NaN(), 10.0f, "v*****.seg"},
        {std::numeric_limits<float>::infinity(), 10.0f, "v*****.seg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fc);
        const std::string name = scan_file_name(c.fc, c.scale);
        EXPECT_EQ(name.size(), 40u);
        EXPECT_EQ(fields::trimmed(name), c.want);
    }
}

std::int32_t field32(const std::vector<unsigned char>& h, int off) {
    std::int32_t v;
    std::uint32_t u = static_cast<std::uint32_t>(h[off]) | (static_cast<std::uint32_t>(h[off + 1]) << 8) |
                      (static_cast<std::uint32_t>(h[off + 2]) << 16) |
                      (static_cast<std::uint32_t>(h[off + 3]) << 24);
    std::memcpy(&v, &u, 4);
    return v;
}

// Expected aligned trace: delayed by m whole samples.
std::vector<float> delayed(const std::vector<float>& x, int m) {
    const int n = static_cast<int>(x.size());
    std::vector<float> y(x.size(), 0.0f);
    for (int i = m + 1; i <= n; ++i)
        if (i - m < n) y[i - 1] = x[i - m - 1];
    return y;
}

TEST(Velscn, ScanFileHoldsAlignedGathersAndSeparators) {
    // Six receivers, window 2..5 at depths 500..1250 m every 250 m; dt 0.25 s.
    // At 1000 m/s the window traces are delayed by 3, 2, 1, 0 samples, at
    // 500 m/s by 6, 4, 2, 0 and at 250 m/s by 12, 8, 4, 0.
    const int n = 20;
    std::vector<Receiver> rs;
    for (int j = 1; j <= 6; ++j)
        rs.push_back(
            Receiver{wiggle(n, 0.3f * static_cast<float>(j)), 250.0f * static_cast<float>(j), 1.0f, 0.0f});
    Gather g(rs, 250, 2);
    g.window.itr1 = 2;
    g.window.itr2 = 5;
    ScanFile scan;
    const float velocities[] = {1000.0f, 500.0f, 250.0f};
    for (float v : velocities)
        velscn(g.reader, 12.56f, ScanFiles::write, v, g.geometry, g.window, g.work, scan, 10.0f);
    EXPECT_EQ(scan.rec, 18);
    ASSERT_TRUE(scan.channel.is_open());
    // Until the scan of the frequency is finished the file has only its
    // partial name.
    EXPECT_FALSE(std::filesystem::exists("v00125.seg"));
    EXPECT_TRUE(std::filesystem::exists("v00125.seg.part"));
    finish_scan_file(scan);  // as the frequency loop does after the last trial velocity
    EXPECT_FALSE(scan.channel.is_open());
    EXPECT_FALSE(std::filesystem::exists("v00125.seg.part"));

    const std::vector<seg::testing::RawRecord> recs = seg::testing::read_raw("v00125.seg");
    ASSERT_EQ(recs.size(), 18u);
    const int delays[3][4] = {{3, 2, 1, 0}, {6, 4, 2, 0}, {12, 8, 4, 0}};
    for (int l = 0; l < 3; ++l) {
        for (int m = 1; m <= 4; ++m) {
            const int trace = m + 1;
            const seg::testing::RawRecord& r = recs[static_cast<std::size_t>(l * 6 + m - 1)];
            SCOPED_TRACE(::testing::Message() << "velocity " << l + 1 << " trace " << trace);
            EXPECT_EQ(field32(r.header, seg::offset::receiver_elevation), -100 * trace);
            EXPECT_EQ(r.samples, delayed(rs[static_cast<std::size_t>(trace - 1)].samples, delays[l][m - 1]));
        }
        for (int sep = 0; sep < 2; ++sep) {
            const seg::testing::RawRecord& r = recs[static_cast<std::size_t>(l * 6 + 4 + sep)];
            SCOPED_TRACE(::testing::Message() << "velocity " << l + 1 << " separator " << sep + 1);
            EXPECT_EQ(field32(r.header, seg::offset::receiver_elevation), -500);  // trace itr2
            EXPECT_EQ(r.samples, std::vector<float>(n, 0.0f));
        }
    }
    EXPECT_FALSE(std::filesystem::exists("velscn.seg"));
}

void write_junk(const char* name, std::size_t bytes) {
    std::ofstream out(name, std::ios::binary);
    out << std::string(bytes, 'x');
}

TEST(Velscn, ScanFileRemovedWhenTheScanChannelIsClosed) {
    const int n = 16;
    const std::vector<float> x = wiggle(n, 0.2f);
    Gather g({level(x), level(x), level(x)}, 125, 2);
    ScanFile scan;

    // Not writing: the file of the frequency goes at every call, others stay.
    write_junk("v00125.seg", 1000);
    write_junk("v00100.seg", 1000);
    velscn(g.reader, 12.56f, ScanFiles::skip, 2000.0f, g.geometry, g.window, g.work, scan, 10.0f);
    EXPECT_FALSE(std::filesystem::exists("v00125.seg"));
    EXPECT_TRUE(std::filesystem::exists("v00100.seg"));
    write_junk("v00125.seg", 1000);
    velscn(g.reader, 12.56f, ScanFiles::skip, 2500.0f, g.geometry, g.window, g.work, scan, 10.0f);
    EXPECT_FALSE(std::filesystem::exists("v00125.seg"));
    EXPECT_FALSE(scan.channel.is_open());
    EXPECT_EQ(scan.rec, 6);

    // Writing: an older, longer file of the name, or a partial file an
    // interrupted run left, does not leave records behind.
    write_junk("v00125.seg", 20 * (240 + 4 * n));
    write_junk("v00125.seg.part", 20 * (240 + 4 * n));
    scan.rec = 0;
    velscn(g.reader, 12.56f, ScanFiles::write, 2000.0f, g.geometry, g.window, g.work, scan, 10.0f);
    EXPECT_FALSE(std::filesystem::exists("v00125.seg"));
    finish_scan_file(scan);
    EXPECT_EQ(seg::testing::read_raw("v00125.seg").size(), 5u);
    EXPECT_EQ(std::filesystem::file_size("v00125.seg"), 5u * (240 + 4 * n));

    // Only a regular file is removed: a directory on the name stays.
    std::filesystem::create_directory("v00250.seg");
    velscn(g.reader, 25.0f, ScanFiles::skip, 2000.0f, g.geometry, g.window, g.work, scan, 10.0f);
    EXPECT_TRUE(std::filesystem::is_directory("v00250.seg"));
}

}  // namespace
}  // namespace dvel
