// The profile is the same file however the board runs: on every engine,
// with the idle fast-forward skipping the idle loop's passes (which the
// profile takes in bulk) or with each pass executed, as the interpreter
// gives it executing every instruction; and the board runs as it does
// without the profile.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "board/board.h"
#include "probe/probes.h"

namespace {

using ep7312::Board;

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Where two texts first differ, line by line ("" when they do not).
std::string first_difference(const std::string& a, const std::string& b) {
    std::size_t line = 1, at = 0;
    while (at < a.size() && at < b.size() && a[at] == b[at]) line += a[at++] == '\n';
    if (at == a.size() && at == b.size()) return "";
    auto line_at = [at](const std::string& s) {
        const std::size_t from = s.rfind('\n', at == 0 ? 0 : at - 1);
        const std::size_t start = from == std::string::npos || at == 0 ? 0 : from + 1;
        return s.substr(start, s.find('\n', start) - start);
    };
    return "line " + std::to_string(line) + ":\n  " + line_at(a) + "\n  " + line_at(b);
}

struct Image {
    const char* name;
    std::string path;
    const char* input;  // typed at power-on
    double ms;          // how long it runs
    bool mostly_idle;   // most of its instructions are idle passes, skipped
    const char* named;  // a function the profile must have
};

struct Outcome {
    std::string profile, console;
    std::uint64_t cycles = 0, instructions = 0, skipped = 0;
    std::vector<std::uint32_t> regs;
};

Outcome run(const Image& image, armemu::Engine engine, bool idle_skip, bool profiled) {
    ep7312::BoardOptions board_options;
    board_options.engine = engine;
    board_options.idle_skip = idle_skip;
    Board board(board_options);
    EXPECT_TRUE(board.load_elf(image.path).ok);
    if (*image.input) board.uart_input(1, image.input);
    const std::string path = testing::TempDir() + "profile_same_" + std::to_string(getpid()) + ".callgrind";
    ep7312::probe::ProbeOptions options;
    options.report_to = [](const std::string&) {};
    if (profiled) options.profile_file = path;
    options.image = image.path;
    ep7312::probe::Probes probes(board, options);
    std::string error;
    EXPECT_TRUE(probes.open(error)) << error;
    probes.attach();
    board.run_ms(image.ms);
    probes.detach();
    EXPECT_TRUE(probes.finish(error)) << error;
    Outcome o{profiled ? slurp(path) : "", board.uart_output(1), board.cycles(), board.instructions(),
              board.cpu().idle_skipped(), {}};
    for (unsigned n = 0; n < 16; ++n) o.regs.push_back(board.cpu().r(n));
    o.regs.push_back(board.cpu().cpsr());
    std::remove(path.c_str());
    return o;
}

TEST(Profile, TheSameFileOnEveryEngineWithAndWithoutTheIdleFastForward) {
    const Image images[] = {
        // The demonstration: mostly its idle loop, which calls three
        // functions in each pass; the tick, the statistics task, the console.
        {"demonstration", MERIDOX_FIRMWARE_DIR "/meridox.elf", "", 250, true, " OSTaskIdleHook\n"},
        // Tasks that delay (the idle loop between ticks) and one that makes
        // a data abort, reported; the halt loop then runs with the tick on.
        {"a fault", MERIDOX_FIRMWARE_DIR "/tests/fault_kinds.elf", "a", 50, false, " __HaltDabort\n"},
    };
    for (const Image& image : images) {
        SCOPED_TRACE(image.name);
        // The reference: the interpreter, every instruction executed.
        const Outcome each = run(image, armemu::Engine::Interpreter, false, true);
        const Outcome bare = run(image, armemu::Engine::Jit, true, false);
        EXPECT_EQ(each.skipped, 0u);
        EXPECT_NE(each.profile.find("\ntotals: " + std::to_string(each.cycles) + "\n"), std::string::npos)
            << "the totals are the cycle counter";
        EXPECT_NE(each.profile.find(image.named), std::string::npos) << each.profile.substr(0, 400);
        for (const armemu::Engine engine : armemu::kEngines) {
            for (const bool idle_skip : {false, true}) {
                SCOPED_TRACE(std::string(armemu::engine_name(engine)) + (idle_skip ? ", idle fast-forward" : ""));
                const Outcome o = engine == armemu::Engine::Interpreter && !idle_skip
                                      ? each : run(image, engine, idle_skip, true);
                if (idle_skip)
                    EXPECT_GT(o.skipped, image.mostly_idle ? o.instructions / 2 : 0) << "idle passes were skipped";
                EXPECT_EQ(first_difference(o.profile, each.profile), "");
                // ... and the board ran as it does without the profile.
                EXPECT_EQ(o.console, bare.console);
                EXPECT_EQ(o.cycles, bare.cycles);
                EXPECT_EQ(o.instructions, bare.instructions);
                EXPECT_EQ(o.regs, bare.regs);
            }
        }
    }
}

}  // namespace
