// --perf-map: a short run of the demonstration on the jit leaves a map
// that perf can read: "START SIZE NAME" lines in hex, one range per
// translated block and per link, no two blocks in one range, each named by
// its guest address and the image's function there.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "board/board.h"
#include "common/emu_process.h"
#include "host/perf_map.h"
#include "probe/symbols.h"

namespace {

using emutest::EmuChild;

const std::string kDemo = std::string(MERIDOX_FIRMWARE_DIR) + "/meridox.elf";

std::string map_path(int pid) { return "/tmp/perf-" + std::to_string(pid) + ".map"; }

// The name a block at guest address `at` (ARM state) must have.
std::string function_at(ep7312::probe::FunctionTable& fns, std::uint32_t at) {
    char text[32];
    const std::uint32_t i = fns.find(at);
    if (i == ep7312::probe::FunctionTable::kNone) {
        std::snprintf(text, sizeof text, "0x%08x", at);
        return std::string(text) + " arm";
    }
    std::string name = fns.name(i);
    if (at != fns.start(i)) {
        std::snprintf(text, sizeof text, "+0x%x", at - fns.start(i));
        name += text;
    }
    return name + " arm";
}

TEST(PerfMap, AShortRunWritesAMapWhoseLinesParseAndNameTheBlocks) {
    if (!armemu::Cpu::jit_available()) GTEST_SKIP() << "no translator on this host";
    EmuChild child({kDemo, "--perf-map", "--time-limit", "0.2", "--quiet", "--serial1", "none"});
    ASSERT_TRUE(child.started());
    const std::string path = map_path(child.pid());
    const emutest::Outcome r = child.finish();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");

    ep7312::Board board;
    ASSERT_TRUE(board.load_elf(kDemo).ok);
    ep7312::probe::FunctionTable fns(board.symbols());

    std::ifstream in(path);
    ASSERT_TRUE(in) << path << " was not written";
    std::map<unsigned long long, unsigned long long> ranges;  // start -> end, blocks and links
    std::set<std::uint32_t> blocks;
    unsigned links = 0, named = 0;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string start_text, size_text, kind;
        words >> start_text >> size_text >> kind;
        std::size_t used = 0, used_size = 0;
        const unsigned long long start = std::stoull(start_text, &used, 16), size = std::stoull(size_text, &used_size, 16);
        ASSERT_TRUE(used == start_text.size() && used_size == size_text.size() && size > 0) << line;
        auto next = ranges.lower_bound(start);
        ASSERT_TRUE(next == ranges.end() || next->first >= start + size) << "overlaps a later range: " << line;
        ASSERT_TRUE(next == ranges.begin() || std::prev(next)->second <= start) << "overlaps: " << line;
        ranges[start] = start + size;
        std::string rest;
        std::getline(words, rest);
        if (kind == "block") {
            const std::uint32_t at = static_cast<std::uint32_t>(std::stoul(rest.substr(1, 8), nullptr, 16));
            EXPECT_EQ(rest.substr(10), function_at(fns, at)) << line;
            named += fns.find(at) != ep7312::probe::FunctionTable::kNone;
            blocks.insert(at);
        } else {
            ASSERT_EQ(kind, "link") << line;
            // " FROM>TO names": both ends are blocks told before
            const std::uint32_t from = static_cast<std::uint32_t>(std::stoul(rest.substr(1, 8), nullptr, 16)),
                                to = static_cast<std::uint32_t>(std::stoul(rest.substr(10, 8), nullptr, 16));
            EXPECT_TRUE(blocks.count(from) && blocks.count(to)) << line;
            EXPECT_EQ(rest.substr(19), function_at(fns, from) + " > " + function_at(fns, to)) << line;
            ++links;
        }
    }
    std::remove(path.c_str());
    EXPECT_GT(blocks.size(), 20u);
    EXPECT_GT(named, blocks.size() / 2);  // the demonstration's code is in its functions
    EXPECT_GT(links, 0u);
}

TEST(PerfMap, OnlyTheJitMakesAMap) {
    EmuChild child({kDemo, "--perf-map", "--engine", "interpreter", "--time-limit", "0.01"});
    ASSERT_TRUE(child.started());
    const std::string path = map_path(child.pid());
    const emutest::Outcome r = child.finish();
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("--perf-map: only the jit engine makes host code"), std::string::npos) << r.err;
    std::ifstream in(path);
    EXPECT_FALSE(in) << path << " was written";
}

// The map's name is fixed and its folder writable by anyone: a symbolic
// link left under that name is refused, and what it points at is untouched.
TEST(PerfMap, ALinkLeftUnderTheMapsNameIsNotFollowed) {
    const std::string path = emuhost::PerfMap::path_of_this_process();
    const std::string target = path + ".target";
    { std::ofstream(target) << "keep"; }
    std::remove(path.c_str());
    ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
    ep7312::Board board;
    emuhost::PerfMap map;
    std::string error;
    EXPECT_FALSE(map.open(board, error));
    EXPECT_NE(error.find("symbolic link"), std::string::npos) << error;
    std::ifstream in(target);
    std::string kept;
    in >> kept;
    EXPECT_EQ(kept, "keep");
    std::remove(path.c_str());
    std::remove(target.c_str());
}

}  // namespace
