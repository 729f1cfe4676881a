#include "dvel/run/params.h"

#include <algorithm>
#include <istream>
#include <ostream>
#include <vector>

#include "fields/fields.h"

namespace dvel {
namespace {

const char* const kHelp[] = {
    " ",
    "|------------------------------------------|",
    "|   Trazkit seismic processing toolkit     |",
    "| ONLINE HELP:                             |",
    "|------------------------------------------|",
    "| dvel: Measure dispersion (velocity as a  |",
    "| function of frequency in a VSP)          |",
    "|------------------------------------------|",
    " ",
    " dvel infile emin emax vmin vmax nvel . . .",
    "          fmin fmax delf bwd iskp ivscn",
    " ",
    "infile  =input file name ",
    "emin    =minimum receiver elevation (float) ",
    "emax    =maximum receiver elevation (float) ",
    "vmin    =minimum velocity ",
    "vmax    =maximum velocity ",
    "nvel    =number of velocity increments",
    "fmin    =minimum frequency Hz",
    "fmax    =maximum frequency Hz ",
    "delf    =frequency increment Hz ",
    "bwd     =filter bandwidth Hz ",
    "iskp    =skip filtering (if files already exist)",
    "          1=YES  0=NO (-1=NO and delete when done)",
    "ivscn   =output velocity scan data sets ",
    "          1=YES  0=NO ",
    " ",
};

constexpr std::size_t kNameLength = 40;

// The parameters of a run, in command-line order: infile to ivscn.
constexpr std::size_t kParameters = 12;

// Where parameter values come from: arguments while there are enough, then
// prompts answered on the console.
class Source {
public:
    Source(std::span<const std::string> args, std::istream& in, std::ostream& out)
        : args_(args), reader_(in), out_(out) {}

    std::string name(int k, const char* prompt, const char* what) {
        std::string text;
        if (has(k)) {
            text = args_[static_cast<std::size_t>(k - 1)];
        } else {
            ask(prompt);
            if (!reader_.read_line(text))
                throw fields::InputError(std::string("dvel: end of input while reading ") + what);
        }
        if (fields::trimmed(text).size() > kNameLength)
            throw fields::UsageError(std::string("dvel: ") + what + " '" + text + "' is longer than " +
                                     std::to_string(kNameLength) + " characters");
        return fields::fixed_text(text, kNameLength);
    }

    float real(int k, int width, const char* prompt, const char* what) {
        if (has(k)) {
            const std::string& arg = args_[static_cast<std::size_t>(k - 1)];
            const auto v = fields::read_real_field(arg, width);
            if (!v) throw unreadable(what, arg.substr(0, static_cast<std::size_t>(width)), "a real number");
            return *v;
        }
        ask(prompt);
        float v = 0.0f;
        check(reader_.read_reals(&v, 1), what, "a real number");
        return v;
    }

    int integer(int k, int width, const char* prompt, const char* what) {
        if (has(k)) {
            const std::string& arg = args_[static_cast<std::size_t>(k - 1)];
            const auto v = fields::read_int_field(arg, width);
            if (!v) throw unreadable(what, arg.substr(0, static_cast<std::size_t>(width)), "an integer");
            return *v;
        }
        ask(prompt);
        int v = 0;
        check(reader_.read_int(v), what, "an integer");
        return v;
    }

private:
    bool has(int k) const { return static_cast<int>(args_.size()) >= k; }

    void ask(const char* prompt) { out_ << fields::free_line(prompt) << std::flush; }

    static fields::UsageError unreadable(const char* what, const std::string& text, const char* kind) {
        return fields::UsageError(std::string("dvel: ") + what + ": cannot read '" + text + "' as " + kind);
    }

    void check(fields::FreeReader::Status status, const char* what, const char* kind) {
        if (status == fields::FreeReader::Status::end)
            throw fields::InputError(std::string("dvel: end of input while reading ") + what);
        if (status == fields::FreeReader::Status::bad) throw unreadable(what, reader_.bad_token(), kind);
    }

    std::span<const std::string> args_;
    fields::FreeReader reader_;
    std::ostream& out_;
};

}  // namespace

const std::array<std::string, 5>& notice() {
    static const std::array<std::string, 5> box = {
        "+---------------------------------+", "|  dvel: VSP velocity dispersion  |",
        "|  Trazkit seismic toolkit        |", "|  phase velocity vs frequency    |",
        "+---------------------------------+",
    };
    return box;
}

Params getprm(std::span<const std::string> args, std::istream& in, std::ostream& out) {
    for (const std::string& line : notice()) out << fields::free_line(line);
    Params p;
    // Options stand first, before the parameters: "--" there ends them, so
    // that an input file named "-h" or "--x.seg" can be given.
    const bool options = !args.empty() && args[0] != "--";
    if (options && (args[0].rfind("-h", 0) == 0 || args[0] == "--help")) {
        for (const char* line : kHelp) out << fields::free_line(line);
        out.flush();
        throw fields::Stop{0};
    }
    // A first argument in the form of a long option is never a file name:
    // an unknown one would otherwise be taken as the input file and the run
    // would wait at the next prompt.
    if (options && args[0].rfind("--", 0) == 0)
        throw fields::UsageError("dvel: unknown option '" + args[0] + "'");
    // As on every command line of the toolset, the first "--" is dropped
    // wherever it stands.
    std::vector<std::string> params(args.begin(), args.end());
    if (const auto dashes = std::find(params.begin(), params.end(), "--"); dashes != params.end())
        params.erase(dashes);
    // A parameter too many is a mistake in the others (a blank inside a
    // value, a value given twice), not something to pass over.
    if (params.size() > kParameters)
        throw fields::UsageError("dvel: extra argument '" + params[kParameters] + "' after the " +
                                 std::to_string(kParameters) + " parameters");
    p.narg = static_cast<int>(params.size());
    Source src(params, in, out);
    p.infile = src.name(1, "  enter: name of input file", "infile");
    p.emin = src.real(2, 7, "  enter: emin", "emin");
    p.emax = src.real(3, 7, "  enter: emax", "emax");
    p.vmin = src.real(4, 8, "  enter: vmin", "vmin");
    p.vmax = src.real(5, 8, "  enter: vmax", "vmax");
    p.nvel = src.integer(6, 5, "  enter: nvel", "nvel");
    p.nvel_given = p.nvel;
    if (p.nvel <= 2) p.nvel = 3;
    p.fmin = src.real(7, 7, "  enter: fmin", "fmin");
    p.fmax = src.real(8, 7, "  enter: fmax", "fmax");
    p.delf = src.real(9, 7, "  enter: delf", "delf");
    p.bwd = src.real(10, 6, "  enter: filter bandwidth in Hz", "bwd");
    p.iskp = src.integer(11, 5, "  enter: iskp (skip filter) 1=YES 0=NO", "iskp");
    p.ivscn = src.integer(12, 5, "  enter: ivscn (output vscn datasets) 1=YES 0=NO", "ivscn");
    return p;
}

}  // namespace dvel
