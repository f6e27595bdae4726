/*
 * Runs one seeded instruction stream on the emulator's core and on the Unicorn oracle and stops at
 * the first difference. load() gives both the same memory, registers and banks. For each
 * instruction run() finds it at the current PC, prepare() sets the registers and words it uses,
 * both models execute it and compare() checks the outcome. compare_banks() checks the banked
 * registers once the stream is over. Each model has its own memory, so set-up writes go to both.
 * The random choices come from one Rng, so the order of draws is part of what a seed means.
 */
#include "runner.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <deque>
#include <vector>

#include "cpu/cpu.h"
#include "oracle.h"
#include "stream.h"

namespace cpudiff {
namespace {

// Branches can loop inside the stream, so this bounds a run; skipped instructions count too.
constexpr unsigned kMaxSteps = 96;
constexpr unsigned kTraceDepth = 8;
// load() and compare_banks() index by position here, and kNames must keep the same order.
constexpr std::uint32_t kBankModes[] = {kFiq, kIrq, kSvc, kAbt, kUnd};

// Plain RAM over the code and data windows; nothing else answers.
class WindowBus final : public armemu::UniformBus<WindowBus> {
    friend armemu::UniformBus<WindowBus>;

public:
    explicit WindowBus(std::uint8_t* mem) : mem_(mem) {
        region_ = {.base = kMemBase, .size = kMemSize, .host = mem, .writable = true};
    }
    const armemu::FastRegion* fast_regions(std::size_t& count) override {
        count = 1;
        return &region_;
    }

private:
    // Subtracting on both sides avoids a wrap near the top of the address space. A word at 0x2FFC
    // passes (0x1FFC <= 0x1FFC), one at 0x2FFD does not. n must not exceed kMemSize.
    static bool inside(std::uint32_t a, std::uint32_t n) {
        return a >= kMemBase && a - kMemBase <= kMemSize - n;
    }
    template <class T> bool get(std::uint32_t a, T& v) {
        if (!inside(a, sizeof v)) return false;
        std::memcpy(&v, mem_ + (a - kMemBase), sizeof v);
        return true;
    }
    template <class T> bool put(std::uint32_t a, T v) {
        if (!inside(a, sizeof v)) return false;
        std::memcpy(mem_ + (a - kMemBase), &v, sizeof v);
        return true;
    }
    std::uint8_t* mem_;
    armemu::FastRegion region_;
};

armemu::Mode M(std::uint32_t m) { return static_cast<armemu::Mode>(m); }

// Works out the offset as the instruction will, from the encoded shift. An encoded amount of 0
// means 32 for LSR and ASR, and RRX for ROR: 0x80000003 gives 0 for LSR, 0xFFFFFFFF for ASR and,
// with carry set, 0xC0000001 for RRX. The separate cases also keep C++ from shifting by 32, which
// is undefined.
std::uint32_t shifted(std::uint32_t v, unsigned type, unsigned amount, bool carry) {
    switch (type) {
        case 0: return v << amount;
        case 1: return amount ? v >> amount : 0;
        case 2: return static_cast<std::uint32_t>(static_cast<std::int32_t>(v) >> (amount ? amount : 31));
        default:
            if (!amount) return (carry ? 0x80000000u : 0) | v >> 1;
            return (v >> amount) | (v << (32 - amount));
    }
}

std::string hex(std::uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%08" PRIx32, v);
    return b;
}

std::uint32_t random_psr(Rng& rng, bool thumb, std::uint32_t mode) {
    return (rng.u32() & 0xF0000000u) | (rng.u32() & 0xC0u) | (thumb ? 0x20u : 0) | mode;
}

}  // namespace

struct Runner::Impl {
    // Declaration order matters: the bus and the oracle take pointers into these vectors, so the
    // vectors are built first and destroyed last, and must not be resized.
    std::vector<std::uint8_t> core_mem = std::vector<std::uint8_t>(kMemSize);
    std::vector<std::uint8_t> oracle_mem = std::vector<std::uint8_t>(kMemSize);
    WindowBus bus{core_mem.data()};
    armemu::Cpu cpu{bus};
    std::unique_ptr<Oracle> oracle = std::make_unique<Oracle>(kMemBase, kMemSize, oracle_mem.data());
    // Unicorn 2.0.1 ran a stale translated block in the stream that followed
    // one ending in the other state (an ARM stream after an LDM^ into Thumb),
    // cache removal notwithstanding: after such a stream, or a failure, the
    // next one gets a new engine.
    bool renew_oracle = false;
    Stream stream;
    std::deque<std::string> trace;

