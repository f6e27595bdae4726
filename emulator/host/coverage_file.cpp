// --coverage: the counts set on the core for the run, and the tracefile.
#include "coverage_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace emuhost {

std::unique_ptr<ep7312::probe::Coverage> open_coverage(ep7312::Board& board, const std::string& image,
                                                       const std::string& file, std::string& error) {
    auto coverage = ep7312::probe::Coverage::for_image(image, board.symbols(), error);
    if (!coverage) return nullptr;
    // (appending writes nothing and keeps what is there until the end)
    std::FILE* f = std::fopen(file.c_str(), "ab");
    if (!f) {
        error = file + ": cannot write the coverage: " + std::strerror(errno);
        return nullptr;
    }
    std::fclose(f);
    board.cpu().set_execution_observer(coverage.get());
    return coverage;
}

bool finish_coverage(ep7312::Board& board, ep7312::probe::Coverage& coverage, const std::string& file,
                     std::string& error) {
    board.cpu().flush_execution_counts();
    board.cpu().set_execution_observer(nullptr);
    return coverage.write(
        file, "", [&board](std::uint32_t addr, void* out, std::uint32_t size) { return board.read_mem(addr, out, size); },
        error);
}

}  // namespace emuhost
