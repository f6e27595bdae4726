// The profile is the same file however the board runs: on every engine,
// with the idle fast-forward skipping the idle loop's passes (which the
// profile takes in bulk) or with each pass executed, as the interpreter
// gives it executing every instruction; and the board runs as it does
// without the profile.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>

#include "board/board.h"
#include "common/file_text.h"
#include "common/state_diff.h"
#include "engines.h"
#include "probe/probes.h"

namespace {

using ep7312::Board;

struct Image {
    const char* name;
    std::string path;
    const char* input;  // typed at power-on
    double ms;          // how long it runs
    bool mostly_idle;   // most of its instructions are idle passes, skipped
    const char* named;  // a function the profile must have
};

struct Outcome {
    std::string profile;
    statediff::Snapshot state;
};

Outcome run(const Image& image, const enginetest::Config& config, bool profiled) {
    Board board(config.board_options());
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
    Outcome o{profiled ? testfiles::file_text(path) : "", statediff::snapshot(board)};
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
        const std::vector<enginetest::Config> configs = enginetest::configurations();
        const Outcome each = run(image, configs.front(), true);
        const Outcome bare = run(image, enginetest::config_of(armemu::Cpu::default_engine(), true), false);
        EXPECT_EQ(each.state.cpu.idle_skipped, 0u);
        EXPECT_NE(each.profile.find("\ntotals: " + std::to_string(each.state.cpu.cycles) + "\n"), std::string::npos)
            << "the totals are the cycle counter";
        EXPECT_NE(each.profile.find(image.named), std::string::npos) << each.profile.substr(0, 400);
        for (const enginetest::Config& config : configs) {
            SCOPED_TRACE(config.name());
            const Outcome o = &config == &configs.front() ? each : run(image, config, true);
            if (config.idle_skip) {
                EXPECT_GT(o.state.cpu.idle_skipped, image.mostly_idle ? o.state.cpu.instructions / 2 : 0)
                    << "idle passes were skipped";
            }
            EXPECT_EQ(statediff::text_difference(o.profile, each.profile), "");
            // ... and the board ran as it does without the profile.
            EXPECT_EQ(statediff::differences(bare.state, o.state), "");
        }
    }
}

}  // namespace
