// The fuzz targets never crash, hang or break their promises: in this
// build on the seeds and on random inputs, and in a bounded libFuzzer run
// of each under AddressSanitizer and UndefinedBehaviorSanitizer.
//
//   MERIDOX_FUZZ_RUNS=N   inputs for each libFuzzer run (defaults below)
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/libfuzzer_run.h"
#include "targets.h"

namespace {

namespace fs = std::filesystem;

struct Target {
    const char* name;
    int (*run)(const std::uint8_t*, std::size_t);
    const char* binary;        // the sanitized libFuzzer build, "" without clang
    const char* default_runs;
    const char* max_len;
};

const Target kTargets[] = {
    {"loader", fuzz::loader, FUZZ_LOADER_BIN, "20000", "16384"},
    {"gdb", fuzz::gdb, FUZZ_GDB_BIN, "1000", "2048"},
    {"board", fuzz::board, FUZZ_BOARD_BIN, "2000", "1024"},
    {"snapshot", fuzz::snapshot, FUZZ_SNAPSHOT_BIN, "25", "131072"},
};

std::vector<std::uint8_t> slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The seeds of a target: the build's real images for the loader and the
// board, the packets a debugger sends at attach for the server.
fs::path seed_dir(const Target& t) {
    const fs::path dir = fs::path(MERIDOX_BINARY_DIR) / "fuzz" / (std::string(t.name) + "-seeds");
    fs::create_directories(dir);
    if (std::string(t.name) == "gdb") {
        // Byte 0: the demonstration runs a while first.
        std::string session = "\x02+";
        for (const char* packet : {"qSupported:multiprocess+;swbreak+;hwbreak+", "QStartNoAckMode", "?",
                                   "qfThreadInfo", "qsThreadInfo", "g", "m909c200,40", "Z0,909c210,4",
                                   "c", "\x03", "p0f", "s", "Z2,6000200,4", "qXfer:features:read:target.xml:0,400",
                                   "Hg0", "T1", "M6000200,4:01020304", "vCont;s", "D"}) {
            if (packet[0] == '\x03') {
                session += packet;
                continue;
            }
            unsigned sum = 0;
            for (const char* c = packet; *c; ++c) sum += static_cast<unsigned char>(*c);
            char tail[4];
            std::snprintf(tail, sizeof tail, "#%02x", sum & 0xFF);
            session += std::string("$") + packet + tail;
        }
        std::ofstream(dir / "session", std::ios::binary) << session;
        return dir;
    }
    if (std::string(t.name) == "snapshot") {
        const std::vector<std::uint8_t> seed = fuzz::snapshot_seed();
        std::ofstream(dir / "demo", std::ios::binary)
            .write(reinterpret_cast<const char*>(seed.data()), std::streamsize(seed.size()));
        return dir;
    }
    if (std::string(t.name) == "board") {
        // Idle loops for the fast-forward: r4 and r5 point into SRAM.
        const std::string header = std::string(8, '\0') + "\x02\x10\x02\x20" + std::string(4, '\0') + "\xC0";
        const struct {
            const char* name;
            std::vector<std::uint32_t> code;
        } loops[] = {
            {"idle-self", {0xEAFFFFFE}},                                      // b .
            {"idle-count", {0xE5943000, 0xE2833001, 0xE5843000, 0xEAFFFFFB}},  // ldr, add #1, str, b
            {"idle-poll", {0xE5950000, 0xE3500000, 0x0AFFFFFC}},               // ldr, cmp #0, beq
        };
        for (const auto& l : loops) {
            std::ofstream out(dir / l.name, std::ios::binary);
            out << header;
            out.write(reinterpret_cast<const char*>(l.code.data()), std::streamsize(l.code.size() * 4));
        }
    }
    const fs::path fw(MERIDOX_FIRMWARE_DIR);
    for (const fs::path& d : {fw, fw / "tests"}) {
        if (!fs::is_directory(d)) continue;
        for (const auto& e : fs::directory_iterator(d)) {
            const auto ext = e.path().extension();
            if (ext == ".elf" || ext == ".bin") fs::copy_file(e.path(), dir / e.path().filename(), fs::copy_options::overwrite_existing);
        }
    }
    return dir;
}

TEST(Fuzz, SeedsAndRandomInputsNeverCrashOrHang) {
    emutest::SplitMix64 next{0x13198A2E03707344ull};
    for (const Target& t : kTargets) {
        SCOPED_TRACE(t.name);
        for (const auto& e : fs::directory_iterator(seed_dir(t))) {
            std::vector<std::uint8_t> seed = slurp(e.path());
            t.run(seed.data(), seed.size());
            // The seed with a few bytes changed.
            for (int k = 0; k < 20 && !seed.empty(); ++k) {
                std::vector<std::uint8_t> v = seed;
                for (int i = 0; i < 4; ++i) v[next() % v.size()] = static_cast<std::uint8_t>(next());
                t.run(v.data(), v.size());
            }
        }
        std::vector<std::uint8_t> in;
        for (int k = 0; k < 100; ++k) {
            in.resize(next() % 600);
            for (std::uint8_t& b : in) b = static_cast<std::uint8_t>(next());
            t.run(in.data(), in.size());
        }
    }
}

// A bounded libFuzzer run of one target under the sanitizers, from its
// seeds; a crash leaves its input in the build folder (fuzz/NAME-crash-*).
void sanitized_run(const Target& t) {
    const std::string bin = t.binary;
    if (bin.empty()) GTEST_SKIP() << "clang++ with libFuzzer and the sanitizer runtimes not found";
    const fs::path corpus = fs::path(MERIDOX_BINARY_DIR) / "fuzz" / (std::string(t.name) + "-corpus");
    fs::remove_all(corpus);
    fs::create_directories(corpus);
    const char* runs = std::getenv("MERIDOX_FUZZ_RUNS");
    const std::string cmd = bin + " -runs=" + (runs && *runs ? runs : t.default_runs) +
                            " -seed=1 -max_len=" + t.max_len + " -timeout=20 -rss_limit_mb=2048"
                            " -print_final_stats=1 -artifact_prefix=" MERIDOX_BINARY_DIR "/fuzz/" +
                            t.name + "- " + corpus.string() + " " + seed_dir(t).string();
    const emutest::FuzzRun r = emutest::run_libfuzzer(cmd);
    EXPECT_EQ(r.status, 0) << cmd << "\n" << r.tail;
    const std::size_t stats = r.tail.rfind("stat::number_of_executed_units");
    if (r.status == 0 && stats != std::string::npos) std::printf("%s", r.tail.substr(stats).c_str());
}

TEST(Fuzz, SanitizedLoaderFindsNothing) { sanitized_run(kTargets[0]); }
TEST(Fuzz, SanitizedGdbServerFindsNothing) { sanitized_run(kTargets[1]); }
TEST(Fuzz, SanitizedBoardFindsNothing) { sanitized_run(kTargets[2]); }
TEST(Fuzz, SanitizedSnapshotReaderFindsNothing) { sanitized_run(kTargets[3]); }

}  // namespace
