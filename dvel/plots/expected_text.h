// Test support for the script tests: expected texts are written out line by
// line with a '|' after the last character, so that trailing blanks are
// visible in the source; the marker is dropped and the line end added here.
#pragma once

#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace dvel::plots_testing {

// The text of `lines`, each written as its characters followed by '|'.
inline std::string text_of(std::initializer_list<std::string_view> lines) {
    std::string out;
    for (std::string_view line : lines) {
        if (line.empty() || line.back() != '|')
            throw std::logic_error("expected line without end marker: " + std::string(line));
        out.append(line.substr(0, line.size() - 1));
        out += '\n';
    }
    return out;
}

// The lines of a file's text, without their line ends (a last line without
// a line end is kept as it is).
inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

}  // namespace dvel::plots_testing
