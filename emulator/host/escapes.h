// C-style escapes in text given on the command line (--input, --exit-when).
#pragma once

#include <string>
#include <string_view>

namespace emuhost {

// Decodes \r \n \t \e \\ \0 and \xHH (exactly two hex digits) into bytes;
// every other character stands for itself. On a bad or unfinished escape
// returns false and says which one in `error`; `out` is then unspecified.
bool decode_escapes(std::string_view text, std::string& out, std::string& error);

}  // namespace emuhost
