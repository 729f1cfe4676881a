/*
 * Turns a list of arguments into calls of the setters held in an option table, and builds the help
 * text from that same table. parse walks the arguments once, left to right, and calls each setter
 * as soon as its option is complete, so options ahead of a faulty one have already taken effect
 * when UsageError is thrown. parse_or_answer wraps parse and writes the help or version text
 * itself. Setters made by store and flag write through references, so the variables behind them
 * must outlive the table.
 */
#include "common/options.h"

#include <cctype>
#include <ostream>

#include "common/version.h"
#include "fields/errors.h"

namespace common {
namespace {

// The column where the help of each option starts.
constexpr std::size_t kHelpColumn = 26;

// True when `a` is an option word rather than a value: "-x..." or "--x...",
// but not "-", "--", nor a negative number ("-200", "-.5").
bool is_option_word(const std::string& a) {
    if (a.size() < 2 || a[0] != '-') return false;
    // isdigit is undefined for negative values, which a plain char above 127 may be, hence the
    // cast.
    const unsigned char c = static_cast<unsigned char>(a[1]);
    return !(std::isdigit(c) || c == '.');
}

// The first match wins; the pointer returned points into `table` and is valid while that vector is
// unchanged.
const Option* find(const std::vector<Option>& table, const std::string& word) {
    for (const Option& o : table)
        if (word == o.name || (!o.short_name.empty() && word == o.short_name)) return &o;
    return nullptr;
}

// True when `a`, less any "=value", is one of the words `table` (or the
// built-in --help and --version) takes as an option.
bool names_an_option(const std::vector<Option>& table, const std::string& a) {
    if (!is_option_word(a)) return false;
    // Without an '=' find gives npos and substr keeps the whole argument; "--band=1" is cut to
    // "--band".
    const std::string word = a.substr(0, a.find('='));
    return word == "--help" || word == "--version" || find(table, word) != nullptr;
}

// The option's name and value names, as --help shows them.
std::string synopsis(const Option& o) {
    std::string s = o.short_name.empty() ? o.name : o.short_name + ", " + o.name;
    for (const std::string& v : o.values) s += " " + v;
    return s;
}

}  // namespace

Parsed parse(const std::vector<Option>& table, const std::vector<std::string>& args) {
    Parsed p;
    bool options_done = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (options_done || !is_option_word(a)) {
            p.positional.push_back(a);
            continue;
        }
        // "--" passes is_option_word, since its second character is neither digit nor point, so it
        // has to be caught here before it is looked up.
        if (a == "--") {
            options_done = true;
            continue;
        }
        std::string word = a;
        std::vector<std::string> values;
        bool inline_value = false;
        // Only long forms are split, at the first '=': "--out=a=b" gives the value "a=b", while
        // "-q=1" stays one word and ends as an unknown option.
        if (const std::size_t eq = a.find('='); a.rfind("--", 0) == 0 && eq != std::string::npos) {
            word = a.substr(0, eq);
            values.push_back(a.substr(eq + 1));
            inline_value = true;
        }
        const Option* o = find(table, word);
        // --help and --version are built in; a table may name --help only to
        // give it a short form ("-h").
        const std::string name = o ? o->name : word;
        // "--help=1" does not count as a request for help. The return leaves later arguments
        // unread, even wrong ones.
        if (!inline_value && (name == "--help" || name == "--version")) {
            (name == "--help" ? p.help : p.version) = true;
            return p;
        }
        if (!o) throw fields::UsageError("unknown option '" + word + "'");
        // The '=' form can carry one value only, so "--band=1" for a two-value option is refused
        // here.
        if (inline_value && o->values.size() != 1)
            throw fields::UsageError(
                o->name + (o->values.empty() ? " takes no value"
                                             : " takes " + std::to_string(o->values.size()) + " values"));
        // Runs zero times for a flag or after an inline value, which is how "--out=--quiet"
        // escapes the option-word test below.
        while (values.size() < o->values.size()) {
            if (i + 1 >= args.size())
                throw fields::UsageError(o->name + ": " + o->values[values.size()] + " is missing");
            // Advancing `i` consumes the value, so the outer loop does not see it again as a
            // positional.
            const std::string& next = args[++i];
            // Only words known to the table are refused; "--out --frobnicate" takes the unknown
            // word as the file name.
            if (names_an_option(table, next)) {
                std::string hint;
                if (o->values.size() == 1)
                    hint = "; write " + o->name + "=" + next + " if that is " +
                           (o->file ? "the file's name" : "its value");
                throw fields::UsageError(o->name + ": its value '" + next + "' is an option" + hint);
            }
            values.push_back(next);
        }
        if (o->file && !values.empty() && values[0].empty())
            throw fields::UsageError(o->name + ": an empty file name");
        // A row without a setter is accepted and its values are dropped.
        if (o->set) o->set(values);
    }
    return p;
}

std::string help_text(const Command& command, const std::vector<Option>& table) {
    std::vector<Option> shown;
    for (const Option& o : table)
        if (!o.hidden) shown.push_back(o);
    // The lookup uses the full table, not `shown`, so a hidden --help row is not listed by this
    // fallback either.
    if (!find(table, "--help")) shown.push_back({"--help", "", {}, "this text, then stop", nullptr});
    if (!find(table, "--version"))
        shown.push_back({"--version", "", {}, "the program's version and build, then stop", nullptr});

    std::string s = command.head + "\noptions:\n";
    for (const Option& o : shown) {
        std::string left = "  " + synopsis(o);
        std::size_t start = 0;
        bool first = true;
        do {
            const std::size_t end = o.help.find('\n', start);
            const std::string line =
                o.help.substr(start, end == std::string::npos ? std::string::npos : end - start);
            // At least two spaces must separate the columns: "  -q, --quiet" is 13 wide and gets
            // 13 more, while a synopsis of 25 or more takes a line of its own.
            if (first && left.size() + 1 < kHelpColumn) {
                s += left + std::string(kHelpColumn - left.size(), ' ') + line + "\n";
            } else {
                if (first) s += left + "\n";
                s += std::string(kHelpColumn, ' ') + line + "\n";
            }
            first = false;
            // npos ends the loop; testing at the bottom gives an option with empty help its row
            // too.
            start = end == std::string::npos ? end : end + 1;
        } while (start != std::string::npos);
    }
    if (!command.tail.empty()) s += "\n" + command.tail;
    return s;
}

std::optional<std::vector<std::string>> parse_or_answer(const Command& command,
                                                        const std::vector<Option>& table,
                                                        const std::vector<std::string>& args,
                                                        std::ostream& out) {
    Parsed p = parse(table, args);
    if (p.help) {
        out << help_text(command, table);
        return std::nullopt;
    }
    if (p.version) {
        out << version_text(command.name);
        return std::nullopt;
    }
    // The move is explicit because a member of a local is not moved from implicitly on return.
    return std::move(p.positional);
}

Option file_option(Option o) {
    o.file = true;
    return o;
}

void check_file_name(const std::string& what, const std::string& name, const std::string& noun) {
    if (name.empty()) throw fields::UsageError(what + ": an empty " + noun);
}

std::function<void(const std::vector<std::string>&)> store(std::string& into) {
    // at(0) throws std::out_of_range if the row declares no values. When the option is repeated,
    // the last value stays.
    return [&into](const std::vector<std::string>& v) { into = v.at(0); };
}

std::function<void(const std::vector<std::string>&)> flag(bool& into) {
    return [&into](const std::vector<std::string>&) { into = true; };
}

}  // namespace common
