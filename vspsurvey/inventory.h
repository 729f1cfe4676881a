// The gather inventory: OUTDIR/gathers.csv, and the same rows as a table on
// the console, from which a user chooses the elevation window.
#pragma once

#include <string>
#include <vector>

#include "vspsurvey/survey.h"

namespace vspsurvey {

// The header line of gathers.csv (without its line end).
extern const char* const kInventoryHeader;

// number_text: a value in the shortest fixed-point form that reads back as
// the same float ("30", "0.0005", "-12.5"); a double is first rounded to
// float.
std::string number_text(double v);

// coordinate_text: a coordinate to `decimals` places, zeros after the point
// that carry nothing dropped ("6074232.9", "30").
std::string coordinate_text(double v, int decimals);

// offset_text: a gather's offset to one place more than its coordinates,
// as coordinate_text.
std::string offset_text(const Gather& g);

// gather_notes: what in a gather's figures is likely to fail or mislead its
// analysis, each a short phrase ("1 trace", "interval 0", "elevations all
// equal", "zero scalars on 3 traces", "several sources", "offset over
// 100 km", "more than 1000 traces"), in that order.
std::vector<std::string> gather_notes(const Gather& g);

// key_ranges: keys in increasing order with runs of consecutive keys
// compressed ("1-5, 8, 10-12"), each key once.
std::string key_ranges(std::vector<long long> keys);

// keys_text: "key 8" or "keys 1-5, 8" (key_ranges), by how many keys.
std::string keys_text(const std::vector<long long>& keys);

// notes_summary: the gathers with notes grouped by note, a line each
// ("  1 trace: keys 1-3, 7"), under a line counting them; empty when no
// gather has a note.
std::string notes_summary(const std::vector<Gather>& gathers);

// inventory_csv: gathers.csv, the header line and one row per gather (its
// notes joined by "; " in the last cell, quoted where a cell needs it).
std::string inventory_csv(const std::vector<Gather>& gathers);

// inventory_table: the same rows as right-aligned columns under the header
// names (the notes, last, left-aligned), for the console.
std::string inventory_table(const std::vector<Gather>& gathers);

}  // namespace vspsurvey
