// The image's source lines and functions, read once from its DWARF debug
// information (through elfutils' libdw) when the image is loaded: every
// probe that names code asks this one table.
//
//   SourceLines lines = SourceLines::read(path, board.symbols());
//   SourceLocation at = lines.lookup(pc);
//   // at.function "ConsumerTask(void*)", at.file "app/msgs.cpp" (as
//   // compiled), at.line 60; lines.describe(pc) "ConsumerTask(void*) at msgs.cpp:60".
//
//   for (const LineRow& r : lines.rows())           // [start, end) -> file:line
//       count(lines.file(r.file), r.line, r.start, r.end);
//   for (const SourceFunction& f : lines.functions())  // name, where declared, [start, end)
//       declare(f.name, lines.file(f.file), f.line, f.start, f.end);
//
// Rows and functions are sorted by address and do not overlap; only code
// the image loads is in them (sections that the linker dropped are left
// out). Names are demangled. Without debug information the functions
// come from the ELF symbols (file kNoFile, line 0), rows() is empty and
// describe() falls back to "symbol+0x10".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "board/board.h"

namespace ep7312::probe {

struct LineRow {
    std::uint32_t start = 0, end = 0;  // code addresses [start, end)
    std::uint32_t file = 0;            // index for SourceLines::file()
    std::uint32_t line = 0;            // 1-based; 0: code with no line (compiler-made)
};

struct SourceFunction {
    std::string name;                  // demangled: "ConsumerTask(void*)", "OSTimeDly"
    std::uint32_t file = 0;            // where it is declared (kNoFile if not known)
    std::uint32_t line = 0;            // its declaration's line, 0 if not known
    std::uint32_t start = 0, end = 0;  // its code [start, end)
};

struct SourceLocation {
    std::string_view function;          // empty: no function holds the address
    std::uint32_t function_start = 0;
    std::string_view file;              // the path as the line table gives it; empty if not known
    std::uint32_t line = 0;             // 0 if not known
    bool found() const { return !function.empty() || line != 0; }
};

class SourceLines {
public:
    static constexpr std::uint32_t kNoFile = 0xFFFFFFFF;

    SourceLines() = default;
    // The ELF image at `path`; `symbols` (the board's) name the functions
    // that debug information does not cover. Never fails: a file without
    // DWARF (or one that cannot be read) gives the symbols alone.
    static SourceLines read(const std::string& path, const std::vector<Symbol>& symbols);

    // What holds `addr`. Costs two bisections; no allocation.
    SourceLocation lookup(std::uint32_t addr) const;
    // "ConsumerTask(void*) at msgs.cpp:60" (the file's last component),
    // "OSStartHighRdy+0x8" without a line, "no symbol" without either.
    std::string describe(std::uint32_t addr) const;
    // "msgs.cpp:60", or "" without a line.
    std::string file_line(std::uint32_t addr) const;
    // Where a function is declared: "msgs.cpp:52", or "" if not known.
    std::string declared_at(const SourceFunction& f) const;

    const std::vector<LineRow>& rows() const { return rows_; }
    const std::vector<SourceFunction>& functions() const { return functions_; }
    // The path of file index i, "" for kNoFile.
    const std::string& file(std::uint32_t i) const;
    const std::vector<std::string>& files() const { return files_; }
    bool has_lines() const { return !rows_.empty(); }

    // The function holding addr, or null.
    const SourceFunction* function_at(std::uint32_t addr) const;
    // The line row holding addr, or null.
    const LineRow* row_at(std::uint32_t addr) const;

private:
    void add_symbols(const std::vector<Symbol>& symbols);

    std::vector<LineRow> rows_;
    std::vector<SourceFunction> functions_;
    std::vector<std::string> files_;
};

// A C++ name demangled ("_ZL12ConsumerTaskPv" -> "ConsumerTask(void*)");
// any other name as it is.
std::string demangle(const std::string& name);

}  // namespace ep7312::probe
