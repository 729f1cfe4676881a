// Finding the programs a survey runs: beside the vspsurvey executable first
// (a build or an install puts them side by side), else on PATH.
#pragma once

#include <string>

namespace vspsurvey {

// self_path: the absolute path of the running executable (/proc/self/exe).
// Notes:  Throws fields::InputError when it cannot be read.
std::string self_path();

// find_program: `name` beside the running executable when it is there and
// executable, else on PATH (common::on_path), as an absolute path.
// Notes:  Throws fields::InputError naming the program and where it was
//         looked for when it is found in neither place.
std::string find_program(const std::string& name);

}  // namespace vspsurvey
