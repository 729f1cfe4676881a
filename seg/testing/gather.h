// Test support: small trace files built from arrays, and scratch directories.
// Tests build the gathers they need themselves instead of shipping opaque
// binary fixtures. The file bytes are laid out here independently of segout,
// so tests of the reader and writer can use them as a reference.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace seg::testing {

// One trace of a gather: its samples and the header fields this system uses.
// Values are stored as given (scaled integers, scalars applied by readers).
struct TraceSpec {
    std::vector<float> samples;
    std::int32_t receiver_elevation = 0;
    std::int32_t source_surface_elevation = 0;
    std::int32_t source_depth = 0;
    std::int16_t elevation_scalar = 1;
    std::int16_t coordinate_scalar = 1;
    std::int32_t source_x = 0;
    std::int32_t source_y = 0;
    std::int32_t receiver_x = 0;
    std::int32_t receiver_y = 0;
    std::int16_t year = 2017;
    std::int16_t day_of_year = 5;
    char label[4] = {'T', 'E', 'S', 'T'};
    // Written as given: sample_count defaults to samples.size().
    int sample_count = -1;
    std::int16_t sample_interval = 1000;  // in interval_unit's unit
    std::int16_t interval_unit = 1;       // 1 or less: microseconds; 2 or more: ms
};

// Writes `traces` to `path` as a trace file: each record is the 240-byte
// header (all other bytes zero) followed by the samples, little-endian.
void write_gather(const std::filesystem::path& path, const std::vector<TraceSpec>& traces);

// A VSP gather of a plane direct arrival: receivers straight below a surface
// source (source at elevation `surface`, depth 0) at depths first_depth,
// first_depth + step, ...; each trace holds a Ricker wavelet of peak frequency
// `fpeak` arriving at depth / velocity + t0 seconds. Coordinates are 0, so the
// angle of every receiver is 0.
std::vector<TraceSpec> plane_wave_gather(int ntr, int ns, float dt, float first_depth, float step,
                                         float velocity, float fpeak, float t0 = 0.05f,
                                         std::int32_t surface = 0);

// Reads every record of a trace file (record length from record 1) as raw
// header bytes and samples, independently of segin.
struct RawRecord {
    std::vector<unsigned char> header;
    std::vector<float> samples;
};
std::vector<RawRecord> read_raw(const std::filesystem::path& path);

// A fresh temporary directory made the current directory for the object's
// lifetime (the programs write into the current directory); removed after.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
    std::filesystem::path previous_;
};

// Every entry of folder `dir` and the folders below it, by name relative to
// `dir`, with its bytes ("<dir>" for a folder): two snapshots compared show
// what a run changed.
std::map<std::string, std::string> snapshot(const std::filesystem::path& dir = ".");

// The names whose bytes differ between two snapshots, each followed by a
// blank ("NAME (new) " for one that only `b` holds); empty when none differ.
std::string changes(const std::map<std::string, std::string>& a, const std::map<std::string, std::string>& b);

// Whole contents of a file as text (empty when absent).
std::string read_file(const std::filesystem::path& path);

}  // namespace seg::testing
