// The whole of a file as bytes ("" when it cannot be read).
#pragma once

#include <fstream>
#include <sstream>
#include <string>

namespace testfiles {

inline std::string file_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace testfiles
