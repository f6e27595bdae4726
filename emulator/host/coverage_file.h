// --coverage: the coverage counts of the run, written as an lcov tracefile
// when it ends.
#pragma once

#include <memory>
#include <string>

#include "board/board.h"
#include "probe/coverage.h"

namespace emuhost {

// Counts for the image at `image`, set on the board's core; null with
// `error` when the image has no line information or `file` cannot be
// written (checked now, so that a long run does not end in vain).
std::unique_ptr<ep7312::probe::Coverage> open_coverage(ep7312::Board& board, const std::string& image,
                                                       const std::string& file, std::string& error);
// The counts taken from the core and written to `file`.
bool finish_coverage(ep7312::Board& board, ep7312::probe::Coverage& coverage, const std::string& file,
                     std::string& error);

}  // namespace emuhost
