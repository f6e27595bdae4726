// The source-line table of real images: the line of a known statement,
// demangled names, a table that is sorted and holds only loaded code, and
// the symbols alone for an image without debug information.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "board/board.h"
#include "common/emu_process.h"
#include "probe/source_lines.h"

namespace {

using ep7312::Board;
using ep7312::probe::SourceLines;

// Pairs a board with the line table of the same image. The ELF goes into the board first, because
// the table is read with the board's symbols. A failed load is recorded by EXPECT and construction
// goes on, since gtest's ASSERT macros cannot be used in a constructor.
struct Loaded {
    Board board;
    SourceLines lines;
    explicit Loaded(const std::string& path) {
        EXPECT_TRUE(board.load_elf(path).ok) << path;
        lines = SourceLines::read(path, board.symbols());
    }
};

// The 1-based line of the first line of `path` that holds `text`.
unsigned line_of(const std::string& path, const std::string& text) {
    std::ifstream in(path);
    std::string line;
    for (unsigned n = 1; std::getline(in, line); ++n)
        if (line.find(text) != std::string::npos) return n;
    // Counting starts at 1, so 0 can only mean failure: the text was not found or the file could
    // not be opened.
    return 0;
}

// The size comparison must come first: with a longer tail the subtraction would wrap and substr
// would throw.
bool ends_with(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

TEST(SourceLines, AStatementsCodeMapsToItsFunctionFileAndLine) {
    const std::string source = MERIDOX_SOURCE_DIR "/tests/firmware/fault_unmapped/fault_unmapped.cpp";
    // Searching the source for the statement keeps the expected number right when lines are added
    // above it.
    const unsigned line = line_of(source, "FuValue = *reinterpret_cast");
    ASSERT_NE(line, 0u);
    Loaded img(emutest::test_image("fault_unmapped"));
    ASSERT_TRUE(img.lines.has_lines());

    // The line's rows, through the iteration every consumer uses.
    unsigned rows = 0;
    for (const auto& r : img.lines.rows()) {
        // The file is compared as well as the number, since another file may have code from a line
        // with the same number.
        if (r.line != line || !ends_with(img.lines.file(r.file), "fault_unmapped.cpp")) continue;
        ++rows;
        // ARM instructions take four bytes and `end` is exclusive: a row 0x100..0x108 is checked
        // at 0x100 and 0x104.
        for (std::uint32_t a = r.start; a < r.end; a += 4) {
            const auto at = img.lines.lookup(a);
            EXPECT_EQ(at.function, "FuReader");
            EXPECT_EQ(at.line, line);
            EXPECT_EQ(img.lines.describe(a), "FuReader at fault_unmapped.cpp:" + std::to_string(line));
        }
    }
    // Without a matching row the loop above would check nothing and still pass.
    EXPECT_GE(rows, 1u);

    // The function, where it is declared and where its code is.
    const auto fn = img.board.symbol("FuReader");
    ASSERT_TRUE(fn);
    const auto* f = img.lines.function_at(*fn);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->name, "FuReader");
    // Bit 0 of a function symbol marks Thumb code in ARM ELF files and is no part of the address,
    // so 0x8001 would stand for code at 0x8000.
    EXPECT_EQ(f->start, *fn & ~1u);
    EXPECT_TRUE(ends_with(img.lines.file(f->file), "tests/firmware/fault_unmapped/fault_unmapped.cpp"));
    EXPECT_EQ(f->line, line_of(source, "static void FuReader"));

    // Code in assembly: named by its symbol, with the assembler's lines.
    const auto asm_fn = img.board.symbol("OSStartHighRdy");
    ASSERT_TRUE(asm_fn);
    EXPECT_EQ(img.lines.lookup(*asm_fn).function, "OSStartHighRdy");
    EXPECT_EQ(img.lines.describe(0xFFFFFFF0u), "no symbol");
}

TEST(SourceLines, TablesAreSortedDisjointAndHoldOnlyLoadedCodeWithDemangledNames) {
    Loaded img(MERIDOX_FIRMWARE_DIR "/meridox.elf");
    const auto& rows = img.lines.rows();
    const auto& fns = img.lines.functions();
    ASSERT_FALSE(rows.empty());
    ASSERT_FALSE(fns.empty());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_LT(rows[i].start, rows[i].end);
        EXPECT_GE(rows[i].start, ep7312::kDefaultLoadAddress) << "a row of code the linker dropped";
        EXPECT_LT(rows[i].file, img.lines.files().size());
        // Ends are exclusive, so neighbours may touch: 0x100..0x108 can be followed by a row from
        // 0x108, but not from 0x104. This also proves the order.
        if (i) EXPECT_LE(rows[i - 1].end, rows[i].start);
    }
    bool demangled = false;
    for (std::size_t i = 0; i < fns.size(); ++i) {
        EXPECT_LT(fns[i].start, fns[i].end);
        EXPECT_GE(fns[i].start, ep7312::kDefaultLoadAddress) << fns[i].name;
        if (i) EXPECT_LE(fns[i - 1].end, fns[i].start);
        // rfind with position 0 tests only the beginning, so it returns 0 just for names that
        // start with _Z.
        EXPECT_NE(fns[i].name.rfind("_Z", 0), 0u) << "not demangled: " << fns[i].name;
        demangled = demangled || fns[i].name.find("(anonymous namespace)::") != std::string::npos;
    }
    EXPECT_TRUE(demangled) << "the console's formatter has C++ functions of its own";
    EXPECT_EQ(ep7312::probe::demangle("_ZL12ConsumerTaskPv"), "ConsumerTask(void*)");
    EXPECT_EQ(ep7312::probe::demangle("OSTimeDly"), "OSTimeDly");
    // A name that starts like a mangled one but does not parse comes back unchanged.
    EXPECT_EQ(ep7312::probe::demangle("_Znot a name"), "_Znot a name");
}

TEST(SourceLines, WithoutDebugInformationTheSymbolsNameTheCode) {
    // The process id keeps test processes running at the same time from sharing one file.
    const std::string stripped = testing::TempDir() + "source_lines_" + std::to_string(getpid()) + ".elf";
    // --strip-debug removes the line information but leaves the symbol table, from which the names
    // below come.
    const std::string command = "arm-none-eabi-objcopy --strip-debug " + emutest::test_image("fault_unmapped") +
                                " " + stripped;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    Loaded img(stripped);
    // The image has been read by now, and the checks below work on what is in memory.
    std::remove(stripped.c_str());
    EXPECT_FALSE(img.lines.has_lines());
    const auto fn = img.board.symbol("FuReader");
    ASSERT_TRUE(fn);
    EXPECT_EQ(img.lines.describe(*fn), "FuReader");
    // Past the start of a symbol the offset is added in hexadecimal; at the start itself the name
    // stands alone.
    EXPECT_EQ(img.lines.describe(*fn + 8), "FuReader+0x8");
    EXPECT_EQ(img.lines.function_at(*fn)->file, SourceLines::kNoFile);
    EXPECT_EQ(img.lines.file_line(*fn), "");

    // A file that is no ELF at all: the symbols given, nothing else.
    const SourceLines none = SourceLines::read("/nonexistent/image.elf", img.board.symbols());
    EXPECT_FALSE(none.has_lines());
    // The name comes from the symbols passed in, so it survives a file that cannot be opened.
    EXPECT_EQ(none.describe(*fn + 4), "FuReader+0x4");
}

}  // namespace
