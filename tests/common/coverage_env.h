// `make coverage`: with MERIDOX_COVERAGE_DIR set, a test's board counts the
// coverage of its image and writes it into that directory (one lcov
// tracefile per board) when it goes. Without the variable it does nothing.
#pragma once

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "board/board.h"
#include "probe/coverage.h"

namespace testcov {

class CoverageIfAsked {
public:
    CoverageIfAsked(ep7312::Board& board, const std::string& image) : board_(board) {
        const char* dir = std::getenv("MERIDOX_COVERAGE_DIR");
        if (!dir || !*dir) return;
        static std::atomic<unsigned> boards{0};
        file_ = std::string(dir) + "/" + std::to_string(getpid()) + "-" + std::to_string(boards++) + ".info";
        std::string error;
        coverage_ = ep7312::probe::Coverage::for_image(image, board.symbols(), error);
        if (coverage_) board.cpu().set_execution_observer(coverage_.get());
        else std::fprintf(stderr, "coverage: %s\n", error.c_str());
    }
    ~CoverageIfAsked() {
        if (!coverage_) return;
        board_.cpu().flush_execution_counts();
        board_.cpu().set_execution_observer(nullptr);
        std::string error;
        const auto read = [this](std::uint32_t a, void* out, std::uint32_t n) { return board_.read_mem(a, out, n); };
        if (!coverage_->write(file_, "", read, error)) std::fprintf(stderr, "coverage: %s\n", error.c_str());
    }
    CoverageIfAsked(const CoverageIfAsked&) = delete;
    CoverageIfAsked& operator=(const CoverageIfAsked&) = delete;

private:
    ep7312::Board& board_;
    std::string file_;
    std::unique_ptr<ep7312::probe::Coverage> coverage_;
};

}  // namespace testcov
