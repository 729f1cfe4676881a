// The trace-header key that tells the gathers of a survey apart: a signed
// integer field of a trace header, named (ffid, source, ensemble) or given
// by position and width. vspsurvey splits a survey by it; segy2seg cuts one
// gather out of a file by it.
#pragma once

#include <string>
#include <string_view>

#include "seg/seg.h"
#include "segy/segy_codec.h"

namespace segyconv {

struct Key {
    std::string name;  // as given: "ffid", "source", "ensemble" or "BYTE:WIDTH"
    int byte = 9;      // first byte, from 1
    int width = 4;     // 2 or 4 bytes, a signed integer
};

// parse_key: the key named by the --key value `text`.
// Input:  ffid (bytes 9-12), source (energy source point, bytes 17-20),
//         ensemble (bytes 21-24) or BYTE:WIDTH with WIDTH 2 or 4 and the
//         field within the 240 header bytes.
// Notes:  Throws fields::UsageError naming the option and the value.
Key parse_key(std::string_view text);

// key_field: the header field of the key as BYTE:WIDTH ("9:4" for ffid),
// one text whichever way the key was named.
std::string key_field(const Key& key);

// key_value: the key's value in a trace header (little-endian, as trace
// records hold it).
long long key_value(const seg::Header& h, const Key& key);

// key_value: the key's value in 240 header bytes stored in byte order
// `order` (a SEG-Y trace, a trace file record of either order).
long long key_value(const unsigned char* header, ByteOrder order, const Key& key);

}  // namespace segyconv
