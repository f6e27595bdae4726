// Every way of running the core against the reference interpreter: the
// demonstration and the kernel test images, stopped at the same cycles,
// leave the same console output, cycle and instruction counts, memory and
// registers of every mode. Some time limits are fixed, two are chosen at
// random per run and printed; MERIDOX_EXACT_SEED=N replays a run's choice.
// A new engine is one more row of kConfigs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "board/board.h"

namespace {

using ep7312::Board;

struct Config {
    const char* name;
    void (*setup)(ep7312::BoardOptions&);
};

template <armemu::Engine E, bool IdleSkip>
void configure(ep7312::BoardOptions& o) {
    o.engine = E;
    o.idle_skip = IdleSkip;
}

// The first row is the reference.
const Config kConfigs[] = {
    {"reference interpreter", configure<armemu::Engine::Interpreter, false>},
    {"idle fast-forward", configure<armemu::Engine::Interpreter, true>},
    {"blocks", configure<armemu::Engine::Blocks, false>},
    {"blocks with the idle fast-forward", configure<armemu::Engine::Blocks, true>},
};

// Under the firmware build directory; each spends most of its time idle.
const char* const kImages[] = {
    "meridox.elf", "tests/kern_bench.elf", "tests/kern_port.elf", "tests/kern_stat.elf", "tests/kern_svc.elf",
};

constexpr std::uint64_t kLast = Board::ms_to_cycles(3000);

struct Snapshot {
    std::string uart1, uart2;
    std::uint64_t cycles = 0, instructions = 0, memory = 0;
    std::vector<std::uint32_t> regs;
};

// FNV-1a over the words of flash, SRAM and SDRAM.
std::uint64_t memory_hash(Board& b) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    std::vector<std::uint32_t> chunk(0x4000);
    const std::pair<std::uint32_t, std::uint32_t> blocks[] = {
        {ep7312::kFlashBase, ep7312::kFlashSize},
        {ep7312::kSramBase, ep7312::kSramSize},
        {ep7312::kSdramBase, ep7312::kSdramSize},
    };
    for (auto [base, size] : blocks) {
        for (std::uint32_t off = 0; off < size; off += chunk.size() * 4) {
            const std::uint32_t n = std::min<std::uint32_t>(size - off, chunk.size() * 4);
            if (!b.read_mem(base + off, chunk.data(), n)) ADD_FAILURE() << "cannot read memory at " << base + off;
            for (std::uint32_t i = 0; i < n / 4; ++i) h = (h ^ chunk[i]) * 0x100000001b3ull;
        }
    }
    return h;
}

// R0..R14 and the SPSR of every mode, then CPSR and PC.
std::vector<std::uint32_t> registers(const armemu::Cpu& c) {
    using armemu::Mode;
    std::vector<std::uint32_t> v;
    for (Mode m : {Mode::User, Mode::Fiq, Mode::Irq, Mode::Svc, Mode::Abort, Mode::Undefined}) {
        for (unsigned n = 0; n < 15; ++n) v.push_back(c.r(m, n));
        v.push_back(c.spsr(m));
    }
    v.push_back(c.cpsr());
    v.push_back(c.pc());
    return v;
}

struct Outcome {
    std::vector<Snapshot> at;
    std::uint64_t skipped = 0;
};

Outcome run(const char* image, const Config& config, const std::vector<std::uint64_t>& stops) {
    ep7312::BoardOptions options;
    config.setup(options);
    Board b(options);
    Outcome out;
    const std::string path = std::string(MERIDOX_FIRMWARE_DIR) + "/" + image;
    const auto loaded = b.load_elf(path);
    if (!loaded.ok) {
        ADD_FAILURE() << loaded.error;
        return out;
    }
    // Typing wakes tasks from the idle loop at a time no tick explains.
    b.uart_input_at(1, 1234.567, "x1");
    for (std::uint64_t stop : stops) {
        b.run_cycles(stop - b.cycles());
        Snapshot s;
        s.uart1 = b.uart_output(1);
        s.uart2 = b.uart_output(2);
        s.cycles = b.cycles();
        s.instructions = b.instructions();
        s.memory = memory_hash(b);
        s.regs = registers(b.cpu());
        out.at.push_back(std::move(s));
    }
    out.skipped = b.cpu().idle_skipped();
    return out;
}