    void load(Rng& rng, bool thumb);
    void prepare(const Insn& in, Rng& rng, std::uint32_t cpsr, std::string& note);
    std::uint32_t code_target(Rng& rng, bool thumb);
    void set_both(unsigned n, std::uint32_t v) {
        cpu.set_r(n, v);
        oracle->set_reg(n, v);
    }
    std::string compare(std::uint32_t flag_mask);
    std::string compare_banks();
};

Runner::Runner() : impl_(std::make_unique<Impl>()) {}
Runner::~Runner() = default;

std::string Runner::unavailable() const {
    return impl_->oracle->ok() ? std::string() : impl_->oracle->error();
}

// Same code, data and registers (every bank) in both models.
void Runner::Impl::load(Rng& rng, bool thumb) {
    std::uint8_t* code = core_mem.data() + (kCodeBase - kMemBase);
    if (thumb) generate_thumb(rng, stream, code);
    else generate_arm(rng, stream, code);
    for (std::uint32_t off = kDataBase - kMemBase; off < kMemSize; off += 4) {
        const std::uint32_t w = rng.value();
        std::memcpy(core_mem.data() + off, &w, 4);
    }
    // Both vectors have the same size, so this copies into the buffer that the engine already
    // maps.
    oracle_mem = core_mem;
    if (renew_oracle) {
        oracle = std::make_unique<Oracle>(kMemBase, kMemSize, oracle_mem.data());
        renew_oracle = false;
    } else {
        // Unicorn does not notice writes made directly to host memory, so blocks translated from
        // the last stream must go.
        oracle->flush_code();
    }
    cpu.set_fast_memory(rng.one_in(2));

    const std::uint32_t mode = kModes[rng.below(7)];
    const std::uint32_t cpsr = random_psr(rng, thumb, mode);
    std::uint32_t user[15];
    for (std::uint32_t& v : user) v = rng.value();
    Bank banks[5];
    for (Bank& b : banks) {
        for (std::uint32_t& v : b.r8_12) v = rng.value();
        b.r13 = rng.value();
        b.r14 = rng.value();
        // The SPSR gets a valid mode because an exception return copies it into CPSR; about one in
        // four has T set.
        b.spsr = random_psr(rng, rng.one_in(4), kModes[rng.below(7)]);
    }

    cpu.set_cpsr(cpsr);
    for (unsigned n = 0; n < 15; ++n) cpu.set_r(armemu::Mode::User, n, user[n]);
    for (unsigned k = 0; k < 5; ++k) {
        const std::uint32_t m = kBankModes[k];
        if (m == kFiq)
            for (unsigned n = 8; n < 13; ++n) cpu.set_r(M(m), n, banks[k].r8_12[n - 8]);
        cpu.set_r(M(m), 13, banks[k].r13);
        cpu.set_r(M(m), 14, banks[k].r14);
        cpu.set_spsr(M(m), banks[k].spsr);
    }
    cpu.set_pc(kCodeBase);

    // The oracle writes the current mode's registers, so User mode comes first for r0..r14. PC
    // comes last, because set_reg() takes the Thumb bit from the CPSR then in force.
    oracle->set_cpsr(kUser);
    for (unsigned n = 0; n < 15; ++n) oracle->set_reg(n, user[n]);
    for (unsigned k = 0; k < 5; ++k) oracle->set_bank(kBankModes[k], banks[k]);
    oracle->set_cpsr(cpsr);
    oracle->set_reg(15, kCodeBase);
    trace.clear();
}

std::uint32_t Runner::Impl::code_target(Rng& rng, bool thumb) {
    // A target in the other state need only be aligned, since run() leaves the stream there
    // without executing it: a draw of 10 gives 0x1028 for ARM and 0x1014 for Thumb.
    if (thumb == stream.thumb) return stream.random_start(rng);
    return kCodeBase + (thumb ? 2 : 4) * rng.below(kArmSlots);
}

// Point the instruction's accesses into the data window and its branches
// at the stream, the same way in both models.
void Runner::Impl::prepare(const Insn& in, Rng& rng, std::uint32_t cpsr, std::string& note) {
    const Setup& s = in.setup;
    switch (s.kind) {
        case Setup::None:
            return;
        case Setup::SetValue:
            set_both(s.rn, s.value);
            note = " r" + std::to_string(s.rn) + "=" + hex(s.value);
            return;
        case Setup::Branch: {
            const bool to_thumb = s.to_thumb < 0 ? stream.thumb : s.to_thumb != 0;
            std::uint32_t v = code_target(rng, to_thumb) + s.value;
            // Bit 0 must be set for a switch to Thumb and clear for one to ARM; with -1 either is
            // tried.
            if (s.to_thumb > 0 || (s.to_thumb < 0 && rng.one_in(2))) v |= 1;
            set_both(s.rn, v);
            note = " r" + std::to_string(s.rn) + "=" + hex(v);
            return;
        }
        case Setup::Access: {
            // Counts the aligned places where the whole span fits: 32 bytes with alignment 4 leave
            // (4096 - 32) / 4 + 1 = 1017, the last at 0x2FE0.
            const std::uint32_t slots = (kDataSize - s.span) / s.align + 1;
            const std::uint32_t lowest = kDataBase + s.align * rng.below(slots);
            std::uint32_t off = s.imm;
            if (s.rm >= 0) {
                const std::uint32_t v = rng.value();
                off = shifted(v, s.shift, s.amount, cpsr & armemu::psr::C);
                set_both(static_cast<unsigned>(s.rm), v);
                note = " r" + std::to_string(s.rm) + "=" + hex(v);
            }
            // Solves for the base that makes the lowest address come out right, modulo 2^32. A
            // PUSH of three registers has block_delta -12, so SP becomes lowest + 12; an LDR with
            // offset 0x14 aimed at 0x2100 gets base 0x20EC. Without pre the offset plays no part
            // in the address.
            std::uint32_t base = lowest - static_cast<std::uint32_t>(s.block_delta);
            if (s.pre) base -= s.up ? off : 0u - off;
            // Written after rm, so with rn equal to rm the base would replace the offset; a
            // generator must keep the two apart.
            set_both(s.rn, base);
            note += " r" + std::to_string(s.rn) + "=" + hex(base);
            if (s.pc_word >= 0) {
                std::uint32_t t = code_target(rng, stream.thumb);
                // ARMv4T does not change state on a POP into PC, so bit 0 may be either.
                if (stream.thumb && rng.one_in(2)) t |= 1;
                const std::uint32_t at = lowest + 4 * static_cast<std::uint32_t>(s.pc_word) - kMemBase;
                std::memcpy(core_mem.data() + at, &t, 4);
                std::memcpy(oracle_mem.data() + at, &t, 4);
                note += " [" + hex(at + kMemBase) + "]=" + hex(t);
            }
            return;
        }
    }
}

std::string Runner::Impl::compare(std::uint32_t flag_mask) {
    const ArchState o = oracle->state();
    std::string d;
    for (unsigned n = 0; n < 16; ++n)
        if (cpu.r(n) != o.r[n])
            d += "  r" + std::to_string(n) + ": core " + hex(cpu.r(n)) + ", oracle " + hex(o.r[n]) + "\n";
    const std::uint32_t cpsr = cpu.cpsr();
    // A difference in the bits under the mask is reported. One elsewhere is settled by copying the
    // oracle's bits, so that it cannot resurface in a later instruction: after a MUL, core
    // 0x60000030 against oracle 0x40000030 sets the core to 0x40000030.
    if ((cpsr ^ o.cpsr) & flag_mask)
        d += "  cpsr: core " + hex(cpsr) + ", oracle " + hex(o.cpsr) + "\n";
    else if (cpsr != o.cpsr)
        cpu.set_cpsr((cpsr & flag_mask) | (o.cpsr & ~flag_mask));  // take the oracle's unpredictable bits
    const std::uint32_t mode = o.cpsr & 0x1F;
    if (has_spsr(mode) && cpu.spsr(M(mode)) != o.spsr)
        d += "  spsr: core " + hex(cpu.spsr(M(mode))) + ", oracle " + hex(o.spsr) + "\n";
    // The whole memory is compared after each instruction, so a stray write shows at once; the
    // report lists at most four words.
    if (std::memcmp(core_mem.data(), oracle_mem.data(), kMemSize) != 0) {
        unsigned shown = 0;
        for (std::uint32_t off = 0; off < kMemSize && shown < 4; off += 4) {
            std::uint32_t a, b;
            std::memcpy(&a, core_mem.data() + off, 4);
            std::memcpy(&b, oracle_mem.data() + off, 4);
            if (a != b) {
                d += "  [" + hex(kMemBase + off) + "]: core " + hex(a) + ", oracle " + hex(b) + "\n";
                ++shown;
            }
        }
    }
    return d;
}

// Every mode's banked registers, once at the end of a stream.
std::string Runner::Impl::compare_banks() {
    std::string d;
    auto check = [&](std::uint32_t mode, const char* name, unsigned n, std::uint32_t want) {
        const std::uint32_t got = cpu.r(M(mode), n);
        if (got != want)
            d += std::string("  ") + name + " r" + std::to_string(n) + ": core " + hex(got) +
                 ", oracle " + hex(want) + "\n";
    };
    // System mode shares User's registers, so its bank supplies the expected User values.
    const Bank user = oracle->bank(kSys);
    for (unsigned n = 8; n < 13; ++n) check(kUser, "usr", n, user.r8_12[n - 8]);
    check(kUser, "usr", 13, user.r13);
    check(kUser, "usr", 14, user.r14);
    static constexpr const char* kNames[] = {"fiq", "irq", "svc", "abt", "und"};
    for (unsigned k = 0; k < 5; ++k) {
        const std::uint32_t m = kBankModes[k];
        const Bank b = oracle->bank(m);
        if (m == kFiq)
            for (unsigned n = 8; n < 13; ++n) check(m, kNames[k], n, b.r8_12[n - 8]);
        check(m, kNames[k], 13, b.r13);
        check(m, kNames[k], 14, b.r14);
        if (cpu.spsr(M(m)) != b.spsr)
            d += std::string("  ") + kNames[k] + " spsr: core " + hex(cpu.spsr(M(m))) +
                 ", oracle " + hex(b.spsr) + "\n";
    }
    return d;
}

RunResult Runner::run(std::uint64_t seed, bool thumb) {
    Impl& m = *impl_;
    Rng rng(seed);
    m.load(rng, thumb);
    RunResult res;
    auto fail = [&](const std::string& where, const std::string& diff) {
        res.ok = false;
        m.renew_oracle = true;
        res.report = where + diff + "  last instructions (oldest first):\n";
        for (const std::string& t : m.trace) res.report += "    " + t + "\n";
    };

    // Odd seeds execute through run(), whose loop uses the cache of
    // pre-decoded instructions; even seeds through step(), which does not.
    const bool through_run = (seed & 1) != 0;
    auto execute_one = [&] {
        if (through_run)
            m.cpu.run(1);
        else
            m.cpu.step();
    };

    unsigned skipped = 0;
    while (res.steps + skipped < kMaxSteps) {
        const std::uint32_t pc = m.oracle->reg(15);
        const std::uint32_t cpsr = m.cpu.cpsr();
        Insn* in = m.stream.find(pc);
        if (!in || ((cpsr & armemu::psr::T) != 0) != thumb) break;  // left the stream
        if (in->needs_spsr && !has_spsr(cpsr & 0x1F)) {  // undefined here: step over it
            m.set_both(15, pc + (thumb ? 2 : 4));
            ++skipped;
            continue;
        }
        std::string note;
        m.prepare(*in, rng, cpsr, note);
        char line[96];
        if (in->pair)
            std::snprintf(line, sizeof line, "%08" PRIx32 ": %04" PRIx32 " %04" PRIx32 "  %s", pc,
                          in->word & 0xFFFF, in->word >> 16, in->what);
        else
            std::snprintf(line, sizeof line, "%08" PRIx32 ": %0*" PRIx32 "  %s", pc, thumb ? 4 : 8,
                          in->word, in->what);
        // Recorded before execution, so that a failure report ends with the instruction that
        // showed the difference.
        m.trace.push_back(line + note);
        if (m.trace.size() > kTraceDepth) m.trace.pop_front();

        execute_one();
        // The core runs the two BL halves as separate instructions, so the models agree again only
        // after the second.
        if (in->pair) execute_one();
        std::string why;
        if (!m.oracle->step(why)) {
            fail("oracle stopped at " + hex(pc) + ": " + why + "\n", "");
            return res;
        }
        const std::string diff = m.compare(in->flag_mask);
        if (!diff.empty()) {
            fail("after " + std::string(in->what) + " at " + hex(pc) + " (step " +
                     std::to_string(res.steps) + "):\n", diff);
            return res;
        }
        ++res.steps;
    }
    // This must come before the bank check: fail() sets renew_oracle to true, and a later
    // assignment could clear it.
    m.renew_oracle = ((m.oracle->state().cpsr & armemu::psr::T) != 0) != thumb;
    const std::string banks = m.compare_banks();
    if (!banks.empty()) fail("banked registers at the end of the stream:\n", banks);
    return res;
}

}  // namespace cpudiff

