// The cache of translated blocks and the core's side of the translator:
// the engine setting, the handler calls from inside blocks.
#include "jit.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

#include <asmjit/x86.h>

#include "block_counts.h"
#include "cpu/core.h"
#include "translator.h"
#include "x64_emitter.h"

namespace armemu {

bool Core::jit_available() { return true; }

void Core::set_engine(Engine engine) {
    engine_ = engine;
    if (engine == Engine::Jit) {
        if (!jit_) jit_ = new jit::Jit();
    } else {
        if (jit_ && observer_) jit_->flush_counts(*observer_);
        delete jit_;
        jit_ = nullptr;
    }
    leave_inner_loop();
}

void Core::drop_translations() {
    if (!jit_) return;
    jit_->flush();
    leave_inner_loop();  // a running block stops at its next check
}

namespace jit {

namespace {
// Translated code kept before the cache starts over.
constexpr std::size_t kMaxCodeBytes = 32u << 20;
// The code map: a byte per line of the 4 GiB address space.
constexpr std::size_t kMapBytes = std::size_t{1} << (32 - Jit::kLineShift);
// Cycles a line whose code keeps changing is interpreted after its first
// strike (a millisecond of the board's clock), doubled at each later one.
constexpr std::uint64_t kHoldCycles = 74'000;
constexpr unsigned kMaxHoldDoublings = 12;
}  // namespace

// Released code is filled with traps (INT3): a jump left aimed at it
// stops there instead of running what was released.
const asmjit::JitAllocator::CreateParams kCodeParams = {asmjit::JitAllocatorOptions::kFillUnusedMemory, 0, 0, 0};

struct Jit::Code {
    asmjit::JitRuntime runtime{&kCodeParams};
    std::size_t bytes = 0;   // made since the last flush
    std::size_t blocks = 0;  // in the table
    std::vector<std::uint32_t> marked;  // lines given kCodeBit since the last flush
};

namespace {
// Zero pages, mapped when touched.
void* zero_pages(std::size_t bytes) {
    void* map = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (map == MAP_FAILED) throw std::bad_alloc();
    return map;
}
}  // namespace

// An empty entry and a cold slot are all zero bytes.
static_assert(std::is_trivially_copyable_v<Jit::Entry> && std::is_trivially_destructible_v<Jit::Entry>);

Jit::Jit() : code_(std::make_unique<Code>()) {
    code_map_ = static_cast<std::uint8_t*>(zero_pages(kMapBytes));  // only lines with code are touched
    void* slots = zero_pages(kSize * (sizeof(Entry) + sizeof(std::uint16_t)));
    table_ = static_cast<Entry*>(slots);
    heat_ = reinterpret_cast<std::uint16_t*>(table_ + kSize);
}

Jit::~Jit() {
    munmap(table_, kSize * (sizeof(Entry) + sizeof(std::uint16_t)));
    munmap(code_map_, kMapBytes);
}

Jit::Linked& Jit::linked(std::uint32_t slot) {
    std::unique_ptr<Linked[]>& chunk = linked_[slot >> kLinkedShift];
    if (!chunk) chunk = std::make_unique<Linked[]>(std::size_t{1} << kLinkedShift);
    return chunk[slot & ((1u << kLinkedShift) - 1)];
}

// (Blocks are released one by one: JitRuntime::reset() of this asmjit
// does not survive an empty runtime.)
void Jit::flush() {
    if (code_->blocks == 0) return;
    for (std::uint32_t i = 0; i < kSize; ++i) {
        Fn fn = table_[i].fn;
        if (!fn) continue;  // (all zero already: its page stays untouched)
        unlink(i);
        if (busy_) retired_.push_back(fn);
        else code_->runtime.release(fn);
        retire_counts(i);
        table_[i] = {};
    }
    for (std::uint32_t line : code_->marked) code_map_[line] &= static_cast<std::uint8_t>(~kCodeBit);
    code_->marked.clear();
    if (!busy_) release_retired();
    code_->blocks = 0;
    code_->bytes = 0;
}

void Jit::release_retired() {
    for (Fn fn : retired_) code_->runtime.release(fn);
    retired_.clear();
    retired_links_.clear();
    for (auto& c : retired_counts_)
        if (counting_) c->hand_over(*counting_);
    retired_counts_.clear();
}

// The counts of the entry at slot go with it (kept until no block runs).
void Jit::retire_counts(std::uint32_t slot) {
    if (!counts_ || !counts_[slot]) return;
    retired_counts_.push_back(std::move(counts_[slot]));
}

void Jit::flush_counts(ExecutionObserver& o) {
    if (counts_)
        for (std::uint32_t i = 0; i < kSize; ++i)
            if (counts_[i]) counts_[i]->hand_over(o);
    for (auto& c : retired_counts_) c->hand_over(o);
}

void Jit::set_threshold(Cpu& cpu, unsigned times) {
    if (Jit* jit = cpu.core().jit_) jit->threshold_ = times ? times : 1;
}

Jit::Stats Jit::stats(const Cpu& cpu) {
    const Jit* jit = cpu.core().jit_;
    if (!jit) return {};
    Stats s = jit->stats_;
    s.epochs = jit->epoch_ - 1;
    return s;
}

Jit::Layout Jit::layout(const Core& cpu) const {
    static_assert(sizeof(std::atomic<std::uint64_t>) == 8 && std::atomic<std::uint64_t>::is_always_lock_free,
                  "blocks read the cycle bound as a plain word");
    const char* base = reinterpret_cast<const char*>(&cpu);
    auto at = [base](const void* p) { return static_cast<std::int32_t>(static_cast<const char*>(p) - base); };
    static_assert(sizeof(bool) == 1 && sizeof(std::atomic<std::uint32_t>) == 4);
    return {at(&cpu.st.r[0]),   at(&cpu.st.cpsr),     at(&cpu.st.cycles),   at(&cpu.st.instructions),
            at(&cpu.end_),    at(&cpu.irq_line_), at(&cpu.fiq_line_), at(&cpu.pending_),
            table_,           kMask,              &epoch_,            code_map_,
            &written_};
}

bool Jit::may_store(std::uint32_t insn, bool thumb) {
    if (thumb) {
        const std::uint32_t h = insn & 0xFFFF;
        if ((h >> 12) == 0x5) return !(h & 0x800) && (h & 0x0E00) != 0x0600;  // STR, STRH, STRB [Rb, Ro]
        if ((h >> 13) == 0x3 || (h >> 12) == 0x8 || (h >> 12) == 0x9) return !(h & 0x800);  // #imm, SP
        if ((h >> 9) == 0x5A) return true;                                        // PUSH
        return (h >> 11) == 0x18;                                                 // STMIA
    }
    switch ((insn >> 25) & 7) {
        case 0: return (insn & 0x90) == 0x90 && (insn & 0x60) != 0 ? !(insn & (1u << 20))  // STRH
                                                                    : (insn & 0x0FB000F0) == 0x01000090;  // SWP
        case 2: case 3: case 4: case 6: return !(insn & (1u << 20));  // STR, STRB, STM, STC
        default: return false;
    }
}

// Lines of code held back: only the interpreter runs them until the hold
// ends; their translated blocks are dropped when it starts.
bool Jit::held_back(std::uint32_t line, std::uint64_t now) {
    const Held& h = held_[line % kHeld];
    return h.line == line && h.strikes && now < h.until;
}

void Jit::code_written(std::uint64_t now) {
    ++stats_.wrote;
    new_epoch();  // the blocks of the line compare their words again
    hit(written_, now);
}

// Code in the line changed under a block (a store that left one, or words
// found changed): one more hit; enough of them start a hold.
void Jit::hit(std::uint32_t line, std::uint64_t now) {
    std::uint8_t& m = code_map_[line];
    if ((m | kCodeBit) < 0xFF) m = static_cast<std::uint8_t>(m + kHitStep);
    if ((m & ~kCodeBit) < kVolatileHits) return;
    Held& h = held_[line % kHeld];
    if (h.line != line) h = {line, 0, 0};
    h.until = now + (kHoldCycles << std::min<std::uint32_t>(h.strikes, kMaxHoldDoublings));
    ++h.strikes;
    // no translated code is left in the line: its stores go on at full speed
    for (std::uint32_t i = 0; i < kSize; ++i) {
        Entry& e = table_[i];
        if (!e.fn) continue;
        const std::uint32_t first = e.pc & ~1u, last = first + static_cast<std::uint32_t>(e.spare) - 1;
        if ((first >> kLineShift) > line || (last >> kLineShift) < line) continue;
        release_entry(i);
    }
    if (!busy_) release_retired();
    m = 0;
}

// The entry at slot i goes, with its code and its counts (kept until no
// block runs).
void Jit::release_entry(std::uint32_t i) {
    Entry& e = table_[i];
    unlink(i);
    if (busy_) retired_.push_back(e.fn);
    else code_->runtime.release(e.fn);
    retire_counts(i);
    e = {};
    --code_->blocks;
}

// The links into the block at slot i go back to their own ways, and its
// own links go; its exits keep reading their Links until its code is
// released (dead: they are not linked again). Stubs are released at once:
// no call is made from one.
void Jit::unlink(std::uint32_t i) {
    Linked& k = linked(i);
    for (Link* l : k.in) {
        undo(*l);
        code_->runtime.release(l->stub);
        l->stub = nullptr;
    }
    k.in.clear();
    for (unsigned n = 0; n < k.nout; ++n) {
        Link& l = k.out[n];
        l.dead = true;
        if (!l.stub) continue;
        undo(l);  // (a retired block may still be running)
        std::vector<Link*>& in = linked(slot(l.target)).in;
        for (std::size_t m = 0; m < in.size(); ++m)
            if (in[m] == &l) {
                in[m] = in.back();
                in.pop_back();
                break;
            }
        code_->runtime.release(l.stub);
        l.stub = nullptr;
    }
    if (k.out && busy_) retired_links_.push_back(std::move(k.out));
    k.out.reset();
    k.nout = 0;
}

void Jit::make_link(Core& cpu, Link& l, std::uint32_t to) {
    const Entry& e = table_[to];
    asmjit::CodeHolder holder;
    holder.init(code_->runtime.environment());
    Fn stub = nullptr;
    if (!emit_link(holder, layout_, linked(l.from).ends, e, e.pc & ~1u, linked(to).ends) ||
        code_->runtime.add(&stub, &holder) != asmjit::kErrorOk)
        return;
    if (!aim(l, reinterpret_cast<const void*>(stub))) {
        code_->runtime.release(stub);
        return;
    }
    if (l.key) std::memcpy(l.key, &l.target, sizeof l.target);  // (after its jump is aimed)
    code_->bytes += holder.codeSize();
    if (cpu.code_sink_) [[unlikely]]
        cpu.code_sink_->made(reinterpret_cast<const void*>(stub), holder.codeSize(), HostCodeSink::Kind::Link,
                             e.pc, table_[l.from].pc);
    l.stub = stub;
    linked(to).in.push_back(&l);
    ++stats_.linked;
}

// (The host code is writable where it runs; the jump is five bytes
// ending at `jump` + 4, and no other thread runs the block.)
bool Jit::aim(Link& l, const void* at) {
    const std::int64_t d = reinterpret_cast<const std::uint8_t*>(at) - (l.jump + 4);
    if (d != static_cast<std::int32_t>(d)) return false;
    const std::int32_t rel = static_cast<std::int32_t>(d);
    std::memcpy(l.jump, &rel, sizeof rel);
    return true;
}

void Jit::undo(Link& l) {
    if (l.key) {
        const std::uint32_t none = no_key(l.target & 1);
        std::memcpy(l.key, &none, sizeof none);
        Link miss{};
        miss.jump = l.miss;
        aim(miss, l.learn);  // a way is free again
    }
    aim(l, l.fallback);
}

const void* Jit::cache_exit(Core* cpu, Link* first) {
    Core& c = *cpu;
    Jit& j = *c.jit_;
    if (first->dead) return nullptr;
    const std::uint32_t target = key(c.st.r[15], c.thumb_), at = slot(target);
    const Entry& e = j.table_[at];
    if (!e.fn || e.pc != target) return nullptr;
    unsigned free = kWays;
    for (unsigned w = 0; w < kWays; ++w)
        if (!first[w].stub) {
            free = w;
            break;
        }
    if (free < kWays) {
        first[free].target = target;
        j.make_link(c, first[free], at);
    }
    bool full = true;
    for (unsigned w = 0; w < kWays; ++w) full &= first[w].stub != nullptr;
    if (full || free == kWays || !first[free].stub) {
        // (every way taken, or a way that cannot be made: the table from now on)
        Link miss{};
        miss.jump = first->miss;
        aim(miss, first->chain);
    }
    if (c.st.cycles + e.cost > c.end_.load(std::memory_order_relaxed)) return nullptr;
    return reinterpret_cast<const char*>(e.fn) + kChainEntry;
}

const void* Jit::link_exit(Core* cpu, Link* link) {
    Core& c = *cpu;
    Jit& j = *c.jit_;
    if (link->dead) return nullptr;
    const std::uint32_t at = slot(link->target);
    const Entry& e = j.table_[at];
    if (!e.fn || e.pc != link->target) return nullptr;
    if (!link->stub) j.make_link(c, *link, at);
    if (c.st.cycles + e.cost > c.end_.load(std::memory_order_relaxed)) return nullptr;
    return reinterpret_cast<const char*>(e.fn) + kChainEntry;
}

void Jit::drop(std::uint32_t pc, bool thumb, std::uint64_t now) {
    Entry& e = table_[slot(pc)];
    if (!e.fn || e.pc != key(pc, thumb)) return;
    release_entry(slot(pc));
    if (!busy_) release_retired();
    ++stats_.stale;
    hit(pc >> kLineShift, now);
}

void Jit::run_handler(Core& c, std::uint32_t insn, std::uint32_t pc) {
    c.st.r[15] = pc + 8;
    const unsigned cond = insn >> 28;
    std::uint32_t cycles = 1;
    if (cond == 0xE || condition_passed(cond, c.st.cpsr)) {
        if (cond != 0xE && c.observer_) [[unlikely]] c.observer_->passed(pc, 1);
        cycles = c.arm_table_[((insn >> 16) & 0xFF0) | ((insn >> 4) & 0xF)](c, insn);
    }
    c.st.cycles += cycles;
    c.st.r[15] -= c.thumb_ ? 2 : 4;
}

void Jit::run_thumb_handler(Core& c, std::uint32_t insn, std::uint32_t pc) {
    c.st.r[15] = pc + 4;
    c.st.cycles += c.thumb_table_[insn >> 6](c, insn);
    c.st.r[15] -= c.thumb_ ? 2 : 4;
}

int Jit::call_handler(Core* cpu, std::uint32_t insn, std::uint32_t pc, std::uint32_t next_cost) {
    Core& c = *cpu;
    run_handler(c, insn, pc);
    if (may_store(insn, false)) c.jit_->new_epoch();
    return c.st.r[15] == pc + 4 && !c.thumb_ && c.st.cycles + next_cost <= c.end_.load(std::memory_order_relaxed);
}

int Jit::call_thumb_handler(Core* cpu, std::uint32_t insn, std::uint32_t pc, std::uint32_t next_cost) {
    Core& c = *cpu;
    run_thumb_handler(c, insn, pc);
    if (may_store(insn, true)) c.jit_->new_epoch();
    return c.st.r[15] == pc + 2 && c.thumb_ && c.st.cycles + next_cost <= c.end_.load(std::memory_order_relaxed);
}

std::uint32_t Jit::call_last_handler(Core* cpu, std::uint32_t insn, std::uint32_t pc) {
    Core& c = *cpu;
    run_handler(c, insn, pc);
    if (may_store(insn, false)) c.jit_->new_epoch();
    return c.thumb_ ? 0 : key(c.st.r[15], false);
}

std::uint32_t Jit::call_last_thumb_handler(Core* cpu, std::uint32_t insn, std::uint32_t pc) {
    Core& c = *cpu;
    run_thumb_handler(c, insn, pc);
    if (may_store(insn, true)) c.jit_->new_epoch();
    return c.thumb_ ? key(c.st.r[15], true) : 0;
}

void Jit::update_pending(Core* cpu) { cpu->update_pending(); }

const Jit::Entry* Jit::miss(Core& cpu, std::uint32_t pc, bool thumb) {
    if (held_back(pc >> kLineShift, cpu.st.cycles)) {
        ++stats_.held_back;
        stretch_ = true;
        return nullptr;
    }
    const std::uint32_t at = slot(pc);
    if (++heat_[at] < threshold_) return nullptr;
    heat_[at] = 0;
    if (pc & (thumb ? 1 : 3)) return nullptr;
    const Core::Fast* f = cpu.find_fast(pc, thumb ? 1 : 2);
    if (!f) return nullptr;  // code outside the fast regions stays interpreted

    BlockPlan plan;
    const std::uint32_t off = pc - f->base;
    plan.start = pc;
    plan.thumb = thumb;
    plan.forward = !cpu.observer_;  // an observer's counts take the ops executed to be the block's first
    plan.code = f->host + off;
    // The regions in the order the block's loads and stores try them when
    // nothing better is known: that of its own code first, then the others
    // in order; the regions do not overlap.
    const unsigned own = static_cast<unsigned>(f - cpu.fast_);
    for (unsigned k = 0; k < cpu.nfast_data_ && k < BlockPlan::kMaxRegions; ++k) {
        const unsigned n = k == 0 && own < cpu.nfast_data_ ? own : (k <= own && own < cpu.nfast_data_ ? k - 1 : k);
        const Core::Fast& d = cpu.fast_[n];
        DataRegion& out = plan.data[plan.regions++];
        out.base = d.base;
        out.host = d.host;
        for (unsigned w = 0; w < 3; ++w) {
            out.rlim[w] = d.rlim[w];
            out.wlim[w] = d.wlim[w];
        }
    }
    if (!plan_block(plan, thumb ? f->rlim[1] + 1 - off : f->rlim[2] + 3 - off)) return nullptr;
    // Each access tries the region its base register points into now
    // first; the region most of them go to comes first in the plan (the
    // blocks keep its host address in a register).
    for (unsigned n = 0; n < 16; ++n) plan.regs[n] = cpu.st.r[n];
    unsigned votes[BlockPlan::kMaxRegions] = {};
    for (unsigned k = 0; k < plan.count; ++k) {
        const Op& op = plan.ops[k];
        const unsigned rn = (op.insn >> 16) & 15;
        if ((op.kind != OpKind::Load && op.kind != OpKind::Store && op.kind != OpKind::Multiple) || rn == 15) continue;
        for (unsigned n = 0; n < plan.regions; ++n)
            if (plan.regs[rn] - plan.data[n].base < plan.data[n].rlim[0]) ++votes[n];
    }
    unsigned most = 0;
    for (unsigned n = 1; n < plan.regions; ++n)
        if (votes[n] > votes[most]) most = n;
    std::rotate(plan.data, plan.data + most, plan.data + most + 1);
    const std::uint32_t bytes = plan.ops[plan.count - 1].pc + plan.ops[plan.count - 1].size - pc;
    const std::uint32_t first_line = pc >> kLineShift, last_line = (pc + bytes - 1) >> kLineShift;
    if (held_back(last_line, cpu.st.cycles)) {
        ++stats_.held_back;
        return nullptr;
    }

    if (code_->bytes > kMaxCodeBytes) flush();
    Entry& e = table_[at];
    asmjit::CodeHolder holder;
    holder.init(code_->runtime.environment());
    EmittedBlock out;
    Fn fn = nullptr;
    std::unique_ptr<BlockCounts> counts;
    if (cpu.observer_) {
        if (!counts_) counts_ = std::make_unique<std::unique_ptr<BlockCounts>[]>(kSize);
        counting_ = cpu.observer_;
        counts = std::make_unique<BlockCounts>(plan);
    }
    layout_ = layout(cpu);
    if (!emit_block(holder, plan, layout_, &e.epoch, counts.get(), out) ||
        code_->runtime.add(&fn, &holder) != asmjit::kErrorOk)
        return nullptr;
    code_->bytes += holder.codeSize();
    if (cpu.code_sink_) [[unlikely]]
        cpu.code_sink_->made(reinterpret_cast<const void*>(fn), holder.codeSize(), HostCodeSink::Kind::Block,
                             key(pc, thumb), 0);
    if (e.fn) {
        unlink(at);
        code_->runtime.release(e.fn);
    } else {
        ++code_->blocks;
    }
    retire_counts(at);
    if (!busy_) release_retired();
    if (counts) counts_[at] = std::move(counts);
    e = {key(pc, thumb), out.cost, fn, epoch_, bytes};
    Linked& k = linked(at);
    const char* base = reinterpret_cast<const char*>(fn);
    k.ends = out.ends;
    k.ends.body = reinterpret_cast<const std::uint8_t*>(base + holder.labelOffsetFromBase(out.body));
    for (unsigned n = 0; n < out.nlinks; ++n) {
        Link& l = out.links[n];
        auto host = [&](asmjit::Label label) {
            return reinterpret_cast<std::uint8_t*>(fn) + holder.labelOffsetFromBase(label);
        };
        l.fallback = host(out.fallbacks[n]);
        l.jump = host(out.fallbacks[n]) - 4;
        if (const EmittedBlock::Way& w = out.ways[n]; w.key.isValid()) {
            l.key = host(w.key) - 4;
            l.jump = host(w.jump) - 4;
            l.miss = host(w.miss) - 4;
            l.learn = host(w.learn);
            l.chain = host(w.chain);
        }
        l.from = at;
    }
    k.out = std::move(out.links);
    k.nout = out.nlinks;
    for (std::uint32_t line = first_line; line <= last_line; ++line) {
        if (code_map_[line] & kCodeBit) continue;
        code_map_[line] |= kCodeBit;
        code_->marked.push_back(line);
    }
    ++stats_.translated;
    return &e;
}

}  // namespace jit
}  // namespace armemu
