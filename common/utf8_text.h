// Text from outside (file names, arguments) made fit for JSON, whose strings
// must be valid UTF-8: the file system hands over any bytes.
#pragma once

#include <string>

namespace common {

// utf8_or_escaped: `text` where it is valid UTF-8; each byte that is not
// part of a valid UTF-8 sequence (a stray byte, an overlong form, a
// surrogate, a sequence cut short) written as the four characters \xHH, so
// that any name can stand in a JSON string and a person still reads it.
std::string utf8_or_escaped(const std::string& text);

}  // namespace common
