// Snapshots from the command line and the monitor: --snapshot-at and
// --restore continue the console byte for byte, and every snapshot that
// does not fit is refused with a message that names it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "board/board.h"
#include "common/emu_process.h"
#include "host/monitor.h"
#include "probe/probes.h"

namespace {

using emutest::Outcome;
using emutest::run_emu;

const std::string kDemo = std::string(MERIDOX_FIRMWARE_DIR) + "/meridox.elf";
const std::string kEcho = emutest::test_image("host_echo");

// The process id keeps test processes running at the same time apart; within one process each
// caller must pass a name of its own.
std::string temp_path(const char* name) {
    return std::string(MERIDOX_BINARY_DIR) + "/test_snapshot_" + std::to_string(getpid()) + "_" + name;
}

// Owns a path, not an open file: the constructor creates nothing, and the destructor removes
// whatever a run left there, also when a failed ASSERT returns early. If no file was written, the
// failed remove is ignored.
struct TempFile {
    std::string path;
    explicit TempFile(const char* name) : path(temp_path(name)) {}
    ~TempFile() { std::remove(path.c_str()); }
};

// Binary mode keeps each byte as it is; a file that cannot be opened reads as an empty string.
std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

TEST(SnapshotProgram, RestoredRunPrintsWhatOneRunPrintsAfterTheSnapshot) {
    TempFile snap("demo1000.snap");
    // The time limit is in seconds and the snapshot time in milliseconds: this run saves at 1000
    // ms and goes on to 1500 ms, so its output covers both halves.
    const Outcome whole = run_emu({kDemo, "--time-limit", "1.5", "--snapshot-at", "1000:" + snap.path});
    ASSERT_EQ(whole.status, 0) << whole.err;
    const Outcome first = run_emu({kDemo, "--time-limit", "1.0"});
    ASSERT_EQ(first.status, 0) << first.err;
    // The limit counts from the board's power-on, not from the restore: 1.5 leaves 500 ms to run
    // after the snapshot.
    const Outcome rest = run_emu({kDemo, "--restore", snap.path, "--time-limit", "1.5"});
    ASSERT_EQ(rest.status, 0) << rest.err;
    // Without output after the snapshot the comparison below would hold even if the restored run
    // did nothing.
    EXPECT_FALSE(rest.out.empty());
    EXPECT_EQ(first.out + rest.out, whole.out);
    // Restored at 1000 ms with a 1000 ms limit: nothing more runs.
    const Outcome none = run_emu({kDemo, "--restore", snap.path, "--time-limit", "1.0"});
    EXPECT_EQ(none.status, 0) << none.err;
    EXPECT_EQ(none.out, "");
}

TEST(SnapshotProgram, SnapshotsThatDoNotFitExit3NamingTheFile) {
    TempFile echo_snap("echo.snap"), demo_snap("demo.snap"), garbage("garbage.snap"), cut("cut.snap");
    ASSERT_EQ(run_emu({kEcho, "--time-limit", "0.01", "--snapshot-at", "5:" + echo_snap.path}).status, 0);
    ASSERT_EQ(run_emu({kDemo, "--time-limit", "0.01", "--snapshot-at", "5:" + demo_snap.path}).status, 0);
    const std::string bytes = slurp(demo_snap.path);
    // The cut below subtracts 10 from an unsigned size; a shorter file would wrap around and be
    // copied whole.
    ASSERT_GT(bytes.size(), 64u);
    // The temporary stream closes at the end of the statement, so the bytes are on file before the
    // emulator opens it.
    std::ofstream(garbage.path, std::ios::binary) << "not a snapshot at all";
    std::ofstream(cut.path, std::ios::binary) << bytes.substr(0, bytes.size() - 10);
    const struct {
        std::string file, says;
    } cases[] = {
        {echo_snap.path, "a snapshot of another image"},
        {garbage.path, "not a snapshot"},
        {cut.path, "damaged"},
        {temp_path("missing.snap"), "cannot open"},
        {MERIDOX_BINARY_DIR, "not a regular file"},
    };
    // Every case runs the demo image, so the echo snapshot, intact in itself, fails only on the
    // image it belongs to. Empty output shows that the refusal comes before the board prints
    // anything.
    for (const auto& c : cases) {
        const Outcome r = run_emu({kDemo, "--restore", c.file, "--time-limit", "0.1"});
        EXPECT_EQ(r.status, 3) << c.file << ": " << r.err;
        EXPECT_NE(r.err.find("--restore: " + c.file + ": "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
    // The right image takes it.
    EXPECT_EQ(run_emu({kEcho, "--restore", echo_snap.path, "--time-limit", "0.02"}).status, 0);
}

// --snapshot-at takes MS:FILE: "12" lacks the colon, "-1:x.snap" has a negative time and "5:"
// names no file.
TEST(SnapshotProgram, BadSnapshotOptionsExit2) {
    const struct {
        std::vector<std::string> args;
        std::string named;
    } cases[] = {
        {{kEcho, "--snapshot-at", "12"}, "--snapshot-at"},
        {{kEcho, "--snapshot-at", "-1:x.snap"}, "--snapshot-at"},
        {{kEcho, "--snapshot-at", "5:"}, "--snapshot-at"},
        {{kEcho, "--record"}, "--record: needs --gdb"},
        {{kEcho, "--gdb", "0", "--record-budget", "0"}, "--record-budget"},
    };
    for (const auto& c : cases) {
        const Outcome r = run_emu(c.args);
        EXPECT_EQ(r.status, 2) << c.named << ": " << r.err;
        EXPECT_NE(r.err.find(c.named), std::string::npos) << r.err;
    }
}

// The snapshot is due at 5 ms of a 10 ms run, so the write is really tried; its failure gives
// status 1, apart from 2 for bad options and 3 for a refused restore.
TEST(SnapshotProgram, AFileThatCannotBeWrittenExits1AfterTheRun) {
    const Outcome r = run_emu({kEcho, "--time-limit", "0.01", "--snapshot-at", "5:/nonexistent/dir/x.snap"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("/nonexistent/dir/x.snap: cannot write the snapshot"), std::string::npos) << r.err;
}

TEST(SnapshotMonitor, SaveAndLoadGoBackToTheSavedState) {
    TempFile snap("monitor.snap");
    ep7312::Board board;
    ASSERT_TRUE(board.load_elf(kDemo).ok);
    ep7312::probe::ProbeOptions po;
    po.reports = false;
    ep7312::probe::Probes probes(board, po);
    emuhost::Monitor monitor(board, probes, nullptr);
    int changes = 0;
    // A load adds 1 and any other change 100, so a total of 1 means exactly one call, and that for
    // a load: saving must not report a change.
    monitor.set_state_changed([&changes](bool loaded) { changes += loaded ? 1 : 100; });
    board.run_ms(200);
    const std::uint64_t at = board.cycles();
    EXPECT_NE(monitor.execute("snapshot save " + snap.path).find("written to " + snap.path), std::string::npos);
    // Moves the board past the saved cycle count; otherwise the load would have nothing to undo
    // and the check on cycles would prove nothing.
    board.run_ms(100);
    EXPECT_NE(monitor.execute("snapshot load " + snap.path).find("200.000 ms"), std::string::npos);
    EXPECT_EQ(board.cycles(), at);
    EXPECT_EQ(changes, 1);
    EXPECT_NE(monitor.execute("snapshot load " + temp_path("none")).find("the board is as it was"), std::string::npos);
    EXPECT_NE(monitor.execute("snapshot").find("expected save FILE or load FILE"), std::string::npos);
    EXPECT_NE(monitor.execute("help").find("snapshot save FILE"), std::string::npos);
    // Neither the failed load nor the commands after it moved the board from the restored state.
    EXPECT_EQ(board.cycles(), at);
}

}  // namespace
