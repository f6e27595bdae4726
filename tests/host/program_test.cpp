// The ep7312-emu program seen from outside: its options, messages and exit
// statuses, and what it feeds to and takes from the image's UART1. Every
// run has standard input from /dev/null (or a pipe) and an emulated time
// limit or an --exit-when that ends it.
#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/emu_process.h"
#include "common/fw_image.h"
#include "common/shell.h"

namespace {

using emutest::Outcome;
using emutest::run_emu;
using emutest::test_image;
using fwtest::visible;

const std::string kEcho = test_image("host_echo");
const std::string kBare = test_image("bare_uart");
// What host_echo sends before it echoes anything; the expected outputs below start with it.
const std::string kReady = "host_echo: ready\r\n";

// True for exactly one line with its newline: the first newline must also be the last character.
// "a\nb\n" fails because its first newline is at 1, not at 3.
bool one_line(const std::string& s) {
    return !s.empty() && s.back() == '\n' && s.find('\n') == s.size() - 1;
}

// Binary mode keeps CR LF as it was written. A file that cannot be opened reads as empty, so the
// caller's comparison fails rather than this helper.
std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// The process ID keeps test processes that run side by side out of each other's files; within one
// process the name has to differ.
std::string temp_path(const char* name) {
    return std::string(MERIDOX_BINARY_DIR) + "/test_host_" + std::to_string(getpid()) + "_" + name;
}

// A FIFO in the build folder, gone with the test.
struct Fifo {
    std::string path;
    explicit Fifo(const char* name) : path(temp_path(name)) { mkfifo(path.c_str(), 0600); }
    // Also runs when an ASSERT leaves the test early, so no FIFO stays behind in the build folder.
    ~Fifo() { std::remove(path.c_str()); }
};

// A TCP port on the loopback interface that this process holds.
struct HeldPort {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    std::uint16_t port = 0;
    // The address has port 0, so the kernel picks a free port, and getsockname reads back which
    // one. `port` stays 0 if any step fails, which the user of this struct has to check.
    HeldPort() {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(fd, 1) == 0 &&
            getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            port = ntohs(a.sin_port);
    }
    // The port is taken only as long as the object lives, so keep it in scope while the emulator
    // tries to listen there.
    ~HeldPort() { close(fd); }
};

TEST(Program, HelpDocumentsEveryOptionAndTheExitStatuses) {
    Outcome r = run_emu({"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // The trailing space in `--input ` and `--gdb ` matters: without it `--input-at` and
    // `--gdb-wait` would satisfy the search. The exit statuses are looked for at the start of an
    // indented line, so that a digit elsewhere does not count.
    for (const char* text :
         {"IMAGE", "--binary", "--load-address", "--serial1", "--serial2", "--input ", "--input-at",
          "--time-limit", "--exit-when", "--realtime", "--fast", "--ram-fill", "--log-unimplemented", "--engine",
          "--stats", "--perf-map", "--no-idle-skip", "--gdb ", "--gdb-wait", "stdio", "pty", "tcp:PORT", "file:PATH", "none",
          "pty,nowait", "tcp:PORT,nowait", "--snapshot-at", "--restore", "--record", "--record-budget",
          "Ctrl-A x", "Exit status", "\n  0 ", "\n  1 ", "\n  2 ", "\n  3 "})
        EXPECT_NE(r.out.find(text), std::string::npos) << "--help does not mention " << visible(text);
}

TEST(Program, BadOptionsAndValuesExit2WithOneLineNamingThem) {
    const struct {
        std::vector<std::string> args;
        std::string named;   // the option (or argument) the message must name
    } cases[] = {
        {{}, "IMAGE"},
        {{kEcho, kEcho}, kEcho},
        {{kEcho, "--bogus"}, "--bogus"},
        {{kEcho, "--serial1", "foo"},
         "--serial1: unknown serial back-end 'foo' (use stdio, pty, tcp:PORT, file:PATH or none)"},
        {{kEcho, "--serial2", "tcp:65536"}, "--serial2"},
        {{kEcho, "--serial2", "file:"}, "--serial2"},
        {{kEcho, "--serial2", "stdio"}, "--serial2"},   // UART1 already has it
        {{kEcho, "--serial1", "stdio,nowait"}, "--serial1: ',nowait'"},
        {{kEcho, "--time-limit"}, "--time-limit"},
        {{kEcho, "--time-limit", "0"}, "--time-limit"},
        {{kEcho, "--time-limit", "1s"}, "--time-limit"},
        {{kEcho, "--input", "\\q"}, "--input"},
        {{kEcho, "--input-at", "12"}, "--input-at"},
        {{kEcho, "--input-at", "-1:x"}, "--input-at"},
        {{kEcho, "--input-at", "1:\\x4"}, "--input-at"},
        {{kEcho, "--exit-when", ""}, "--exit-when"},
        {{kEcho, "--exit-when", "ok\\"}, "--exit-when"},
        {{kEcho, "--ram-fill", "0x100000000"}, "--ram-fill"},
        {{kEcho, "--load-address", "0xZZ"}, "--load-address"},
        {{kEcho, "--gdb", "65536"}, "--gdb"},
        {{kEcho, "--engine", "fast"}, "--engine"},
        {{kEcho, "--gdb-wait"}, "--gdb-wait"},
        {{kEcho, "--fast", "--realtime"}, "--realtime"},
    };
    for (const auto& c : cases) {
        Outcome r = run_emu(c.args);
        // Names the row in a failure by its last argument; the first row has none, and calling
        // `back` on an empty vector is undefined.
        std::string what = "for " + (c.args.empty() ? std::string("no arguments") : c.args.back());
        EXPECT_EQ(r.status, 2) << what << ": " << r.err;
        EXPECT_TRUE(one_line(r.err)) << what << ": " << visible(r.err);
        // `rfind` with position 0 can match only at the start, so this checks the prefix.
        EXPECT_EQ(r.err.rfind("ep7312-emu: ", 0), 0u) << what << ": " << r.err;
        EXPECT_NE(r.err.find(c.named), std::string::npos) << what << ": " << r.err;
        EXPECT_EQ(r.out, "") << what;
    }
}

// Both ways of loading are tried on a missing file and on a directory, since `--binary` must give
// the same kind of refusal as ELF loading.
TEST(Program, ImagesThatCannotBeLoadedExit3WithTheLoadersMessage) {
    // A plain open of a FIFO for reading waits until someone opens it for writing. The loader has
    // to recognise the file type and refuse it, or the run would hang.
    Fifo fifo("image.fifo");
    const std::string missing = temp_path("missing.elf");
    // Any regular file that is not ELF would do; this one is always in the source tree.
    const std::string text_file = std::string(MERIDOX_SOURCE_DIR) + "/CMakeLists.txt";
    const struct {
        std::vector<std::string> args;
        // The system's own wording for a missing file is not fixed here, only the program's name
        // and the path before it.
        std::string message_start;
        std::string named;
    } cases[] = {
        {{missing}, "ep7312-emu: " + missing + ": ", ""},
        {{"--binary", missing}, "ep7312-emu: " + missing + ": ", ""},
        {{text_file}, "ep7312-emu: " + text_file + ": ", "not an ELF file"},
        {{MERIDOX_SOURCE_DIR}, "ep7312-emu: " MERIDOX_SOURCE_DIR ": ", "is a directory"},
        {{"--binary", MERIDOX_SOURCE_DIR}, "ep7312-emu: " MERIDOX_SOURCE_DIR ": ", "is a directory"},
        {{fifo.path}, "ep7312-emu: " + fifo.path + ": ", "not a regular file (a FIFO)"},
    };
    for (const auto& c : cases) {
        Outcome r = run_emu(c.args);
        EXPECT_EQ(r.status, 3) << r.err;
        EXPECT_TRUE(one_line(r.err)) << visible(r.err);
        EXPECT_EQ(r.err.rfind(c.message_start, 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.named), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

// Status 1 is for well-formed options that the host cannot fulfil, as opposed to 2 for bad usage
// and 3 for a bad image.
TEST(Program, HostFailuresExit1NamingTheOption) {
    // Nothing opens this FIFO for reading, so an ordinary open for writing would block; the
    // program must report it instead.
    Fifo fifo("unread.fifo");
    HeldPort held;
    // Without a held port the two port rows would ask for port 0, which means any free port and
    // would not fail.
    ASSERT_NE(held.port, 0);
    const std::string port = std::to_string(held.port);
    const struct {
        std::vector<std::string> args;
        std::string named;
    } cases[] = {
        {{"--serial1", "file:" + temp_path("no/such/dir/out.txt")}, "--serial1: cannot open"},
        {{"--serial2", "tcp:" + port}, "--serial2: cannot listen on 127.0.0.1:" + port},
        {{"--gdb", port}, "--gdb"},
        {{"--serial1", "file:" + fifo.path},
         "--serial1: cannot open '" + fifo.path + "' for writing: a FIFO that nothing reads yet"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.args;
        // The short limit ends the run should the back-end open after all, so a regression shows
        // as a wrong status and not as a hang.
        args.insert(args.end(), {"--time-limit", "0.01", kEcho});
        Outcome r = run_emu(args);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find("ep7312-emu: " + c.named), std::string::npos) << r.err;
    }
}

TEST(Program, OutputReachesStandardOutputByteForByte) {
    Outcome r = run_emu({kBare, "--time-limit", "0.05"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(visible(r.out), visible("bare_uart: hello over UART1\r\ntick 1\r\ntick 2\r\ntick 3\r\n"
                                      "bare_uart: done\r\n"));
    EXPECT_EQ(r.err, "");
}

TEST(Program, InputEscapesReachTheImageUnchanged) {
    Outcome r = run_emu({kEcho, "--time-limit", "0.05", "--input", "a\\tb\\x41\\0\\e\\r\\n\\\\\\xff"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The length is given because the expected bytes contain a NUL, which would cut a plain C
    // string short: a, tab, b, A, NUL, ESC, CR, LF, backslash and 0xFF make 10.
    EXPECT_EQ(visible(r.out), visible(kReady + std::string("a\tbA\0\x1b\r\n\\\xff", 10)));
}

// `--input-at` counts in milliseconds and `--time-limit` in seconds, both of emulated time. With a
// limit of 0.1 the run lasts 100 ms and text due at 50 arrives; with 0.02 it ends at 20 ms, before
// that text is due. Plain `--input` comes first even when it stands later on the command line.
TEST(Program, TimedInputArrivesAtItsEmulatedTimeWithinTheLimit) {
    const struct {
        std::string limit;
        std::vector<std::string> inputs;
        std::string echoed;
    } cases[] = {
        {"0.1", {"--input-at", "50:late", "--input", "now "}, "now late"},
        {"0.1", {"--input-at", "60:B", "--input-at", "30:A"}, "AB"},   // in time order
        {"0.02", {"--input-at", "50:late", "--input", "now"}, "now"},  // after the limit: never
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {kEcho, "--time-limit", c.limit};
        args.insert(args.end(), c.inputs.begin(), c.inputs.end());
        Outcome r = run_emu(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(visible(r.out), visible(kReady + c.echoed)) << "limit " << c.limit;
    }
}

// No row has a time limit, so only the match can end the run. In the second row `def` is also
// typed, but must not appear, because the output stops with the last byte of `XYZ`.
TEST(Program, ExitWhenStopsRightAfterTheText) {
    const struct {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{"--exit-when", "ready\\r\\n"}, kReady},
        {{"--input", "abcXYZdef", "--exit-when", "XYZ"}, kReady + "abcXYZ"},
        {{"--input", "\x1b[1", "--exit-when", "\\e["}, kReady + "\x1b["},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {kEcho};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Outcome r = run_emu(args);
        EXPECT_EQ(r.status, 0) << r.err;
        // Tells a text that was never matched, where the test's own time bound ended the run, from
        // a wrong output.
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(visible(r.out), visible(c.out));
    }
}

TEST(Program, StandardInputFromAPipeIsTypedAndItsEndIsHarmless) {
    // The 8 bytes are `piped`, CR, Ctrl-A and `x`. On a terminal the last two would be the key
    // sequence that the help lists as Ctrl-A x; here both must be echoed.
    Outcome r = run_emu({kEcho, "--time-limit", "0.05"}, std::string("piped\r\x01x", 8));
    EXPECT_EQ(r.status, 0) << r.err;
    // Not a terminal: Ctrl-A is a byte like any other.
    EXPECT_EQ(visible(r.out), visible(kReady + std::string("piped\r\x01x", 8)));
}

TEST(Program, FileBackEndTakesTheOutput) {
    const std::string path = temp_path("uart1.txt");
    Outcome r = run_emu({kEcho, "--serial1", "file:" + path, "--input", "to file", "--time-limit", "0.05"});
    EXPECT_EQ(r.status, 0) << r.err;
    // UART1 now goes to the file, so nothing may be copied to standard output as well.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(visible(slurp(path)), visible(kReady + "to file"));
    std::remove(path.c_str());
}

TEST(Program, AFileThatCannotTakeTheOutputIsReportedOnce) {
    // Each write to /dev/full fails as if the disk were full. Not every system has this device,
    // hence the skip.
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full on this host";
    Outcome r = run_emu({kEcho, "--serial1", "file:/dev/full", "--input", "lost", "--time-limit", "0.05"});
    // Losing the output does not end the run or change its status; the report on standard error is
    // the only sign.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(one_line(r.err)) << visible(r.err);
    EXPECT_EQ(r.err.rfind("ep7312-emu: --serial1: cannot write '/dev/full': ", 0), 0u) << r.err;
}

// Output waits for a reader that never reads; a signal still ends the
// program at once, with its own status.
TEST(Program, ASignalEndsTheProgramWhileItsOutputWaits) {
    Fifo fifo("stuck.fifo");
    // Opening for reading with O_NONBLOCK does not wait for a writer. It also gives the FIFO the
    // reader without which the program would refuse to open it.
    const int reader = open(fifo.path.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    // A small pipe, so that the 20000 bytes to be echoed are far more than it can hold and the
    // program has to wait.
    fcntl(reader, F_SETPIPE_SZ, 4096);
    emutest::EmuChild child({kEcho, "--serial1", "file:" + fifo.path, "--fast", "--time-limit", "60",
                             "--input", std::string(20000, 'x')});
    ASSERT_TRUE(child.started());
    // The capacity is read back because the kernel may round the size up or keep another one.
    const int capacity = fcntl(reader, F_GETPIPE_SZ);
    int held = 0;
    // FIONREAD tells how many bytes lie unread, without taking them out and making room. With a
    // capacity of 4096 the loop ends at 4032 or more; the slack of 64 covers a pipe that is not
    // filled to its last byte.
    for (int ms = 0; ms < emutest::kWallBoundMs && held < capacity - 64; ms += 10) {
        usleep(10 * 1000);
        ioctl(reader, FIONREAD, &held);
    }
    ASSERT_GE(held, capacity - 64) << "the output never filled the pipe";
    usleep(100 * 1000);   // the program now waits on the pipe
    kill(child.pid(), SIGTERM);
    Outcome r = child.finish(5000);
    // Closed only after the child has ended: a pipe without a reader would make the blocked write
    // fail, and the program would no longer be waiting when the signal comes.
    close(reader);
    EXPECT_FALSE(r.timed_out);
    // The shell's convention for a death by signal: 128 + 15 = 143 for SIGTERM.
    EXPECT_EQ(r.status, 128 + SIGTERM) << r.err;
    EXPECT_EQ(r.err, "") << visible(r.err);
}

// Standard output to a pipe is written in batches: a reader still sees
// what the board sent while it runs on, and in one file with standard
// error a report comes after the console's output that went before it.
TEST(Program, PipedOutputArrivesWhileTheBoardRunsAndInOrderWithTheReports) {
    {
        // With this limit and idle skipping off, the board is still running when the text is
        // looked for. It therefore has to be written out during the run and not by a flush at the
        // end.
        emutest::EmuChild child({kEcho, "--fast", "--no-idle-skip", "--time-limit", "100000"});
        ASSERT_TRUE(child.started());
        EXPECT_TRUE(child.wait_for_out(kReady, 5000)) << "the board sends nothing more after it";
        kill(child.pid(), SIGTERM);
        EXPECT_EQ(child.finish(5000).status, 128 + SIGTERM);
    }
    const std::vector<std::string> args = {test_image("fault_kinds"), "--fast", "--time-limit", "1",
                                           "--input",  "o",          "--on-fault", "stay"};
    // A first run with the two streams apart gives the reference texts. The second, through the
    // shell, sends both into one pipe, and the two can be compared because the same emulated run
    // gives the same output.
    const Outcome apart = run_emu(args);
    ASSERT_EQ(apart.status, 4) << apart.err;
    std::string command = MERIDOX_EMU;
    for (const std::string& a : args) command += " '" + a + "'";
    const testshell::ShellRun merged = testshell::run_shell(command + " </dev/null 2>&1");
    // The report must appear in the merged output in one piece, not broken up by console text.
    const std::size_t at = merged.out.find(apart.err);
    ASSERT_NE(at, std::string::npos) << visible(merged.out);
    // 7 is the length of `fault o`, so the report may start only after the end of that text.
    EXPECT_GE(at, apart.out.find("fault o") + 7) << "the report before the console's output of the fault";
    // With the report cut out, the rest must be exactly the console's output: nothing lost,
    // doubled or moved.
    EXPECT_EQ(visible(merged.out.substr(0, at) + merged.out.substr(at + apart.err.size())), visible(apart.out));
}

TEST(Program, RawBinaryLoadsAtTheDefaultOrGivenAddress) {
    const std::string bin = test_image("host_echo", ".bin");
    // The second round leaves out `--binary`, since a load address implies it. Both must start the
    // image, so the ready line and the echo are the same.
    for (std::vector<std::string> load : {std::vector<std::string>{"--binary"},
                                          std::vector<std::string>{"--load-address", "0x0909C200"}}) {
        std::vector<std::string> args = load;
        args.insert(args.end(), {bin, "--input", "bin", "--time-limit", "0.05"});
        Outcome r = run_emu(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(visible(r.out), visible(kReady + "bin")) << load[0];
    }
}

// The "label   value" lines of --stats; the label is everything before the
// first run of spaces.
std::map<std::string, std::string> stats_figures(const std::string& err) {
    std::map<std::string, std::string> figures;
    std::istringstream lines(err);
    for (std::string line; std::getline(lines, line);) {
        // Two spaces mark the end of the label, so one with a single space inside, such as `host
        // seconds`, stays whole. Lines without such a gap, messages for example, are skipped.
        std::size_t gap = line.find("  ");
        if (gap == std::string::npos) continue;
        figures[line.substr(0, gap)] = line.substr(line.find_first_not_of(' ', gap));
    }
    return figures;
}

TEST(Program, StatsGiveEveryFigureOnStandardError) {
    Outcome r = run_emu({kBare, "--time-limit", "0.05", "--stats"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::map<std::string, std::string> figures = stats_figures(r.err);
    // `count` is used because indexing a map with a missing key would add it, and the check would
    // pass.
    for (const char* label : {"instructions", "cycles", "emulated seconds", "host seconds", "MIPS",
                              "real-time factor"})
        EXPECT_TRUE(figures.count(label)) << "no " << label << " in:\n" << r.err;
    EXPECT_GT(std::stoull(figures["instructions"]), 0u);
    const unsigned long long cycles = std::stoull(figures["cycles"]);
    EXPECT_GE(cycles, 3'700'000u);   // 50 ms at 74 MHz, give or take the last instruction
    // 0.05 s times 74,000,000 cycles per second is 3,700,000. The run may go past that only by the
    // instruction in progress, and 100 cycles leave room for it.
    EXPECT_LT(cycles, 3'700'100u);
    EXPECT_EQ(figures["emulated seconds"], "0.050000");
}

// Skipping idle time may save host time only. Output, instructions and cycles must match a run
// that executes every idle step, so skipped stretches have to be counted in full.
TEST(Program, NoIdleSkipRunsTheSameInstructionsAndCycles) {
    Outcome skip = run_emu({kBare, "--time-limit", "0.05", "--stats"});
    Outcome every = run_emu({kBare, "--time-limit", "0.05", "--stats", "--no-idle-skip"});
    ASSERT_EQ(every.status, 0) << every.err;
    EXPECT_EQ(every.out, skip.out);
    auto a = stats_figures(skip.err), b = stats_figures(every.err);
    EXPECT_EQ(b["instructions"], a["instructions"]);
    EXPECT_EQ(b["cycles"], a["cycles"]);
}

}  // namespace

namespace {

// The code touches the same address three times, with two reads and a write, yet one line is
// expected: the first access is reported and later ones to that register stay silent, whichever
// their direction.
TEST(Program, LogUnimplementedNamesEachUnmodelledRegisterOnceOnItsOwnLine) {
    // ldr, ldr, str on 0x08000180 (no device there), then b .
    const std::uint32_t code[] = {0xE3A01302, 0xE2811D06, 0xE5910000, 0xE5910000, 0xE5810000,
                                  0xEAFFFFFE};
    const std::string bin = temp_path("unimplemented.bin");
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the emulator opens it.
    std::ofstream(bin, std::ios::binary).write(reinterpret_cast<const char*>(code), sizeof code);
    Outcome r = run_emu({"--binary", "--log-unimplemented", "--time-limit", "0.01", bin});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(visible(r.err), visible("ep7312-emu: unimplemented register 0x08000180 read\n"));
    // The same image without the option; the accesses still happen, and the run must not mention
    // them.
    r = run_emu({"--binary", "--time-limit", "0.01", bin});
    EXPECT_EQ(r.err, "") << "silent without the option";
    std::remove(bin.c_str());
}

}  // namespace
