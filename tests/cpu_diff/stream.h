// A generated instruction stream and what the runner must arrange before
// each instruction so that both models see the same well-defined operation:
// memory accesses inside the data window, branches inside the code window.
#pragma once

#include <cstdint>
#include <vector>

namespace cpudiff {

// Memory both models share (each its own copy): code, then data.
constexpr std::uint32_t kCodeBase = 0x1000, kCodeSize = 0x1000;
constexpr std::uint32_t kDataBase = 0x2000, kDataSize = 0x1000;
constexpr std::uint32_t kMemBase = kCodeBase, kMemSize = kCodeSize + kDataSize;

// Instructions of a stream occupy the start of the code window; the rest
// holds random words for PC-relative loads.
constexpr unsigned kArmSlots = 64, kThumbSlots = 96;

constexpr std::uint32_t kUser = 0x10, kFiq = 0x11, kIrq = 0x12, kSvc = 0x13,
                        kAbt = 0x17, kUnd = 0x1B, kSys = 0x1F;
constexpr std::uint32_t kModes[] = {kUser, kFiq, kIrq, kSvc, kAbt, kUnd, kSys};
constexpr bool has_spsr(std::uint32_t mode) { return mode != kUser && mode != kSys; }

// SplitMix64: small, fast and reproducible from a printed seed.
struct Rng {
    std::uint64_t s;
    explicit Rng(std::uint64_t seed) : s(seed) {}
    std::uint64_t next() {
        std::uint64_t z = (s += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    std::uint32_t u32() { return static_cast<std::uint32_t>(next() >> 32); }
    std::uint32_t below(std::uint32_t n) { return static_cast<std::uint32_t>((next() >> 32) % n); }
    bool one_in(std::uint32_t n) { return below(n) == 0; }
    // A register-specified shift amount (the bottom byte counts), edge cases
    // of the barrel shifter first.
    std::uint32_t shift_amount() {
        static constexpr std::uint32_t kAmounts[] = {0, 1, 2, 31, 32, 33, 63, 128, 255};
        return kAmounts[below(9)] | (one_in(2) ? u32() & 0xFFFFFF00u : 0);
    }
    // A register value: edge cases and small numbers often, random otherwise.
    std::uint32_t value() {
        static constexpr std::uint32_t kEdges[] = {
            0, 1, 2, 31, 32, 33, 0xFF, 0x100, 0x7FFFFFFF, 0x80000000,
            0x80000001, 0xFFFFFFFE, 0xFFFFFFFF};
        switch (below(8)) {
            case 0: case 1: return kEdges[below(sizeof kEdges / sizeof kEdges[0])];
            case 2: return below(64);
            default: return u32();
        }
    }
};

// Prepared before an instruction runs.
struct Setup {
    enum Kind : std::uint8_t {
        None,
        Access,    // registers rn (and rm) point the access into the data window
        Branch,    // register rn = a code-window target + addend (+ state bit)
        SetValue,  // register rn = value
    } kind = None;
    std::uint8_t rn = 0;
    std::int8_t rm = -1;           // Access: offset register, -1 for imm
    std::uint8_t shift = 0;        // Access: LSL, LSR, ASR, ROR (ARM encoding)
    std::uint8_t amount = 0;       //   and its immediate amount as encoded
    bool up = true;                // Access: offset added (true) or subtracted
    bool pre = true;               //   offset applied before the access
    std::uint8_t align = 4;        //   alignment of the lowest address
    std::uint16_t span = 4;        //   bytes from the lowest address
    std::int32_t block_delta = 0;  //   lowest address - base, for blocks
    std::int8_t pc_word = -1;      //   word (from the lowest) loaded into PC
    std::uint32_t imm = 0;         // Access: immediate offset
    std::uint32_t value = 0;       // Branch: addend; SetValue: the value
    std::int8_t to_thumb = -1;     // Branch: state bit of the target (-1: random)
};

struct Insn {
    std::uint32_t word = 0;        // ARM word, or Thumb halfword (pair: low|high<<16)
    const char* what = "";         // class name, for reports
    Setup setup;
    std::uint32_t flag_mask = 0xFFFFFFFF;  // CPSR bits compared afterwards
    bool needs_spsr = false;       // only defined in a mode with an SPSR
    bool pair = false;             // Thumb BL: two halfwords, one step of the oracle
    bool start = false;            // an instruction begins here
};

struct Stream {
    bool thumb = false;
    std::vector<Insn> at;          // indexed by (addr - kCodeBase) / 2
    std::vector<std::uint32_t> starts;  // addresses where instructions begin

    Insn* find(std::uint32_t addr) {
        if (addr < kCodeBase || addr >= kCodeBase + kCodeSize || (addr & 1)) return nullptr;
        Insn& i = at[(addr - kCodeBase) / 2];
        return i.start ? &i : nullptr;
    }
    std::uint32_t random_start(Rng& rng) const { return starts[rng.below(starts.size())]; }
};

// Fill `code` (the code window, kCodeSize bytes) and describe it.
void generate_arm(Rng& rng, Stream& out, std::uint8_t* code);
void generate_thumb(Rng& rng, Stream& out, std::uint8_t* code);

// Encodings left out of the comparison (see the tables in arm_gen.cpp and
// thumb_gen.cpp): the reason, or nullptr when the instruction is compared.
const char* arm_excluded(std::uint32_t word);
const char* thumb_excluded(std::uint16_t hw);

}  // namespace cpudiff
