/*
 * Turns failed opens, flushes and closes of a script stream into fields::OutputError with the
 * system's reason, and builds the text lines that go into it. close_script goes through
 * check_written, and title_stamp passes its label through script_safe.
 */
#include "dvel/plots/script_file.h"

#include <cerrno>
#include <cstring>

#include "fields/fields.h"

namespace dvel::plots {

namespace {

// The reason of a failed stream operation: the system's error text when the
// operation left one, a plain statement otherwise.
std::string reason(int err, const char* fallback) {
    return err != 0 ? std::string(std::strerror(err)) : std::string(fallback);
}

}  // namespace

std::ofstream open_script(const std::string& name, std::ios::openmode mode) {
    // Cleared first, since a stream failure need not set errno and a stale value would be reported
    // as the reason.
    errno = 0;
    std::ofstream file(name, std::ios::out | std::ios::binary | mode);
    if (!file.is_open()) {
        // Copied before the message is built, because its string allocations may change errno.
        const int err = errno;
        throw fields::OutputError("cannot create plot script '" + name + "': " + reason(err, "open failed"));
    }
    return file;
}

void check_written(std::ofstream& file, const std::string& name) {
    errno = 0;
    file.flush();
    if (!file) {
        const int err = errno;
        throw fields::OutputError("cannot write plot script '" + name + "': " + reason(err, "write failed"));
    }
}

void close_script(std::ofstream& file, const std::string& name) {
    // Flushing first reports lost data as a write failure, leaving the close to answer for itself.
    check_written(file, name);
    errno = 0;
    file.close();
    if (!file) {
        const int err = errno;
        throw fields::OutputError("cannot close plot script '" + name + "': " + reason(err, "close failed"));
    }
}

void free_form(std::ostream& out, std::string_view text, int trailing) {
    out << fields::free_line(std::string(text) + fields::sp(trailing));
}

void fixed_form(std::ostream& out, std::string_view text) { out << fields::fixed_line(text); }

std::string range_line(char axis, float lo, float hi) {
    std::string text = "set ";
    text += axis;
    text += "range [" + fields::fix_fit(lo, 10, 2) + ":" + fields::fix_fit(hi, 10, 2) + "]";
    // With both limits 10 wide the command takes 34 characters, so 46 blanks follow.
    return fields::fixed_text(text, 80);
}

std::string script_safe(std::string_view text) {
    std::string safe(text);
    for (char& c : safe) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u > 0x7e || c == '\'' || c == '"' || c == '\\') c = '_';
    }
    return safe;
}

std::string title_stamp(std::string_view label, std::int16_t year, std::int16_t day_of_year) {
    // The label is sized before it is cleaned; replacement is byte for byte, so it stays 4 wide.
    return " [" + script_safe(fields::fixed_text(label, 4)) + fields::sp(1) + fields::int0(year, 4) + "." +
           fields::int0(day_of_year, 4) + "]\\";
}

}  // namespace dvel::plots
