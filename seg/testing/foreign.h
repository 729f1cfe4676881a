// Test support: the files users hand over in place of a trace file, written
// byte by byte here (independently of the converter's coding): the trace
// file layout big-endian, as Seismic Unix writes it, and a small SEG-Y
// revision 1 file (EBCDIC textual header, big-endian, IEEE float samples).
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "seg/testing/gather.h"

namespace seg::testing {

// A header field beyond those of TraceSpec: 1-based first byte, width 2 or
// 4, value.
struct HeaderValue {
    int byte;
    int width;
    std::int32_t value;
};

// Writes `traces` as records of the trace file layout (240-byte header,
// then the samples as IEEE floats) in the byte order asked for; record k
// also gets the fields more[k] (when there is such an entry).
void write_trace_records(const std::filesystem::path& path, const std::vector<TraceSpec>& traces,
                         bool big_endian, const std::vector<std::vector<HeaderValue>>& more = {});

// Writes `traces` as a SEG-Y revision 1 file: an EBCDIC textual header of
// 40 "C nn" lines, a big-endian binary header (interval of the first trace,
// its sample count, format 5, revision 1.0, fixed-length traces) and the
// traces as write_trace_records writes them big-endian.
void write_segy(const std::filesystem::path& path, const std::vector<TraceSpec>& traces,
                const std::vector<std::vector<HeaderValue>>& more = {});

}  // namespace seg::testing
