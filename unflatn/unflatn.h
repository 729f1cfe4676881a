// unflatn: restores first-break picks made on a flattened gather.
//
// plnr flattens a gather by shifting each trace in time and saves the shift of
// every trace as (trace, shift) pairs; first breaks picked on the flattened
// traces come as (trace, pick) pairs. The restored pick of a trace is its pick
// minus its shift, written one line per shift entry for pkin to insert into
// the trace file as it was before flattening.
//
// This library holds the parts of the program that do not touch the command
// line: reading the pair tables, the restoration, the output lines and the
// name-length check. main.cpp owns the arguments, the exit statuses and the
// error reports.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

namespace unflatn {

// File names are held in fields of this many characters (arguments longer
// than that are cut), and may not be longer than `name_limit` characters.
inline constexpr std::size_t name_field = 80;
inline constexpr int name_limit = 12;

// Longest line of a pair file, in characters, its line end not counted (a
// carriage return before the line feed is part of the line end).
inline constexpr std::size_t line_limit = 4096;

// A table of (trace number, value) pairs in file order. Both numbers are kept
// as 32-bit floats, the trace number included: trace numbers are compared as
// floats, so 7 and 7.0 are the same trace and 7.5 is another.
struct PairTable {
    std::vector<float> trace;
    std::vector<float> value;
    std::size_t count() const { return trace.size(); }
};

// Reads every pair of a text stream into a table.
// Input:  in   - the stream, read free-form one pair per read: each read
//                starts on a new line and takes the next two numbers, which
//                may be separated by blanks, tabs, commas or line ends.
//         file - the file's name, for error messages.
// Output: the pairs in file order; a pair cut short by the end of the input
//         (a last line holding only a trace number) adds no entry.
// Notes:  there is no limit on the number of pairs, but a line may hold at
//         most `line_limit` characters: no more than line_limit + 1
//         characters of a line are ever held, so a file without line ends
//         (/dev/zero) is refused instead of filling memory. Throws
//         fields::InputError naming the file and the line when a value is not a
//         number or a line is too long, and naming the file and the reason
//         when the stream cannot be read.
PairTable read_pairs(std::istream& in, std::string_view file);

// Opens an existing text file and reads its pairs with read_pairs.
// Input:  file - the file's name (without trailing blanks).
// Output: the file's pairs.
// Notes:  never creates a file: a file that does not exist or cannot be read
//         throws fields::InputError naming the file and the reason, and so
//         does anything but a regular file ("NAME is not a regular file",
//         "NAME is a directory"), found out before a FIFO without a writer
//         could hold the program.
PairTable read_pair_file(const std::string& file);

// Restores the picks: for each shift entry, the restored pick of its trace.
// Input:  shifts - the shift table (trace, flattening shift);
//         picks  - the pick table (trace, pick time on the flattened traces).
// Output: one value per shift entry, in shift-table order.
// Notes:  trace numbers match when they are equal as 32-bit floats (0 and -0
//         match; a NaN matches nothing). The restored pick of a pick entry is
//         its pick time minus the shift of the LAST shift entry of its trace,
//         or 0 when its trace has no shift. The value of a shift entry is the
//         restored pick of the FIRST pick entry of its trace, or 0 when its
//         trace has no pick. Hash lookups keep this linear in the table sizes.
std::vector<float> restore(const PairTable& shifts, const PairTable& picks);

// One output line: sp(1), int(5) trace number, sp(1), fix(10,6) value, line end.
// Input:  trace - the stored trace number, written truncated toward zero;
//         value - the restored pick.
// Output: the line, line end included.
// Notes:  a trace number that does not fit int(5) (NaN and huge values
//         included) is five asterisks; a value that does not fit fix(10,6) is
//         ten asterisks.
std::string output_line(float trace, float value);

// Name-length check.
// Input:  limit - the longest name accepted;
//         name  - a file name field (blank-padded).
// Output: returns when the name, counted up to its last non-blank character
//         within its first 40 characters, is no longer than `limit`.
// Notes:  otherwise throws fields::Stop with status 1 and the fixed line
//         "[ABORT] Input length violation [" int(2) count "]" for standard
//         output.
void namechk(int limit, std::string_view name);

}  // namespace unflatn
