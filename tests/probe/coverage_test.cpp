// Coverage: the tracefile of the coverage image against the counts its
// source states line by line, the same file from every engine with the
// idle fast-forward on and off, lcov and genhtml reading it, and the
// command line's --coverage.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>

#include "board/board.h"
#include "common/emu_process.h"
#include "engines/engines.h"
#include "probe/coverage.h"

namespace {

using armemu::Engine;
using ep7312::probe::Coverage;

const std::string kImage = MERIDOX_FIRMWARE_DIR "/tests/cover.elf";
// These paths must be spelled exactly as the image's line information gives them, since record()
// compares the whole path.
const std::string kAsm = MERIDOX_SOURCE_DIR "/tests/firmware/cover/cover.S";
const std::string kC = MERIDOX_SOURCE_DIR "/tests/firmware/cover/cover_c.c";

using enginetest::Config;
// Every engine, the idle fast-forward off and on; the first is the reference.
const std::vector<Config> kRuns = enginetest::configurations();

// The tracefile of `cycles` of the image on one engine.
std::string tracefile(const std::string& image, const Config& run, std::uint64_t cycles, const char* input = "") {
    ep7312::Board board(run.board_options());
    const ep7312::LoadResult r = board.load_elf(image);
    EXPECT_TRUE(r.ok) << r.error;
    std::string error;
    // The symbols come from the loaded image, so this has to follow load_elf.
    auto cov = Coverage::for_image(image, board.symbols(), error);
    EXPECT_TRUE(cov) << error;
    if (!cov) return "";
    // The board gets only a raw pointer; cov stays the owner and has to live as long as it is
    // attached.
    board.cpu().set_execution_observer(cov.get());
    board.uart_input(1, input);
    board.run_cycles(cycles);
    // Counts the engine still holds are handed to the observer here. This must come before the
    // detach, or the last part of the run would be missing from the file.
    board.cpu().flush_execution_counts();
    board.cpu().set_execution_observer(nullptr);
    // The memory reader is called while the tracefile is built, so the board must still exist at
    // this point.
    return cov->tracefile("run", [&board](std::uint32_t a, void* out, std::uint32_t n) {
        return board.read_mem(a, out, n);
    });
}

// The record of one source file, or "".
std::string record(const std::string& info, const std::string& path) {
    // The newline in the search text keeps a path from matching a longer one that begins with it.
    const std::size_t at = info.find("SF:" + path + "\n");
    if (at == std::string::npos) return "";
    const std::size_t end = info.find("end_of_record\n", at);
    return info.substr(at, end - at);
}

// What a source's "ran: N" and "held: H of R" comments expect: DA and
// BRDA lines, as lcov writes them.
std::string expected(const std::string& path, std::string& brda) {
    std::ifstream in(path);
    std::string line, da;
    const std::regex ran(R"(ran: (\d+))"), held(R"(held: (\d+) of (\d+))");
    for (unsigned n = 1; std::getline(in, line); ++n) {
        std::smatch m;
        if (std::regex_search(line, m, ran)) da += "DA:" + std::to_string(n) + "," + m[1].str() + "\n";
        if (std::regex_search(line, m, held)) {
            const unsigned h = std::stoul(m[1]), r = std::stoul(m[2]);
            const std::string at = "BRDA:" + std::to_string(n) + ",0,";
            brda += r == 0 ? at + "0,-\n" + at + "1,-\n"
                           : at + "0," + std::to_string(h) + "\n" + at + "1," + std::to_string(r - h) + "\n";
        }
    }
    return da;
}

// The lines of a record that start with `prefix`, but those of `skip`.
std::string lines_of(const std::string& rec, const std::string& prefix, unsigned skip_line = 0) {
    std::istringstream in(rec);
    std::string line, out;
    while (std::getline(in, line)) {
        if (line.rfind(prefix, 0) != 0) continue;
        if (skip_line && line.rfind(prefix + std::to_string(skip_line) + ",", 0) == 0) continue;
        out += line + "\n";
    }
    return out;
}

// The first line holding `text` (or, whole, being it).
unsigned line_of(const std::string& path, const std::string& text, bool whole = false) {
    std::ifstream in(path);
    std::string line;
    for (unsigned n = 1; std::getline(in, line); ++n)
        if (whole ? line == text : line.find(text) != std::string::npos) return n;
    // No line has the number 0, so it stands for text that was not found.
    return 0;
}

TEST(Coverage, CountsOfTheCoverageImageAreThoseItsSourceStates) {
    const std::string info = tracefile(kImage, kRuns[0], 100'000);
    std::string want_brda;
    const std::string want_da = expected(kAsm, want_brda);
    const std::string asm_rec = record(info, kAsm), c_rec = record(info, kC);
    ASSERT_NE(asm_rec, "") << info;
    ASSERT_NE(c_rec, "") << info;
    // every line of the assembly but the end's loop, which runs as long as the board does
    const unsigned loop = line_of(kAsm, "    b       cover_halt", true);
    // The loop's line is found by its whole text, which leaves no room for a "ran:" comment, so
    // expected() has no entry for it and it must be left out on this side too.
    EXPECT_EQ(lines_of(asm_rec, "DA:", loop), want_da);
    EXPECT_EQ(lines_of(asm_rec, "BRDA:"), want_brda) << "(the literal pool after cover_unused is no instruction)";
    EXPECT_NE(lines_of(asm_rec, "DA:" + std::to_string(loop) + ","), "DA:" + std::to_string(loop) + ",0\n");
    // C: the lines with a count, and the functions
    std::string none;
    const std::string want_c = expected(kC, none);
    const std::string got_c = lines_of(c_rec, "DA:");
    // The first stated line and the remaining ones are searched for separately, since the record
    // may hold C lines between them for which the source states no count.
    for (const std::string& l : {want_c.substr(0, want_c.find('\n') + 1), want_c.substr(want_c.find('\n') + 1)})
        EXPECT_NE(got_c.find(l), std::string::npos) << l << "in\n" << got_c;
    EXPECT_EQ(lines_of(c_rec, "FNDA:"), "FNDA:2,cover_twice\nFNDA:0,cover_never\nFNDA:1,cover_say\n");
    EXPECT_EQ(lines_of(c_rec, "FN:"), "FN:" + std::to_string(line_of(kC, "void cover_twice")) + ",cover_twice\nFN:" +
                                          std::to_string(line_of(kC, "void cover_never")) + ",cover_never\nFN:" +
                                          std::to_string(line_of(kC, "void cover_say")) + ",cover_say\n");
    // The prefix with its comma selects the functions called 0 times, so this also proves that
    // every other function of the assembly record ran.
    EXPECT_EQ(lines_of(asm_rec, "FNDA:0,"), "FNDA:0,cover_unused\n");
    EXPECT_EQ(info.rfind("TN:run\nSF:", 0), 0u);
}

// The files are compared as whole texts, so a difference in order or in a single count fails just
// as a missing line does.
TEST(Coverage, TracefilesAreTheSameOnEveryEngine) {
    struct Image {
        std::string path;
        std::uint64_t cycles;
        const char* input;
    };
    const Image images[] = {{kImage, 50'000'000, ""},
                            {MERIDOX_FIRMWARE_DIR "/meridox.elf", ep7312::Board::ms_to_cycles(1500), ""},
                            {MERIDOX_FIRMWARE_DIR "/tests/console.elf", ep7312::Board::ms_to_cycles(200), "help\r1\r"}};
    for (const Image& image : images) {
        const std::string want = tracefile(image.path, kRuns[0], image.cycles, image.input);
        // tracefile() returns an empty string when it fails, and two empty strings would compare
        // equal. Asking for a branch record first makes sure there is something to compare.
        ASSERT_NE(want.find("BRDA:"), std::string::npos) << image.path;
        for (const Config& run : kRuns) {
            if (&run == &kRuns[0]) continue;
            // EXPECT_TRUE on the comparison keeps a failure from printing both complete
            // tracefiles.
            EXPECT_TRUE(tracefile(image.path, run, image.cycles, image.input) == want)
                << image.path << " on the " << run.name() << " differs from the interpreter's";
        }
    }
}

// lcov and genhtml as a user runs them, on a file of this emulator.
class LcovTools : public ::testing::Test {
protected:
    void SetUp() override {
        // A missing lcov fails the test instead of skipping it, and the test body is then not run.
        if (std::system("lcov --version >/dev/null 2>&1") != 0)
            GTEST_FAIL() << "lcov is not installed (scripts/install-deps.sh installs it)";
        dir_ = std::filesystem::temp_directory_path() / ("meridox-lcov-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir_);
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before a tool opens it.
        std::ofstream(dir_ / "run.info") << tracefile(kImage, enginetest::config_of(Engine::Jit, false), 100'000);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    // The command's standard output (and error), and its status.
    int sh(const std::string& command, std::string& out) {
        const std::string log = (dir_ / "out.txt").string();
        // Output goes through a file because std::system returns only a status; 0 means the
        // command succeeded.
        const int status = std::system((command + " >" + log + " 2>&1").c_str());
        std::ifstream in(log);
        out.assign(std::istreambuf_iterator<char>(in), {});
        return status;
    }
    std::filesystem::path dir_;
};

TEST_F(LcovTools, SummaryMergeAndHtmlReadTheTracefile) {
    const std::string run = (dir_ / "run.info").string(), both = (dir_ / "both.info").string();
    // lcov leaves branch data out unless this setting is on, so both the summary and the merge
    // need it.
    const std::string rc = " --rc lcov_branch_coverage=1";
    std::string out;
    ASSERT_EQ(sh("lcov" + rc + " --summary " + run, out), 0) << out;
    EXPECT_NE(out.find("lines......: "), std::string::npos) << out;
    // The two functions that never run are cover_never and cover_unused: 5 / 7 is 71.4 %.
    EXPECT_NE(out.find("functions..: 71.4% (5 of 7 functions)"), std::string::npos) << out;
    EXPECT_NE(out.find("branches...: "), std::string::npos) << out;
    // two runs merged: every count twice
    ASSERT_EQ(sh("lcov" + rc + " -a " + run + " -a " + run + " -o " + both, out), 0) << out;
    std::ifstream in(both);
    const std::string merged((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(merged.find("FNDA:4,cover_twice"), std::string::npos) << merged;
    EXPECT_NE(merged.find("BRDA:" + std::to_string(line_of(kAsm, "addne")) + ",0,0,4"), std::string::npos) << merged;
    ASSERT_EQ(sh("genhtml -q --branch-coverage -o " + (dir_ / "html").string() + " " + both, out), 0) << out;
    EXPECT_TRUE(std::filesystem::exists(dir_ / "html" / "index.html"));
}

TEST(CoverageOption, WritesTheTracefileAndRefusesWhatItCannotDo) {
    const std::string file = (std::filesystem::temp_directory_path() /
                              ("meridox-cov-" + std::to_string(getpid()) + ".info")).string();
    // The image ends in an endless loop, so the time limit is what stops this run.
    emutest::Outcome o = emutest::run_emu({"--coverage", file, "--time-limit", "0.01", "--quiet", kImage});
    EXPECT_EQ(o.status, 0) << o.err;
    std::ifstream in(file);
    const std::string info((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(record(info, kAsm), "") << info;
    std::filesystem::remove(file);

    struct Case {
        std::vector<std::string> args;
        int status;
        const char* error;
    };
    // Status 1 is a failure to write the file, status 2 a command line that is refused. The last
    // case names the image itself as the output, which would overwrite the program to be run.
    const Case cases[] = {
        {{"--coverage", "/nonexistent-dir/x.info", kImage}, 1,
         "ep7312-emu: --coverage: /nonexistent-dir/x.info: cannot write the coverage: No such file or directory"},
        {{"--coverage", file, "--binary", kImage}, 2,
         "ep7312-emu: --coverage: needs an ELF image with line information, not a raw binary"},
        {{"--coverage", kImage, kImage}, 2, "ep7312-emu: --coverage: '" MERIDOX_FIRMWARE_DIR "/tests/cover.elf' is the image"},
    };
    for (const Case& c : cases) {
        o = emutest::run_emu(c.args);
        EXPECT_EQ(o.status, c.status) << o.err;
        EXPECT_NE(o.err.find(c.error), std::string::npos) << o.err;
    }
}

}  // namespace
