// Fixed-column text fields, free-form lines and number reading, shared by
// dvel and unflatn.
//
// Writing. Every line the programs write is built from these fields:
//   int_(v, w)    integer right-aligned in w columns, "-" before a negative.
//   int0(v, w)    integer with exactly w digits, zero-filled (42 -> 00042);
//                 a negative value or one with more than w digits does not fit.
//   fix(v, w, d)  fixed point, d decimals, point always written, right-aligned
//                 in w columns; the leading 0 of a magnitude below 1 is dropped
//                 only when the field has no room for it (0.5 in fix(3,2) is
//                 ".50").
//   sci(v, w, d)  normalised scientific form " 0.1250000E+02": sign position,
//                 "0.", d significant digits, E, exponent sign, two digits.
//   fix_fit(v, w, d)  fix for text a person reads (listings, console lines,
//                 plot titles): a value that fits fix(w,d) is written exactly
//                 as fix writes it; one that does not keeps the width with as
//                 many decimals as fit (123.45 in fix(5,2) is "123.5"), and
//                 only when not even its whole part fits ("12346." for
//                 12345.6 in fix(5,2)) does the field grow to that text. It
//                 never writes asterisks.
//   sp(n)         n blanks.
// A number that does not fit its field is w asterisks (except in fix_fit). NaN is "NaN" and an
// infinity "Inf"/"-Inf" ("Infinity" where it fits), right-aligned. Decimal
// rounding is the correct rounding of the exact binary value (as printf does),
// and a negative value that rounds to zero keeps its sign ("-0.00").
//
// Reading. Command-line arguments are read as fixed-width fields; prompt
// replies and the pairs of unflatn are read free-form (FreeReader).
#pragma once

#include <cstddef>
#include <iosfwd>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "fields/errors.h"

namespace fields {

std::string int_(long long v, int w);
std::string int0(long long v, int w);
std::string fix(double v, int w, int d);
std::string fix_fit(double v, int w, int d);
std::string sci(double v, int w, int d);
std::string sp(int n);

// trunc_to_int: q truncated toward zero as an int, as a conversion would do
// it; values beyond the int range saturate at its ends and NaN gives
// `nan_value`, so no conversion of an absurd value is undefined.
int trunc_to_int(float q, int nan_value = 0);

// A fixed-length text: `text` cut to `len` characters or blank-padded to it.
std::string fixed_text(std::string_view text, std::size_t len);

// A fixed-length text's value as a name: the text without trailing blanks.
std::string_view trimmed(std::string_view text);

// Free-form line: one blank, then the text at its full length, then the line
// end. The returned string holds the line end.
std::string free_line(std::string_view text);

// Fixed line: the text from the first column, then the line end.
std::string fixed_line(std::string_view text);

// Reading a fixed-width numeric field of a command-line argument: the first
// `width` characters of `arg` (fewer when the argument is shorter).
//   real:    optional sign, digits, optional point, optional E or D exponent;
//            blanks anywhere are ignored; an empty or all-blank field reads 0;
//            digits without a point are a whole number (no implied decimals).
//   integer: optional sign and digits, blanks ignored, all-blank reads 0.
// Anything else gives std::nullopt, for the caller to report.
std::optional<float> read_real_field(std::string_view arg, int width);
std::optional<int> read_int_field(std::string_view arg, int width);

// One free-form number token (no blanks inside): integer, decimal or exponent
// form (E or D). std::nullopt when the token is not such a number.
std::optional<float> parse_real_token(std::string_view token);
std::optional<int> parse_int_token(std::string_view token);

// Free-form (list-directed) reading from a text stream.
//
// Each read starts on a new line and takes the next `count` values; values are
// separated by blanks, tabs, a comma or a line end; a line with too few values
// continues on the next line; blank lines are skipped; whatever follows the
// last value needed on its line is skipped.
class FreeReader {
public:
    enum class Status {
        ok,   // all values read
        end,  // end of input before all values were read
        bad,  // a token is not a number of the required kind
    };

    explicit FreeReader(std::istream& in);

    // Reads `count` reals (1 <= count <= 8) into out[0..count-1]; out is
    // written only when the status is ok (larger counts may be partly written).
    Status read_reals(float* out, int count);
    // Reads one integer; out is written only when the status is ok.
    Status read_int(int& out);
    // Reads the next whole line (for a file name); false at end of input.
    bool read_line(std::string& out);

    // Line number (from 1) of the last line consumed, and the offending token
    // of the last `bad` status, for error messages.
    long line_number() const { return line_; }
    const std::string& bad_token() const { return bad_token_; }

private:
    enum class Kind { real, integer };
    Status read_values(Kind kind, float* reals, int* ints, int count);
    bool next_line(std::string& line);

    std::istream& in_;
    long line_ = 0;
    std::string bad_token_;
};

}  // namespace fields
