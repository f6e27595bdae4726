// The files a run writes (the serial lines' file: outputs, the trace, the
// timeline, the profile) must be distinct: two outputs into one file
// corrupt it. Paths are compared as the file system resolves them (links,
// "./", an existing file under two names); /dev/null may take any number.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "options.h"

namespace emuhost {

// The option whose path another output has already (its name, and the
// error text without it), or nothing.
std::optional<std::pair<std::string, std::string>> output_path_clash(const Options& options);

}  // namespace emuhost
