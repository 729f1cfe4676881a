// The listing file of a run: its name and its head (notice, names, trace
// count, run parameters and the filter settings fixed in the program).
#pragma once

#include <fstream>
#include <string>
#include <string_view>

#include "dvel/filter/sections.h"
#include "dvel/run/params.h"

namespace dvel {

// The first four characters of infile as they enter output names (blanks
// when infile is shorter); a "/" is written as "_" so that a path in infile
// cannot move where the outputs go.
std::string name_part(std::string_view infile);

// The listing name: prefix characters 1-4, name_part(infile), ".lst",
// blank-padded to 40 characters.
std::string listing_name(std::string_view prefix, std::string_view infile);

// lstprm: build the listing name (prefix characters 1-4, name_part(infile),
// ".lst", blank-padded to 40), create the file (replacing an old one) and
// write its head. Returns the 40-character listing name.
// Notes: throws fields::OutputError naming the file when it cannot be created.
std::string lstprm(std::ofstream& listing, int ntr, Phase iphase, int npoles, const Params& p,
                   std::string_view prefix, std::string_view outname);

}  // namespace dvel
