// Writing the gnuplot scripts: opening, checking and closing a script file,
// and the line forms the script tables use. Internal to dvel_plots.
#pragma once

#include <cstdint>
#include <fstream>
#include <ios>
#include <string>
#include <string_view>

namespace dvel::plots {

// open_script: opens `name` in the current directory.
// Input:  name  script file name; mode  std::ios::trunc to create or replace,
//         std::ios::app to append.
// Output: the open stream.
// Notes:  Throws fields::OutputError naming the file and the reason when it
//         cannot be opened.
std::ofstream open_script(const std::string& name, std::ios::openmode mode);

// check_written: pushes what was written so far to the file.
// Input:  file, name  an open script and its name.
// Notes:  Throws fields::OutputError naming the file when a write failed.
void check_written(std::ofstream& file, const std::string& name);

// close_script: closes a script after flushing it.
// Input:  file, name  an open script and its name.
// Notes:  Throws fields::OutputError naming the file when a write or the close
//         failed.
void close_script(std::ofstream& file, const std::string& name);

// free_form: writes a free-form line: one blank, the text, `trailing` blanks
// (the blanks that follow the text in its stored form), line end.
void free_form(std::ostream& out, std::string_view text, int trailing);

// fixed_form: writes a fixed line: the text from the first column, line end.
void fixed_form(std::ostream& out, std::string_view text);

// range_line: an axis range command of exactly 80 characters.
// Input:  axis  'x' or 'y'; lo, hi  the limits.
// Output: "set ?range [" fix(10,2) ":" fix(10,2) "]" padded with blanks; a
//         limit too wide for fix(10,2) is written by fields::fix_fit, never
//         as asterisks, which gnuplot could not read.
std::string range_line(char axis, float lo, float hi);

// script_safe: `text` with every byte that is not printable ASCII, and the
// quote characters and backslash of gnuplot strings (' " \), replaced by "_".
// Header bytes written into a script this way are data: they can neither end
// the string they stand in nor start a command ("D'AR" becomes "D_AR").
std::string script_safe(std::string_view text);

// title_stamp: the title piece " [" label sp(1) year "." day "]\".
// Input:  label  the header label (blank-padded or cut to 4 bytes), written
//         through script_safe; year, day_of_year  written as int0(4).
// Notes:  A year or day that is negative or above 9999 gives "****".
std::string title_stamp(std::string_view label, std::int16_t year, std::int16_t day_of_year);

}  // namespace dvel::plots
