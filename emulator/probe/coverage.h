// Coverage of an unmodified image: the engines' execution counts
// (cpu/execution_observer.h) per instruction, turned into an lcov
// tracefile through the image's line table (source_lines.h).
//
//   std::string error;
//   auto cov = Coverage::for_image(path, board.symbols(), error);  // null: error says why
//   board.cpu().set_execution_observer(cov.get());
//   ... run ...
//   board.cpu().flush_execution_counts();
//   cov->write("run.info", "", reader, error);
//
// What the tracefile says, for each source file with line information
// that is on this machine (genhtml refuses the others):
// - DA: a line's count is the most often any of its instructions ran (a
//   conditional instruction counting only when its condition held);
// - FN/FNDA: how often each function's first instruction ran;
// - BRDA: every conditional instruction of the line is a "block" with two
//   branches, 0 its condition held, 1 it failed ("-" for both when the
//   instruction never ran). A conditional branch (BNE) is the source's
//   branch; a conditionally executed instruction (MOVNE, LDMFDEQ) is an
//   if the compiler made without a branch.
// Function names are demangled; lcov ends a name at its first comma, so a
// comma in one ("f(int, int)") is written as ";".
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "board/board.h"
#include "cpu/execution_observer.h"
#include "probe/code_map.h"
#include "probe/source_lines.h"

namespace ep7312::probe {

class Coverage final : public armemu::ExecutionObserver {
public:
    // The counts for the code that `lines` describe; `code` tells ARM from
    // Thumb and code from data.
    Coverage(SourceLines lines, CodeMap code);
    Coverage(const Coverage&) = delete;
    Coverage& operator=(const Coverage&) = delete;
    // For the ELF image at path; null, with `error` set, when it has no
    // line information to count by.
    static std::unique_ptr<Coverage> for_image(const std::string& path, const std::vector<Symbol>& symbols,
                                               std::string& error);

    // ---- ExecutionObserver ----
    void executed(const std::uint32_t* at, unsigned n, std::uint64_t times) override;
    void passed(std::uint32_t at, std::uint64_t times) override;

    // Counts of one instruction (for tests): executed, condition held.
    std::uint64_t executions(std::uint32_t addr) const;
    std::uint64_t passes(std::uint32_t addr) const;
    // Forget every count.
    void clear();

    // Reads `size` bytes of the board's memory at addr (the code as it is
    // when the tracefile is written); false where there is none.
    using ReadMemory = std::function<bool(std::uint32_t addr, void* out, std::uint32_t size)>;
    // The tracefile, its records under the test name `test` (letters,
    // digits and '_'; anything else becomes '_').
    std::string tracefile(const std::string& test, const ReadMemory& read) const;
    // The tracefile written to path; false with `error` ("PATH: ...").
    bool write(const std::string& path, const std::string& test, const ReadMemory& read,
               std::string& error) const;

    const SourceLines& lines() const { return lines_; }

private:
    // The counts of one stretch of code: per halfword, executed and held.
    struct Segment {
        std::uint32_t base = 0, bytes = 0;
        std::vector<std::uint64_t> ran, held;
    };
    Segment* segment(std::uint32_t addr) {
        if (last_ && addr - last_->base < last_->bytes) return last_;
        for (Segment& s : segments_)
            if (addr - s.base < s.bytes) return last_ = &s;
        return nullptr;
    }
    const Segment* find(std::uint32_t addr) const;

    SourceLines lines_;
    CodeMap code_;
    std::vector<Segment> segments_;
    Segment* last_ = nullptr;
};

}  // namespace ep7312::probe
