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

// inventory_csv: gathers.csv, the header line and one row per gather.
std::string inventory_csv(const std::vector<Gather>& gathers);

// inventory_table: the same rows as right-aligned columns under the header
// names, for the console.
std::string inventory_table(const std::vector<Gather>& gathers);

}  // namespace vspsurvey