struct Limits {
    std::vector<std::uint64_t> fixed, random;
};

Limits limits() {
    std::uint64_t seed = std::random_device{}();
    if (const char* s = std::getenv("MERIDOX_EXACT_SEED")) seed = std::strtoull(s, nullptr, 10);
    std::mt19937_64 rng(seed);
    Limits l;
    l.fixed = {1, Board::ms_to_cycles(1) + 17, Board::ms_to_cycles(250) + 3, Board::ms_to_cycles(1500) + 1, kLast};
    std::uniform_int_distribution<std::uint64_t> any(2, kLast - 1);
    for (int i = 0; i < 2; ++i) l.random.push_back(any(rng));
    std::printf("  MERIDOX_EXACT_SEED=%llu: random limits at cycles %llu and %llu\n",
                static_cast<unsigned long long>(seed), static_cast<unsigned long long>(l.random[0]),
                static_cast<unsigned long long>(l.random[1]));
    return l;
}

void expect_same(const Snapshot& got, const Snapshot& want) {
    EXPECT_EQ(got.cycles, want.cycles);
    EXPECT_EQ(got.instructions, want.instructions);
    EXPECT_EQ(got.uart1, want.uart1);
    EXPECT_EQ(got.uart2, want.uart2);
    EXPECT_EQ(got.memory, want.memory) << "memory differs";
    EXPECT_EQ(got.regs, want.regs) << "registers differ";
}

// Each image once from power-on to every limit in turn (each run resumes
// where the last one stopped, mid-pass as often as not), and once from
// power-on to each random limit.
TEST(Exact, EveryConfigurationLeavesTheReferenceState) {
    const Limits l = limits();
    std::vector<std::uint64_t> stops = l.fixed;
    stops.insert(stops.end(), l.random.begin(), l.random.end());
    std::sort(stops.begin(), stops.end());
    for (const char* image : kImages) {
        SCOPED_TRACE(image);
        const Outcome reference = run(image, kConfigs[0], stops);
        ASSERT_EQ(reference.at.size(), stops.size());
        std::vector<Outcome> fresh_reference;
        for (std::uint64_t limit : l.random) fresh_reference.push_back(run(image, kConfigs[0], {limit}));
        for (const Config& config : kConfigs) {
            if (&config == &kConfigs[0]) continue;
            SCOPED_TRACE(config.name);
            const Outcome r = run(image, config, stops);
            ASSERT_EQ(r.at.size(), stops.size());
            for (std::size_t i = 0; i < stops.size(); ++i) {
                SCOPED_TRACE("stop at cycle " + std::to_string(stops[i]));
                expect_same(r.at[i], reference.at[i]);
            }
            for (std::size_t i = 0; i < l.random.size(); ++i) {
                SCOPED_TRACE("one run to cycle " + std::to_string(l.random[i]));
                const Outcome f = run(image, config, {l.random[i]});
                ASSERT_EQ(f.at.size(), 1u);
                ASSERT_EQ(fresh_reference[i].at.size(), 1u);
                expect_same(f.at[0], fresh_reference[i].at[0]);
            }
            std::printf("  %s, %s: %.1f %% of the instructions skipped\n", image, config.name,
                        100.0 * double(r.skipped) / double(r.at.back().instructions));
            ep7312::BoardOptions options;
            config.setup(options);
            if (options.idle_skip) {
                EXPECT_GT(r.skipped, 0u) << "the idle loop was not found";
            }
        }
    }
}

}  // namespace
