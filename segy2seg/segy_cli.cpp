/*
 * Turns command-line arguments into a checked Options value, then runs the description or the
 * conversion it asks for. The option table's callbacks store each value as it is read, and
 * parse_options judges combinations afterwards, once the whole line is known. The interval stays
 * text until the output direction is settled, because its limits depend on that. run hands the
 * finished options to read_info or convert and prints the result. An unusable command line or a
 * failed conversion leaves as an exception, so a normal return means success.
 */
#include "segy2seg/segy_cli.h"

#include "segy2seg/segy_info.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <optional>
#include <ostream>

#include "common/atomic_file.h"
#include "common/numbers.h"
#include "common/options.h"
#include "fields/errors.h"

namespace segyconv {

namespace {

using fields::UsageError;

// The text restates rules that code elsewhere enforces, so change both together: parse_options
// refuses --key with --first or --count, and select_by_key names the values found when no trace
// matches.
const char* const kHead =
    "usage: segy2seg [options] INPUT OUTPUT\n"
    "       segy2seg --info [--json] [--input-format F] INPUT\n"
    "\n"
    "Converts a SEG-Y file into a trace file that dvel reads (little-endian\n"
    "240-byte trace headers in the SEG-Y revision 1 layout, IEEE float samples),\n"
    "or, with --to-segy, a trace file into a SEG-Y revision 1 file.\n"
    "\n"
    "--info describes INPUT and writes nothing: revision, byte order, format,\n"
    "traces, samples, interval, textual header lines, the range of each geometry\n"
    "field and scalar as stored, with the metres beside (each trace's scalar\n"
    "applied as dvel applies it; 0 is no scaling in SEG-Y and big-endian files,\n"
    "a factor of 0 in a little-endian trace file), and how many distinct FFID,\n"
    "source and ensemble numbers the traces carry. Without --input-format it\n"
    "takes INPUT for SEG-Y, else for a little-endian trace file, else for a\n"
    "big-endian one (Seismic Unix files are mostly big-endian trace files); an\n"
    "interval of 0 is shown with a note.\n"
    "\n"
    "Field files and Seismic Unix files mostly carry elevation and coordinate\n"
    "scalars of 0 (bytes 69-70, 71-72): they mean no scaling, dvel multiplies by\n"
    "them. Give --zero-scalars-as-one to write 1 in their place (any input); the\n"
    "summary line warns when it finds them.\n"
    "\n"
    "SEG-Y input: revisions 0 to 2.1, fixed-length traces, either byte order.\n"
    "Sample formats: 1 IBM float, 2 32-bit integer, 3 16-bit integer, 5 IEEE\n"
    "float, 6 IEEE double, 7 24-bit integer, 8 8-bit integer, 9 64-bit integer,\n"
    "10 32-bit, 11 16-bit, 12 64-bit, 15 24-bit and 16 8-bit unsigned integer.\n"
    "Each sample becomes the float nearest to its value (formats 2, 6, 9, 10 and\n"
    "12 can round, IBM floats below 2^-126 too); a value beyond the float range\n"
    "is refused. Extended textual headers and revision 2 additional trace\n"
    "headers are skipped. The sample count is the binary header's or the trace\n"
    "headers', whichever the file size bears out. Every trace header field is\n"
    "kept; the interval comes from each trace header (from the binary header\n"
    "when a trace holds 0), and bytes 35-36 are set to the interval unit (1:\n"
    "microseconds; 2: milliseconds, for intervals above 32767 us).\n"
    "\n"
    "A trace whose interval is 0 (in SEG-Y: in the trace and the binary header)\n"
    "is refused: give the interval with --interval SECONDS, which fills in such\n"
    "traces and is refused for a trace whose own interval is another (it never\n"
    "overrides an interval the file gives).\n"
    "\n"
    "--key K --value V converts only the traces whose key K (ffid: bytes 9-12,\n"
    "source: 17-20, ensemble: 21-24, or BYTE:WIDTH, a signed integer of 2 or 4\n"
    "bytes) holds V, in file order, for instance one gather out of a survey; not\n"
    "with --first or --count. A value no trace holds is refused, naming values\n"
    "that are there.\n";

// These promises rest on segy_convert.cpp and run: check_output_name compares device and inode to
// keep OUTPUT off INPUT, the writers commit the temporary as their last step, and run picks the
// stream for the summary.
const char* const kTail =
    "OUTPUT must not be INPUT. It is written to a temporary of the run's own\n"
    "beside it (OUTPUT.tmp-XXXXXXXX.part) and renamed at the end; on failure or\n"
    "interrupt nothing is left. /dev/stdout (a pipe) is written in place, the\n"
    "summary then going to standard error. Exit status: 0 done, 1 failure\n"
    "(message on standard error), 2 unusable command line.\n";

// The option table; each value is checked where it is read.
// Input:  text the --interval value; to_segy whether the output is SEG-Y.
// Output: the interval in microseconds, one the output's headers hold: in
//         SEG-Y 1 to 65535 us; in a trace file 1 to 32767 us, or whole
//         milliseconds up to 32767 ms (interval unit 2).
// Notes:  Throws UsageError naming the option and the value otherwise.
long long interval_us(const std::string& text, bool to_segy) {
    const double seconds = common::parse_real("--interval", text);
    const std::string bad = "--interval: '" + text + "' ";
    // Written as a negated comparison so that a NaN is refused too, along with zero and negative
    // values.
    if (!(seconds > 0.0)) throw UsageError(bad + "is not above 0 s");
    // Whole microseconds: the decimal seconds given land within rounding of
    // one (0.0005 s is 500.00000000000006 us as a double).
    constexpr double kMicrosecondTolerance = 1e-6;
    const double us = seconds * 1e6;
    // The bound of 1e12 is tested first: it shuts out infinity and keeps llround within long long.
    // The tolerance grows with the value: at 500 us it is 0.0005 us, so 500.00000000000006 passes
    // and 500.25 does not.
    const bool whole =
        us < 1e12 && std::abs(us - std::round(us)) <= kMicrosecondTolerance * std::max(1.0, us);
    const long long n = whole ? std::llround(us) : 0;
    if (to_segy) {
        // The test for n < 1 is needed beside the one for whole: 1e-13 s is 1e-7 us, which lies
        // within the tolerance of 0, counts as whole and rounds to n = 0.
        if (!whole || n < 1 || n > 65535)
            throw UsageError(bad + "cannot be written to SEG-Y: whole microseconds up to 0.065535 s");
        return n;
    }
    // Above 32767 us the value must be a whole number of milliseconds that itself fits 32767. So
    // 0.04 s (40000 us) passes as 40 ms, 0.0405 s fails on the remainder of 500, and 32.768 s
    // fails because it makes 32768 ms.
    if (!whole || n < 1 || (n > 32767 && (n % 1000 != 0 || n / 1000 > 32767)))
        throw UsageError(bad +
                         "cannot be written to a trace file: whole microseconds up to 0.032767 s, or whole "
                         "milliseconds up to 32.767 s");
    // The result is in microseconds even where the headers will need milliseconds: 0.04 s returns
    // 40000, not 40.
    return n;
}

// The callbacks capture all three parameters by reference, so the caller's variables must outlive
// the table and its use. Options that a later check must know were typed also set a flag, since
// the stored value alone can equal a default.
std::vector<common::Option> option_table(Options& o, std::optional<std::string>& interval,
                                         bool& value_given) {
    return {
        {"--first",
         "",
         {"N"},
         "first trace to convert, from 1 (default 1)",
         [&o](const std::vector<std::string>& v) {
             o.first = common::parse_whole("--first", v[0], 1, 2147483647);
             // Typing --first 1 gives the default value, so this flag is what lets parse_options
             // refuse it beside --key or --info.
             o.range_given = true;
         }},
        {"--count",
         "",
         {"M"},
         "number of traces to convert (default: to the end)",
         [&o](const std::vector<std::string>& v) {
             // The lower bound of 1 matters: select_range takes a count that is not above 0 as "to
             // the end", so a typed 0 would otherwise convert all the remaining traces.
             o.count = common::parse_whole("--count", v[0], 1, 2147483647);
             o.range_given = true;
         }},
        {"--key",
         "",
         {"K"},
         "convert only the traces whose key K (ffid, source,\nensemble or BYTE:WIDTH) holds --value",
         [&o](const std::vector<std::string>& v) { o.key = parse_key(v[0]); }},
        {"--value",
         "",
         {"V"},
         "with --key: the value picked",
         [&o, &value_given](const std::vector<std::string>& v) {
             // The bounds are those of a signed 4-byte field, the widest key. They are not
             // narrowed for a 2-byte key; a value such a key cannot hold matches no trace and is
             // refused by select_by_key.
             o.value = common::parse_whole("--value", v[0], -2147483648LL, 2147483647);
             // 0 is a valid value to pick, so whether --value was given cannot be read from
             // o.value.
             value_given = true;
         }},
        {"--interval",
         "",
         {"SECONDS"},
         "sample interval for traces whose interval is 0",
         [&interval](const std::vector<std::string>& v) { interval = v[0]; }},
        {"--zero-scalars-as-one",
         "",
         {},
         "write 1 for an elevation or coordinate scalar\nof 0 (any input)",
         common::flag(o.zero_scalars_as_one)},
        {"--input-format",
         "",
         {"F"},
         "segy (default), be-seg (big-endian trace file, no\nfile header) or seg (little-endian trace\nfile, "
         "rewritten as one: scalars, interval, key)",
         [&o](const std::vector<std::string>& v) {
             if (v[0] == "segy")
                 o.input = InputFormat::segy;
             else if (v[0] == "seg")
                 o.input = InputFormat::seg;
             else if (v[0] == "be-seg")
                 o.input = InputFormat::be_seg;
             else
                 throw UsageError("--input-format: '" + v[0] + "' is not segy, seg or be-seg");
             // Set for an explicit choice alone. convert also reads it: its hint to try be-seg or
             // seg appears only when SEG-Y was assumed rather than asked for.
             o.input_given = true;
         }},
        {"--byte-order",
         "",
         {"B"},
         "big or little: byte order of a SEG-Y input\n(default: found from the binary header)",
         [&o](const std::vector<std::string>& v) {
             if (v[0] == "big")
                 o.byte_order = ByteOrder::big;
             else if (v[0] == "little")
                 o.byte_order = ByteOrder::little;
             else
                 throw UsageError("--byte-order: '" + v[0] + "' is not big or little");
             // Without this flag convert passes no byte order to find_segy_layout, which then has
             // to find it from the file.
             o.byte_order_given = true;
         }},
        {"--to-segy",
         "",
         {},
         "write SEG-Y revision 1, IEEE float samples (format 5)",
         common::flag(o.to_segy)},
        {"--info", "", {}, "describe INPUT (no OUTPUT): nothing is written", common::flag(o.info)},
        {"--json", "", {}, "with --info: as one JSON object", common::flag(o.json)},
        {"--help", "-h", {}, "this text, then stop", nullptr},
    };
}

}  // namespace

// Combinations are checked after the whole line is parsed, so the order in which options are typed
// does not matter to them. The format default, the checks that use it and the interval conversion
// must stay in that sequence.
std::optional<Options> parse_options(const std::vector<std::string>& args, std::ostream& out) {
    Options o;
    std::optional<std::string> interval;
    bool value_given = false;
    const auto names = common::parse_or_answer({"segy2seg", kHead, kTail},
                                               option_table(o, interval, value_given), args, out);
    // Help or version has already been written to out; run turns the empty result into status 0.
    if (!names) return std::nullopt;
    if (o.json && !o.info) throw UsageError("--json: only with --info");
    if (o.key && !value_given) throw UsageError("--key: give the value picked with --value");
    if (value_given && !o.key) throw UsageError("--value: only with --key");
    // select_traces ignores the range once a key is set, so accepting both would silently drop
    // --first and --count.
    if (o.key && o.range_given)
        throw UsageError("--key: not with --first or --count (--key picks the traces by their headers)");
    // Describing has its own set of rules and returns early, with o.out and o.interval_us left
    // untouched. Options that would have no effect on a description are refused rather than
    // ignored.
    if (o.info) {
        if (interval) throw UsageError("--interval: not with --info, which writes nothing");
        if (o.key) throw UsageError("--key: not with --info, which reads every trace");
        if (o.to_segy) throw UsageError("--to-segy: not with --info, which writes nothing");
        if (o.range_given) throw UsageError("--first, --count: not with --info, which reads every trace");
        if (o.zero_scalars_as_one)
            throw UsageError("--zero-scalars-as-one: not with --info, which writes nothing");
        if (o.json && !info_json_available())
            throw UsageError("--json: this segy2seg was built without nlohmann/json");
        // The format is tested only if it was given: no default is filled in on this path, so
        // --byte-order alone is accepted while the format is still open.
        if (o.byte_order_given && o.input_given && o.input != InputFormat::segy)
            throw UsageError("--byte-order: only for SEG-Y input");
        // Reading the second name is within bounds, since a list that is neither empty nor of size
        // 1 has at least two.
        if (names->size() != 1)
            throw UsageError(names->empty() ? "--info: an input file name is required"
                                            : "--info: one file name only, not '" + (*names)[1] + "'");
        common::check_file_name("INPUT", (*names)[0]);
        o.in = (*names)[0];
        return o;
    }
    // The default follows the direction, and input_given stays false so that convert can still
    // tell an assumed format. The two checks below need the settled value: --to-segy with
    // --byte-order and no format becomes seg here and is then refused.
    if (!o.input_given) o.input = o.to_segy ? InputFormat::seg : InputFormat::segy;
    if (o.to_segy && o.input == InputFormat::segy)
        throw UsageError("--input-format segy: with --to-segy the input is a trace file (seg or be-seg)");
    if (o.byte_order_given && o.input != InputFormat::segy)
        throw UsageError("--byte-order: only for SEG-Y input");
    // Converted this late because o.to_segy decides the limits: 0.0401 s (40100 us) is accepted
    // for SEG-Y but refused for a trace file, being above 32767 us and not whole milliseconds.
    if (interval) o.interval_us = interval_us(*interval, o.to_segy);
    // The third name is read only when the size is neither 2 nor below it, so it exists.
    if (names->size() != 2)
        throw UsageError(names->size() < 2 ? "an input and an output file name are required"
                                           : "too many file names: '" + (*names)[2] + "'");
    common::check_file_name("INPUT", (*names)[0]);
    common::check_file_name("OUTPUT", (*names)[1]);
    o.in = (*names)[0];
    o.out = (*names)[1];
    return o;
}

// Nothing is caught here: exceptions from parsing, describing or converting pass to the caller,
// which is why each return gives 0.
int run(const std::vector<std::string>& args, std::ostream& out) {
    const std::optional<Options> opt = parse_options(args, out);
    if (!opt) return 0;
    if (opt->info) {
        const FileInfo info = read_info(*opt);
        out << (opt->json ? info_json(info) : info_text(info));
        return 0;
    }
    // convert returns after the output has been committed, so a summary is never printed for a
    // conversion that failed.
    const Summary s = convert(*opt);
    // Converted into standard output (a pipe), the summary would end up in
    // the trace file: it goes to standard error then.
    (common::same_as_standard_output(opt->out) ? std::cerr : out) << summary_line(*opt, s);
    return 0;
}

}  // namespace segyconv
