// The probes' outputs on the command line when the host gets in the way:
// a full device, a FIFO that nobody reads, two outputs on one path, a
// trace that passes its limit, a second signal while the files close.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "common/emu_process.h"

namespace {

using emutest::EmuChild;
using emutest::run_emu;

const std::string kDemo = MERIDOX_FIRMWARE_DIR "/meridox.elf";

// The process id in the name keeps test processes that run at the same time off each other's
// files.
std::string temp(const std::string& name) {
    return testing::TempDir() + "probe_hold_" + std::to_string(getpid()) + "_" + name;
}

// The search resumes one character after the start of a match, so overlapping occurrences count
// too: "aa" is found twice in "aaa".
std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

TEST(ProbeOutputs, AWriteErrorIsSaidWithThePathAndFailsTheRun) {
    const std::string full = temp("full.json");  // a JSON timeline's name for the full device
    // --timeline accepts names ending in .json or .svg, so /dev/full cannot be given to it
    // directly; the link lends it such a name.
    ASSERT_EQ(symlink("/dev/full", full.c_str()), 0);
    for (const auto& [option, path] : {std::pair<std::string, std::string>{"--trace", "switch:/dev/full"},
                                       {"--trace", "in_asm:/dev/full"}, {"--timeline", full}, {"--profile", "/dev/full"}}) {
        SCOPED_TRACE(path);
        const auto r = run_emu({kDemo, "--fast", "--time-limit", "1.1", "--serial1", "none", option, path});
        EXPECT_EQ(r.status, 1) << r.err;
        // The message leaves out the category prefix, so switch:/dev/full is reported as
        // /dev/full, while the link is reported by its own name and not by its target.
        const std::string named = path == full ? full : "/dev/full";
        // Exactly one match is wanted: a message repeated at every failed write would fail here as
        // much as a missing one.
        EXPECT_EQ(count(r.err, "ep7312-emu: " + option + ": cannot write '" + named +
                                   "': No space left on device; the rest of this output is lost\n"),
                  1u)
            << r.err;
    }
    // This removes the link itself, not the device.
    std::remove(full.c_str());
}

TEST(ProbeOutputs, AFifoWithoutReaderIsRefusedAtOnce) {
    const std::string fifo = temp("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::vector<std::string>& option :
         {std::vector<std::string>{"--trace", "switch:" + fifo}, {"--profile", fifo}}) {
        std::vector<std::string> args = {kDemo, "--fast", "--time-limit", "0.1", "--serial1", "none"};
        args.insert(args.end(), option.begin(), option.end());
        // A plain open of a FIFO for writing blocks until a reader opens the other end, so a run
        // that tried it would hang.
        const auto r = run_emu(args);
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "ep7312-emu: " + option[0] + ": " + fifo +
                             ": a FIFO that nothing reads yet (start its reader first)\n");
    }
    std::remove(fifo.c_str());
}

TEST(ProbeOutputs, OnePathForTwoOutputsIsABadOption) {
    const std::string x = temp("x.json");
    // The third case spells the same path with an extra /./ in it, so comparing strings would miss
    // the clash. It also gives --serial2 after --profile and still expects --profile to be blamed:
    // the serial output counts as the earlier one whatever the order of the arguments.
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"--trace", "switch:" + x, "--timeline", x},
         "--timeline: '" + x + "' is already the output of --trace; give each output a file of its own"},
        {{"--serial1", "file:" + x, "--trace", "all:" + x},
         "--trace: '" + x + "' is already the output of --serial1; give each output a file of its own"},
        {{"--profile", x, "--serial2", "file:" + testing::TempDir() + "/./" + x.substr(testing::TempDir().size())},
         "--profile: '" + x + "' is already the output of --serial2; give each output a file of its own"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {kDemo, "--fast", "--time-limit", "0.01"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto r = run_emu(args);
        // Status 2 marks a refused command line; an output that cannot be opened or written gives
        // 1 in the tests above.
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_EQ(r.err, "ep7312-emu: " + c.message + "\n");
    }
    // /dev/null takes any number of outputs.
    EXPECT_EQ(run_emu({kDemo, "--fast", "--time-limit", "0.01", "--serial1", "file:/dev/null", "--trace",
                       "int:/dev/null", "--profile", "/dev/null"})
                  .status,
              0);
    std::remove(x.c_str());
}

TEST(ProbeOutputs, ATraceOnStandardErrorIsCutAtItsLimitSaidOnce) {
    // The console is off and --quiet is given to keep other text out of standard error, since its
    // total size is checked below.
    const auto r = run_emu({kDemo, "--fast", "--time-limit", "0.01", "--serial1", "none", "--quiet", "--trace",
                            "in_asm", "--trace-limit", "64K"});
    // Reaching the limit is not a failure of the run, unlike a write error.
    EXPECT_EQ(r.status, 0);
    const std::string note =
        "ep7312-emu: --trace: the output to standard error reached its limit of 64 KiB and is cut here; give a "
        "larger --trace-limit to keep more\n";
    EXPECT_EQ(count(r.err, note), 1u);
    // The note comes on top of the limit: at most 65536 bytes of trace, then the note.
    EXPECT_LE(r.err.size(), 64 * 1024 + note.size());
    EXPECT_EQ(r.err.substr(r.err.size() - note.size()), note) << "nothing follows the note";
    for (const char* bad : {"0", "12X", "-1", "1.5M"}) {
        const auto b = run_emu({kDemo, "--trace", "int", "--trace-limit", bad});
        EXPECT_EQ(b.status, 2) << bad;
        EXPECT_NE(b.err.find("--trace-limit: expected a size in bytes above 0"), std::string::npos) << b.err;
    }
}

TEST(ProbeOutputs, ASecondSignalWhileTheFilesCloseCutsNothing) {
    const std::string json = temp("signal.json");
    // No --time-limit is given, so it is the signal that has to end this run.
    EmuChild child({kDemo, "--fast", "--serial1", "none", "--quiet", "--timeline", json});
    ASSERT_TRUE(child.started());
    // Long enough for a timeline of many megabytes.
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    kill(child.pid(), SIGTERM);
    // The pause gives the first signal time to start the closing, so that the next ones land
    // during it: up to 20, 5 ms apart, cover about 100 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    for (int i = 0; i < 20; ++i) {
        if (kill(child.pid(), SIGTERM) != 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const auto r = child.finish();
    // 128 + 15 = 143, the shell's convention for an end by SIGTERM. It does not show that the file
    // is complete, hence the parse below.
    EXPECT_EQ(r.status, 128 + SIGTERM) << r.err;
    EXPECT_EQ(std::system(("python3 -c 'import json,sys; json.load(open(sys.argv[1]))' " + json).c_str()), 0)
        << "the JSON is whole";
    std::remove(json.c_str());
}

}  // namespace
