// The trace-header key that separates the gathers of a survey: a signed
// integer field of a trace header, named (ffid, source, ensemble) or given
// by position and width.
#pragma once

#include <string>
#include <string_view>

#include "seg/seg.h"

namespace vspsurvey {

struct Key {
    std::string name;  // as given: "ffid", "source", "ensemble" or "BYTE:WIDTH"
    int byte = 9;      // first byte, from 1
    int width = 4;     // 2 or 4 bytes, a signed integer
};

// parse_key: the key named by the --key value `text`.
// Input:  ffid (bytes 9-12), source (energy source point, bytes 17-20),
//         ensemble (bytes 21-24) or BYTE:WIDTH with WIDTH 2 or 4 and the
//         field within the 240 header bytes.
// Notes:  Throws fields::UsageError naming the value.
Key parse_key(std::string_view text);

// key_field: the header field of the key as BYTE:WIDTH ("9:4" for ffid),
// one text whichever way the key was named.
std::string key_field(const Key& key);

// key_value: the key's value in a trace header (little-endian, as trace
// records hold it).
long long key_value(const seg::Header& h, const Key& key);

}  // namespace vspsurvey
