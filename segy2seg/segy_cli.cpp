#include "segy2seg/segy_cli.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <ostream>

namespace segyconv {

namespace {

// Input:  text an option value; option its name.
// Output: the whole number it holds, within lo..hi.
// Notes:  Throws UsageError when it is not a whole number or out of range.
int whole_number(const std::string& text, const std::string& option, int lo, int hi) {
    int v = 0;
    const char* end = text.data() + text.size();
    const auto [p, ec] = std::from_chars(text.data(), end, v);
    if (text.empty() || ec == std::errc::invalid_argument || p != end)
        throw UsageError(option + ": '" + text + "' is not a whole number");
    if (ec == std::errc::result_out_of_range || v < lo || v > hi)
        throw UsageError(option + ": " + text + " is outside " + std::to_string(lo) + ".." +
                         std::to_string(hi));
    return v;
}

// Input:  text the help or the summary line; what its name in a message;
//         after what to add to that message.
// Output: text written and flushed to out; 0, or 1 with a message on err
//         when out cannot take it (a full disk, a closed pipe).
int put(std::ostream& out, const std::string& text, std::ostream& err, const std::string& what,
        const std::string& after = "") {
    errno = 0;
    out << text;
    out.flush();
    if (out) return 0;
    const int e = errno;
    err << "segy2seg: standard output: cannot write the " << what;
    if (e != 0) err << " (" << std::strerror(e) << ")";
    err << after << "\n";
    return 1;
}

}  // namespace

std::string help_text() {
    return "usage: segy2seg [options] INPUT OUTPUT\n"
           "\n"
           "Converts a SEG-Y file into a trace file that dvel reads (little-endian\n"
           "240-byte trace headers in the SEG-Y revision 1 layout, IEEE float samples),\n"
           "or, with --to-segy, a trace file into a SEG-Y revision 1 file.\n"
           "\n"
           "Field files mostly carry elevation and coordinate scalars of 0 (bytes 69-70,\n"
           "71-72): SEG-Y reads 0 as no scaling, dvel multiplies by it. Give\n"
           "--zero-scalars-as-one to write 1 in their place; the summary line warns\n"
           "when it finds them.\n"
           "\n"
           "SEG-Y input: revision 0, 1 or 2, fixed-length traces, either byte order.\n"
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
           "options:\n"
           "  --first N               first trace to convert, from 1 (default 1)\n"
           "  --count M               number of traces to convert (default: to the end)\n"
           "  --zero-scalars-as-one   SEG-Y input: write 1 for an elevation or\n"
           "                          coordinate scalar of 0\n"
           "  --input-format F        segy (default), be-seg (big-endian trace file, no\n"
           "                          file header) or, with --to-segy, seg (default) or\n"
           "                          be-seg\n"
           "  --byte-order B          big or little: byte order of a SEG-Y input\n"
           "                          (default: found from the binary header)\n"
           "  --to-segy               write SEG-Y revision 1, IEEE float samples (format 5)\n"
           "  -h, --help              this text\n"
           "\n"
           "OUTPUT must not be INPUT. It is written to a temporary file beside it and\n"
           "renamed at the end; on failure or interrupt nothing is left. Exit status: 0\n"
           "done, 1 failure (message on standard error).\n";
}

Options parse_options(const std::vector<std::string>& args) {
    Options o;
    std::vector<std::string> names;
    bool options_done = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (options_done || a.size() < 2 || a[0] != '-') {
            names.push_back(a);
            continue;
        }
        if (a == "--") {
            options_done = true;
            continue;
        }
        if (a == "-h" || a == "--help") {
            o.help = true;
            continue;
        }
        std::string name = a, value;
        bool has_value = false;
        if (const auto eq = a.find('='); eq != std::string::npos) {
            name = a.substr(0, eq);
            value = a.substr(eq + 1);
            has_value = true;
        }
        if (name == "--to-segy" || name == "--zero-scalars-as-one") {
            if (has_value) throw UsageError(name + " takes no value");
            (name == "--to-segy" ? o.to_segy : o.zero_scalars_as_one) = true;
            continue;
        }
        if (name != "--first" && name != "--count" && name != "--input-format" && name != "--byte-order")
            throw UsageError("unknown option " + name);
        if (!has_value) {
            if (i + 1 >= args.size()) throw UsageError(name + ": a value is required");
            value = args[++i];
        }
        if (name == "--first") {
            o.first = whole_number(value, name, 1, 2147483647);
        } else if (name == "--count") {
            o.count = whole_number(value, name, 1, 2147483647);
        } else if (name == "--input-format") {
            if (value == "segy")
                o.input = InputFormat::segy;
            else if (value == "seg")
                o.input = InputFormat::seg;
            else if (value == "be-seg")
                o.input = InputFormat::be_seg;
            else
                throw UsageError("--input-format: '" + value + "' is not segy, seg or be-seg");
            o.input_given = true;
        } else {
            if (value == "big")
                o.byte_order = ByteOrder::big;
            else if (value == "little")
                o.byte_order = ByteOrder::little;
            else
                throw UsageError("--byte-order: '" + value + "' is not big or little");
            o.byte_order_given = true;
        }
    }
    if (o.help) return o;
    if (!o.input_given) o.input = o.to_segy ? InputFormat::seg : InputFormat::segy;
    if (o.to_segy && o.input == InputFormat::segy)
        throw UsageError("--input-format segy: with --to-segy the input is a trace file (seg or be-seg)");
    if (!o.to_segy && o.input == InputFormat::seg)
        throw UsageError(
            "--input-format seg: the input is already a trace file (add --to-segy to "
            "write SEG-Y)");
    if (o.byte_order_given && o.input != InputFormat::segy)
        throw UsageError("--byte-order: only for SEG-Y input");
    if (o.zero_scalars_as_one && o.input != InputFormat::segy)
        throw UsageError(
            "--zero-scalars-as-one: only for SEG-Y input (in a trace file a scalar of 0 means 0)");
    if (names.size() != 2)
        throw UsageError(names.size() < 2 ? "an input and an output file name are required"
                                          : "too many file names: '" + names[2] + "'");
    o.in = names[0];
    o.out = names[1];
    return o;
}

int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    Options opt;
    try {
        opt = parse_options(args);
    } catch (const UsageError& e) {
        err << "segy2seg: " << e.what() << "\n(segy2seg --help shows the usage)\n";
        return 1;
    }
    if (opt.help) return put(out, help_text(), err, "help");
    Summary s;
    try {
        s = convert(opt);
    } catch (const ConvertError& e) {
        err << "segy2seg: " << e.what() << "\n";
        return 1;
    } catch (const std::exception& e) {
        err << "segy2seg: " << opt.in << ": " << e.what() << "\n";
        return 1;
    }
    return put(out, summary_line(opt, s), err, "summary", "; " + opt.out + " was written");
}

}  // namespace segyconv
