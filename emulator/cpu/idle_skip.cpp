// Exact fast-forward of idle loops.
//
// A kernel's idle task spends its time in a loop that masks interrupts,
// increments a counter in RAM, unmasks them and calls an empty hook. When
// the run loop is about to enter its inner loop with nothing pending, this
// file looks at the code from the current instruction on. If it closes a
// loop whose every pass does the same thing, except that one RAM word (the
// counter) grows by the same amount, the passes that fit whole before the
// end of the run are not executed: the counter, the registers, the flags
// and the cycle and instruction counters are set to what those passes
// would have left. The last, partial pass runs normally, so the event that
// ends the run (and its interrupt) comes at exactly the same cycle. An
// instruction hook that sees every instruction is shown each one executed
// here and takes the skipped passes in bulk (Cpu::PassTaker), or nothing
// is skipped.
//
// How a pass is known to repeat: it is run symbolically, every value being
// either a constant or a function of x, the counter's value when the pass
// starts (x + k, the flags of an addition or subtraction on x + k, or a
// status word carrying such flags). The path of a pass depends only on
// constants. The state at the start of the second pass, written in terms of
// its own x, must come out again at the end of that pass: then every later
// pass repeats it. Two passes are then executed for real, instruction by
// instruction, and the state after each is compared with the prediction;
// the second one gives the cycles of a pass. Nothing is skipped while
// breakpoints or watchpoints are armed, when a store reaches anything but
// plain memory, when a load reaches anything but plain memory or a device
// register that the bus calls steady (one that reads the same until the
// next device event: a loop polling it is skipped up to that event), when
// the loop stores to more than one word or to its own code,
// or when the loop does anything outside the few forms understood here:
// data processing with an immediate or an immediately shifted register,
// word loads and stores with an immediate offset, B, BL, BX, MRS and MSR
// of the CPSR in ARM state; the same kinds in Thumb state.
//
// A loop found is kept, by the address of the pass's first instruction:
// its steady state (as a function of x), the cycles of a pass, and the
// words a pass reads (its code and the words it loads). When the loop is
// entered there again, in a state that is that steady state for the
// counter's value, with every one of those words as it was and the memory
// regions unchanged, its passes are skipped at once: nothing is analysed
// or executed again. A pass from such a state is the pass that was
// predicted and executed for real when the loop was found. (An instruction
// hook that takes passes in bulk is shown a pass each time: the loop is
// then found again.)
#include <algorithm>
#include <optional>

#include "core.h"

namespace armemu {

namespace {

// NZCV as a function of x.
struct Flags {
    enum Kind : std::uint8_t { Known, AfterAdd, AfterSub } kind = Known;
    std::uint32_t nzcv = 0;          // Known: bits 31..28
    std::uint32_t off = 0, imm = 0;  // the flags of (x + off) + imm, or of (x + off) - imm
    bool operator==(const Flags&) const = default;

    static Flags known(std::uint32_t nzcv) { return {Known, nzcv & 0xF0000000u, 0, 0}; }
    std::uint32_t at(std::uint32_t x) const {
        if (kind == Known) return nzcv;
        std::uint32_t carry, ovf;
        const std::uint32_t a = x + off;
        const std::uint32_t res = kind == AfterAdd ? add_flags(a, imm, carry, ovf) : sub_flags(a, imm, carry, ovf);
        return (res & psr::N) | (res == 0 ? psr::Z : 0) | (carry << 29) | (ovf << 28);
    }
};

// A register or memory value as a function of x.
struct Val {
    enum Kind : std::uint8_t { Const, Lin, Word } kind = Const;
    std::uint32_t v = 0;  // Const: the value; Lin: k in x + k; Word: the bits below the flags
    Flags f;              // Word: the flags
    bool operator==(const Val&) const = default;

    static Val constant(std::uint32_t v) { return {Const, v, {}}; }
    static Val lin(std::uint32_t k) { return {Lin, k, {}}; }
    bool is_const() const { return kind == Const; }
    std::uint32_t at(std::uint32_t x) const {
        switch (kind) {
            case Const: return v;
            case Lin: return x + v;
            default: return v | f.at(x);
        }
    }
};

// Where x is the counter at the start of a pass, the same value written in
// terms of the next pass's counter, x + d.
Flags shifted(Flags f, std::uint32_t d) {
    if (f.kind != Flags::Known) f.off -= d;
    return f;
}
Val shifted(Val v, std::uint32_t d) {
    if (v.kind == Val::Lin) v.v -= d;
    v.f = shifted(v.f, d);
    return v;
}

// The processor's state between two instructions of the loop.
struct State {
    Val r[15];
    std::uint32_t ctl = 0;  // CPSR bits 7..0 (mode, T, I, F)
    Flags flags;
    std::uint32_t pc = 0;
    bool thumb = false;
    Val counter;            // the stored word (x when a pass starts)
    bool operator==(const State&) const = default;
};

State shifted(const State& s, std::uint32_t d) {
    State t = s;
    for (Val& v : t.r) v = shifted(v, d);
    t.flags = shifted(t.flags, d);
    t.counter = Val::lin(0);
    return t;
}

std::uint32_t alu_any(unsigned op, std::uint32_t a, std::uint32_t b, std::uint32_t cin, std::uint32_t& carry,
                      std::uint32_t& ovf) {
    switch (op) {
        case kAnd: return alu<kAnd>(a, b, cin, carry, ovf);
        case kEor: return alu<kEor>(a, b, cin, carry, ovf);
        case kSub: return alu<kSub>(a, b, cin, carry, ovf);
        case kRsb: return alu<kRsb>(a, b, cin, carry, ovf);
        case kAdd: return alu<kAdd>(a, b, cin, carry, ovf);
        case kAdc: return alu<kAdc>(a, b, cin, carry, ovf);
        case kSbc: return alu<kSbc>(a, b, cin, carry, ovf);
        case kRsc: return alu<kRsc>(a, b, cin, carry, ovf);
        case kTst: return alu<kTst>(a, b, cin, carry, ovf);
        case kTeq: return alu<kTeq>(a, b, cin, carry, ovf);
        case kCmp: return alu<kCmp>(a, b, cin, carry, ovf);
        case kCmn: return alu<kCmn>(a, b, cin, carry, ovf);
        case kOrr: return alu<kOrr>(a, b, cin, carry, ovf);
        case kMov: return alu<kMov>(a, b, cin, carry, ovf);
        case kBic: return alu<kBic>(a, b, cin, carry, ovf);
        default: return alu<kMvn>(a, b, cin, carry, ovf);
    }
}

std::uint32_t nz_of(std::uint32_t res) { return (res & psr::N) | (res == 0 ? psr::Z : 0); }

// What the execution observer is told during the timed pass, passed on and
// kept, so that the skipped passes can be told as that pass times their
// number.
class PassRecorder final : public ExecutionObserver {
public:
    static constexpr unsigned kMax = 64;  // a pass's instructions at most
    explicit PassRecorder(ExecutionObserver& next) : next_(next) {}
    void executed(const std::uint32_t* at, unsigned n, std::uint64_t times) override {
        next_.executed(at, n, times);
        for (unsigned i = 0; i < n && nran_ < kMax; ++i) ran_[nran_++] = at[i];
    }
    void passed(std::uint32_t at, std::uint64_t times) override {
        next_.passed(at, times);
        if (nheld_ < kMax) held_[nheld_++] = at;
    }
    void repeat(std::uint64_t passes) const { repeat(next_, ran_, nran_, held_, nheld_, passes); }
    static void repeat(ExecutionObserver& to, const std::uint32_t* ran, unsigned nran, const std::uint32_t* held,
                       unsigned nheld, std::uint64_t passes) {
        to.executed(ran, nran, passes);
        for (unsigned i = 0; i < nheld; ++i) to.passed(held[i], passes);
    }
    void copy(std::uint32_t* ran, unsigned& nran, std::uint32_t* held, unsigned& nheld) const {
        std::copy_n(ran_, nran_, ran);
        std::copy_n(held_, nheld_, held);
        nran = nran_;
        nheld = nheld_;
    }

private:
    ExecutionObserver& next_;
    std::uint32_t ran_[kMax] = {}, held_[kMax] = {};
    unsigned nran_ = 0, nheld_ = 0;
};

constexpr unsigned kMaxPass = 64;    // instructions in one pass
constexpr unsigned kMaxLoads = 16;   // distinct words loaded in one pass
constexpr unsigned kMaxDevices = 4;  // register loads in one pass

// Sets the state that `passes` more passes of a loop leave, from the
// state at the start of a pass: head, as a function of the counter's
// value x there, each pass adding step to the counter (at counter, null
// for a loop that stores nothing).
void skip_passes(Core& c, const State& head, std::uint32_t step, std::uint8_t* counter, std::uint64_t passes,
                 unsigned length, std::uint64_t cycles) {
    std::uint32_t x = 0;
    if (counter) std::memcpy(&x, counter, 4);
    x += static_cast<std::uint32_t>(passes) * step;
    for (unsigned n = 0; n < 15; ++n) c.st.r[n] = head.r[n].at(x);
    c.st.cpsr = (c.st.cpsr & 0x0FFFFFFFu) | head.flags.at(x);
    if (counter) std::memcpy(counter, &x, 4);
    c.st.cycles += passes * cycles;
    c.st.instructions += passes * length;
    c.st.idle_skipped += passes * length;
}

// Whether the core is at the start of a pass in state head.
bool at_head(const Core& c, const State& head, const std::uint8_t* counter) {
    std::uint32_t x = 0;
    if (counter) std::memcpy(&x, counter, 4);
    for (unsigned n = 0; n < 15; ++n)
        if (c.st.r[n] != head.r[n].at(x)) return false;
    return c.st.cpsr == (head.flags.at(x) | head.ctl) && c.st.r[15] == head.pc && c.thumb_ == head.thumb;
}

}  // namespace

// The idle loops found, direct-mapped by the address of a pass's first
// instruction (bit 0 set in Thumb state).
struct IdleCache {
    struct Entry {
        std::uint32_t key = 0;
        bool valid = false;
        bool step_only = false;          // no loop starts here, one comes a few instructions on
        std::uint64_t regions = 0;       // Core::idle_regions_ when found
        std::uint32_t unmasked = 0;      // psr::I and psr::F where a pass clears them
        State head;                      // the state at the start of a pass
        std::uint32_t step = 0;          // added to the counter by a pass
        std::uint8_t* counter = nullptr; // null: the loop stores nothing
        unsigned length = 0;             // instructions in a pass
        std::uint64_t cycles = 0;        // cycles of a pass
        // What a pass reads: its instructions and the words it loads.
        static constexpr unsigned kMaxWords = kMaxPass + kMaxLoads;
        const std::uint8_t* word_at[kMaxWords] = {};
        std::uint32_t word[kMaxWords] = {};
        std::uint8_t word_size[kMaxWords] = {};
        unsigned nwords = 0;
        // The steady registers it loads, and what they read.
        std::uint32_t devices[kMaxDevices] = {}, device_words[kMaxDevices] = {};
        unsigned ndevices = 0;
        // What the execution observer was told of a pass, when one was set.
        bool recorded = false;
        std::uint32_t ran[PassRecorder::kMax] = {}, held[PassRecorder::kMax] = {};
        unsigned nran = 0, nheld = 0;

        void step_on(std::uint32_t at, std::uint64_t now_regions) {
            key = at;
            valid = step_only = true;
            regions = now_regions;
        }
        void add_word(const std::uint8_t* at, unsigned size) {
            word_at[nwords] = at;
            word_size[nwords] = static_cast<std::uint8_t>(size);
            word[nwords] = 0;
            std::memcpy(&word[nwords], at, size);
            ++nwords;
        }
        bool words_unchanged() const {
            for (unsigned i = 0; i < nwords; ++i) {
                std::uint32_t now = 0;
                if (word_size[i] == 4) std::memcpy(&now, word_at[i], 4);
                else std::memcpy(&now, word_at[i], 2);
                if (now != word[i]) return false;
            }
            return true;
        }
        // Whether the registers read as they did; bound lowered to the
        // cycle before which they hold.
        bool registers_unchanged(Bus* bus, std::uint64_t& bound) const {
            for (unsigned i = 0; i < ndevices; ++i) {
                std::uint32_t now;
                std::uint64_t until;
                if (!bus || !bus->steady_read32(devices[i], now, until) || now != device_words[i]) return false;
                bound = std::min(bound, until);
            }
            return true;
        }
    };
    // Two ways per set; consecutive instructions go to different sets, up
    // to this many of them.
    static constexpr unsigned kSets = 32;
    Entry entries[kSets][2];
    bool older[kSets] = {};  // the way to replace next

    static unsigned set_of(std::uint32_t key) {
        const std::uint32_t k = key >> ((key & 1) ? 1 : 2);
        return (k ^ (k >> 5) ^ (k >> 10)) % kSets;
    }
    // The entry for key, or null.
    const Entry* find(std::uint32_t key) {
        const unsigned s = set_of(key);
        for (unsigned w = 0; w < 2; ++w) {
            if (entries[s][w].valid && entries[s][w].key == key) {
                older[s] = !w;
                return &entries[s][w];
            }
        }
        return nullptr;
    }
    // The entry to keep key in: its own, else the one used less lately.
    Entry& slot(std::uint32_t key) {
        const unsigned s = set_of(key);
        unsigned w = older[s];
        for (unsigned i = 0; i < 2; ++i)
            if (entries[s][i].valid && entries[s][i].key == key) w = i;
        older[s] = !w;
        return entries[s][w];
    }
};

namespace {

// A hook that sees every instruction takes passes only after a pass it
// was shown whole (from the step at its first instruction on): one pass
// runs (two when the hook saw the first instruction already), the one
// predicted from the steady state, then the passes that fit after it are
// skipped if the hook takes them.
Core::KnownLoop shown_pass_first(Core& c, const IdleCache::Entry& e) {
    auto one_pass = [&c, &e] {
        const std::uint64_t before = c.st.cycles;
        for (unsigned n = 0; n < e.length; ++n) {
            if ((c.pending_.load(std::memory_order_relaxed) & ~c.idle_ignored_) || c.st.cycles >= c.limit_)
                return false;
            c.st.cycles += c.execute_shown();
        }
        return c.st.cycles - before == e.cycles && e.regions == c.idle_regions_ && at_head(c, e.head, e.counter) &&
               c.st.cycles < c.limit_;
    };
    // (device registers the loop reads hold until their next event)
    std::uint64_t bound = c.limit_;
    if (c.st.cycles == c.hook_seen_cycles_ && c.st.r[15] == c.hook_seen_pc_ && !one_pass()) return Core::KnownLoop::Done;
    c.pass_taker_->pass_begins();
    if (!one_pass() || !e.registers_unchanged(c.bus_, bound) || c.st.cycles >= bound) return Core::KnownLoop::Done;
    const std::uint64_t passes = (bound - c.st.cycles) / e.cycles;
    if (passes == 0 || !c.pass_taker_->take_passes(passes, e.cycles)) return Core::KnownLoop::Done;
    skip_passes(c, e.head, e.step, e.counter, passes, e.length, e.cycles);
    if (c.observer_) PassRecorder::repeat(*c.observer_, e.ran, e.nran, e.held, e.nheld, passes);
    return Core::KnownLoop::Done;
}

}  // namespace

// One symbolic pass over the loop, and the fast-forward built on it.
class IdleLoop {
public:
    explicit IdleLoop(Core& c) : c_(c) {}

    enum class Outcome {
        Ok,          // run(): done, whole passes skipped where any fitted; a pass or a step: understood
        NoLoop,      // the code here is no loop of the kind (or the real passes ended early)
        NotSteady,   // a loop, but not steady from this instruction: try the next one
    };

    Outcome run() {
        State h0 = concrete();
        State e1 = h0;
        Outcome o = pass(e1);
        if (o == Outcome::Ok && restart_) {
            // A word loaded as a constant turned out to be the counter.
            e1 = h0;
            o = pass(e1);
        }
        if (o != Outcome::Ok || restart_) return restart_ ? Outcome::NoLoop : o;
        std::uint32_t d = 0;
        if (have_counter_) {
            if (e1.counter.kind != Val::Lin) return Outcome::NotSteady;
            d = e1.counter.v;
        }
        const unsigned first_length = length_;
        const State h1 = shifted(e1, d);
        State e2 = h1;
        o = pass(e2);
        if (o != Outcome::Ok) return Outcome::NotSteady;
        if (have_counter_ && !(e2.counter == Val::lin(d))) return Outcome::NotSteady;
        if (!(shifted(e2, d) == h1)) return Outcome::NotSteady;
        const unsigned length = length_;

        // Two passes for real: the first reaches the steady state, the
        // second is timed. Each ends where the prediction says.
        if (!execute(first_length) || !matches(h1)) return Outcome::NoLoop;
        const std::uint64_t before = c_.st.cycles;
        ExecutionObserver* const observer = c_.observer_;
        std::optional<PassRecorder> recorder;
        if (observer) c_.observer_ = &recorder.emplace(*observer);
        Cpu::PassTaker* const taker = c_.insn_hook_ ? c_.pass_taker_ : nullptr;
        if (taker) taker->pass_begins();
        unmasked_ = 0;
        const bool timed = execute(length);
        c_.observer_ = observer;
        if (!timed || !matches(h1)) return Outcome::NoLoop;
        const std::uint64_t per_pass = c_.st.cycles - before;
        if (per_pass == 0) return Outcome::Ok;
        found_ = true;
        head_ = h1;
        step_ = d;
        length_ = length;
        per_pass_ = per_pass;
        if (recorder) recorder->copy(ran_, nran_, held_, nheld_);
        recorded_ = recorder.has_value();
        const std::uint64_t bound = std::min(c_.limit_, steady_until_);
        if (c_.st.cycles >= bound) return Outcome::Ok;

        const std::uint64_t passes = (bound - c_.st.cycles) / per_pass;
        if (passes == 0) return Outcome::Ok;
        // (a hook that sees every instruction takes the passes in bulk, or
        // they run)
        if (taker && !taker->take_passes(passes, per_pass)) return Outcome::NoLoop;
        skip_passes(c_, h1, d, have_counter_ ? counter_host_ : nullptr, passes, length, per_pass);
        if (recorder) recorder->repeat(passes);
        return Outcome::Ok;
    }

    // After run() found a loop (and skipped its passes or not): the loop
    // kept for the next time it is entered.
    bool found() const { return found_; }
    void remember(IdleCache& cache) const {
        const std::uint32_t key = head_.pc | (head_.thumb ? 1u : 0u);
        IdleCache::Entry& e = cache.slot(key);
        e.key = key;
        e.valid = true;
        e.step_only = false;
        e.unmasked = unmasked_;
        e.regions = c_.idle_regions_;
        e.head = head_;
        e.step = step_;
        e.counter = have_counter_ ? counter_host_ : nullptr;
        e.length = length_;
        e.cycles = per_pass_;
        e.nwords = 0;
        for (unsigned i = 0; i < length_; ++i) e.add_word(code_[i], code_size_[i]);
        for (unsigned i = 0; i < nloads_; ++i) e.add_word(loads_[i], 4);
        std::copy_n(devices_, ndevices_, e.devices);
        std::copy_n(device_words_, ndevices_, e.device_words);
        e.ndevices = ndevices_;
        e.recorded = recorded_;
        std::copy_n(ran_, nran_, e.ran);
        std::copy_n(held_, nheld_, e.held);
        e.nran = nran_;
        e.nheld = nheld_;
    }

private:
    Core& c_;
    bool have_counter_ = false;
    std::uint8_t* counter_host_ = nullptr;
    bool restart_ = false;
    unsigned length_ = 0;
    // What the last pass read: its instructions and the words it loaded.
    const std::uint8_t* code_[kMaxPass] = {};
    unsigned code_size_[kMaxPass] = {};
    const std::uint8_t* loads_[kMaxLoads] = {};
    unsigned nloads_ = 0;
    // The steady registers the last pass loaded, and the cycle before which
    // every register loaded so far holds its value.
    std::uint32_t devices_[kMaxDevices] = {}, device_words_[kMaxDevices] = {};
    unsigned ndevices_ = 0;
    std::uint64_t steady_until_ = ~0ull;
    // The loop found, for remember().
    bool found_ = false, recorded_ = false;
    std::uint32_t unmasked_ = 0;  // psr::I and psr::F where the timed pass cleared them
    State head_;
    std::uint32_t step_ = 0;
    std::uint64_t per_pass_ = 0;
    std::uint32_t ran_[PassRecorder::kMax] = {}, held_[PassRecorder::kMax] = {};
    unsigned nran_ = 0, nheld_ = 0;

    State concrete() const {
        State s;
        for (unsigned n = 0; n < 15; ++n) s.r[n] = Val::constant(c_.st.r[n]);
        s.ctl = c_.st.cpsr & 0xFF;
        s.flags = Flags::known(c_.st.cpsr);
        s.pc = c_.st.r[15];
        s.thumb = c_.thumb_;
        s.counter = Val::lin(0);
        return s;
    }

    bool matches(const State& h) const { return at_head(c_, h, have_counter_ ? counter_host_ : nullptr); }

    // Instructions one by one, as the run loop's outer loop executes them;
    // false when something needs its attention first.
    bool execute(unsigned n) {
        while (n--) {
            if ((c_.pending_.load(std::memory_order_relaxed) & ~c_.idle_ignored_) || c_.st.cycles >= c_.limit_)
                return false;
            c_.st.cycles += c_.execute_shown();
            unmasked_ |= ~c_.st.cpsr & (psr::I | psr::F);
        }
        return true;
    }

    // ---- memory ----------------------------------------------------------

    const Core::Fast* plain(std::uint32_t addr, unsigned width_index) const { return c_.find_fast(addr, width_index); }

    // Host memory is compared rather than addresses, in case a block is
    // reachable at two addresses.
    bool overlaps_counter(const std::uint8_t* p, unsigned size) const {
        return have_counter_ && p < counter_host_ + 4 && counter_host_ < p + size;
    }

    const std::uint8_t* fetch(const State& s, std::uint32_t& insn) const {
        const unsigned size = s.thumb ? 2 : 4;
        const Core::Fast* f = plain(s.pc, s.thumb ? 1 : 2);
        if (!f) return nullptr;
        insn = 0;
        std::memcpy(&insn, f->host + (s.pc - f->base), size);
        return f->host + (s.pc - f->base);
    }

    // A word load from a constant, aligned address.
    Outcome load(State& s, std::uint32_t addr, Val& out) {
        if (addr & 3) return Outcome::NoLoop;
        const Core::Fast* f = plain(addr, 2);
        if (!f) return device_load(addr, out);
        const std::uint8_t* p = f->host + (addr - f->base);
        if (p == counter_host_) {
            out = s.counter;
            return Outcome::Ok;
        }
        if (overlaps_counter(p, 4) || nloads_ == kMaxLoads) return Outcome::NoLoop;
        std::uint32_t v;
        std::memcpy(&v, p, 4);
        loads_[nloads_++] = p;
        out = Val::constant(v);
        return Outcome::Ok;
    }

    // A word load from a register: a constant until the next device event.
    Outcome device_load(std::uint32_t addr, Val& out) {
        std::uint32_t v;
        std::uint64_t until;
        if (ndevices_ == kMaxDevices || !c_.bus_ || !c_.bus_->steady_read32(addr, v, until)) return Outcome::NoLoop;
        devices_[ndevices_] = addr;
        device_words_[ndevices_++] = v;
        steady_until_ = std::min(steady_until_, until);
        out = Val::constant(v);
        return Outcome::Ok;
    }

    Outcome store(State& s, std::uint32_t addr, const Val& v) {
        if (addr & 3) return Outcome::NoLoop;
        const Core::Fast* f = plain(addr, 2);
        if (!f || addr - f->base >= f->wlim[2]) return Outcome::NoLoop;  // not writable RAM
        std::uint8_t* p = f->host + (addr - f->base);
        if (!have_counter_) {
            have_counter_ = true;
            counter_host_ = p;
            for (unsigned i = 0; i < nloads_; ++i) {
                if (loads_[i] == p) restart_ = true;
                else if (overlaps_counter(loads_[i], 4)) return Outcome::NoLoop;
            }
        } else if (p != counter_host_) {
            return Outcome::NoLoop;
        }
        s.counter = v;
        return Outcome::Ok;
    }

    // ---- one pass ----------------------------------------------------------

    // Runs s through the loop until it is back at its first instruction;
    // Ok means it closed.
    Outcome pass(State& s) {
        const std::uint32_t head = s.pc;
        const bool head_thumb = s.thumb;
        const std::uint8_t** const code = code_;
        unsigned* const code_size = code_size_;
        nloads_ = 0;
        ndevices_ = 0;
        if (restart_) {
            restart_ = false;
            s.counter = Val::lin(0);
        }
        for (unsigned n = 0; n < kMaxPass;) {
            std::uint32_t insn;
            code_size[n] = s.thumb ? 2 : 4;
            code[n] = fetch(s, insn);
            if (!code[n]) return Outcome::NoLoop;
            const Outcome o = s.thumb ? thumb_step(s, insn) : arm_step(s, insn);
            if (o != Outcome::Ok) return o;
            if (restart_) return Outcome::Ok;
            ++n;
            if (s.pc == head && s.thumb == head_thumb) {
                length_ = n;
                // The loop must not write its own code.
                for (unsigned i = 0; i < n; ++i)
                    if (overlaps_counter(code[i], code_size[i])) return Outcome::NoLoop;
                return Outcome::Ok;
            }
        }
        return Outcome::NoLoop;
    }

    // An addition or subtraction; a symbolic operand must be x + k on the
    // left of a subtraction. set_flags: the result's NZCV.
    static Outcome add_sub(State& s, bool sub, bool set_flags, const Val& a, const Val& b, Val& res) {
        if (a.is_const() && b.is_const()) {
            std::uint32_t carry, ovf;
            const std::uint32_t r = sub ? sub_flags(a.v, b.v, carry, ovf) : add_flags(a.v, b.v, carry, ovf);
            res = Val::constant(r);
            if (set_flags) s.flags = Flags::known(nz_of(r) | (carry << 29) | (ovf << 28));
            return Outcome::Ok;
        }
        const Val* lin = &a;
        const Val* k = &b;
        if (!sub && a.is_const()) std::swap(lin, k);
        if (lin->kind != Val::Lin || !k->is_const()) return Outcome::NotSteady;
        res = Val::lin(sub ? lin->v - k->v : lin->v + k->v);
        if (set_flags) s.flags = {sub ? Flags::AfterSub : Flags::AfterAdd, 0, lin->v, k->v};
        return Outcome::Ok;
    }

    static void branch(State& s, std::uint32_t target) { s.pc = target & (s.thumb ? ~1u : ~3u); }

    static Outcome exchange(State& s, const Val& target) {
        if (!target.is_const()) return Outcome::NotSteady;
        s.thumb = target.v & 1;
        s.ctl = s.thumb ? (s.ctl | psr::T) : (s.ctl & ~psr::T);
        branch(s, target.v);
        return Outcome::Ok;
    }

    // ---- ARM state -----------------------------------------------------------

    Outcome arm_step(State& s, std::uint32_t insn) {
        const Insn i = decode_arm(insn);
        if (i.cond == 0xF) return Outcome::NoLoop;
        const std::uint32_t pc = s.pc;
        auto reg = [&](unsigned n) { return n == 15 ? Val::constant(pc + 8) : s.r[n]; };
        if (i.cond != 0xE) {
            if (s.flags.kind != Flags::Known) return Outcome::NotSteady;
            if (!condition_passed(i.cond, s.flags.nzcv)) {
                s.pc = pc + 4;
                return Outcome::Ok;
            }
        }
        s.pc = pc + 4;

        switch (i.kind) {
            case InsnKind::Branch:  // B, BL
                if (i.link) s.r[14] = Val::constant(pc + 4);
                branch(s, pc + 8 + i.imm);
                return Outcome::Ok;
            case InsnKind::Bx:
                return exchange(s, reg(i.rm));
            case InsnKind::Mrs:  // MRS Rd, CPSR
                if (i.spsr || i.rd == 15) return Outcome::NoLoop;
                s.r[i.rd] = s.flags.kind == Flags::Known ? Val::constant(s.flags.nzcv | s.ctl)
                                                         : Val{Val::Word, s.ctl, s.flags};
                return Outcome::Ok;
            case InsnKind::Msr: {  // MSR CPSR
                if (i.spsr || (!i.imm_operand && i.rm == 15)) return Outcome::NoLoop;
                const Val v = i.imm_operand ? Val::constant(i.imm) : s.r[i.rm];
                if (v.kind == Val::Lin) return Outcome::NotSteady;
                if (i.fields & 8) s.flags = v.kind == Val::Word ? v.f : Flags::known(v.v);
                if ((i.fields & 1) && (s.ctl & psr::ModeMask) != static_cast<std::uint32_t>(Mode::User)) {
                    const std::uint32_t ctl = (s.ctl & ~0xDFu) | (v.v & 0xDF);
                    if ((ctl ^ s.ctl) & psr::ModeMask) return Outcome::NoLoop;  // a change of mode
                    s.ctl = ctl;
                }
                return Outcome::Ok;
            }
            case InsnKind::DataProc:
                return arm_data_processing(s, i, reg);
            case InsnKind::Transfer: {  // LDR/STR Rd, [Rn, #+/-imm]
                // Word, pre-indexed, no write-back, not to or from the PC.
                if (!i.imm_operand || !i.pre || i.byte || i.writeback || i.rd == 15) return Outcome::NoLoop;
                const Val base = reg(i.rn);
                if (!base.is_const()) return Outcome::NotSteady;
                const std::uint32_t addr = i.up ? base.v + i.imm : base.v - i.imm;
                if (i.load) return load(s, addr, s.r[i.rd]);
                return store(s, addr, s.r[i.rd]);
            }
            default:
                return Outcome::NoLoop;
        }
    }

    template <typename Reg>
    Outcome arm_data_processing(State& s, const Insn& i, Reg reg) {
        const bool imm = i.imm_operand;
        if (i.reg_shift) return Outcome::NoLoop;
        const unsigned op = i.op, rd = i.rd;
        const bool set = i.set_flags;
        if (set && rd == 15) return Outcome::NoLoop;  // exception return (the tests without S are no data processing)
        const bool known = s.flags.kind == Flags::Known;
        const std::uint32_t cin = (s.flags.nzcv >> 29) & 1;

        // The shifter operand and its carry-out.
        Val op2;
        std::uint32_t sc = cin;
        bool carry_used = false;  // the shifter reads C
        if (imm) {
            op2 = Val::constant(i.imm);
            if (i.amount) sc = op2.v >> 31;
            else carry_used = true;
        } else {
            const Val m = reg(i.rm);
            const unsigned amt = i.amount, kind = i.shift;
            if (!m.is_const()) {
                if (amt != 0 || kind != kLsl) return Outcome::NotSteady;
                op2 = m;
                carry_used = true;
            } else {
                std::uint32_t v = 0;
                switch (kind) {
                    case kLsl: v = shift_imm<kLsl>(m.v, amt, cin, sc); break;
                    case kLsr: v = shift_imm<kLsr>(m.v, amt, cin, sc); break;
                    case kAsr: v = shift_imm<kAsr>(m.v, amt, cin, sc); break;
                    default: v = shift_imm<kRor>(m.v, amt, cin, sc); break;
                }
                carry_used = (kind == kLsl || kind == kRor) && amt == 0;
                op2 = Val::constant(v);
            }
        }
        const Val a = reg(i.rn);

        Val res;
        if (op == kAdd || op == kSub || op == kCmp || op == kCmn) {
            const Outcome o = add_sub(s, op == kSub || op == kCmp, set, a, op2, res);
            if (o != Outcome::Ok) return o;
        } else if (op == kMov && !set) {
            res = op2;
        } else if (a.kind == Val::Word && op2.is_const() && !(op2.v & 0xF0000000u) && !set &&
                   (op == kAnd || op == kOrr || op == kEor || op == kBic)) {
            // A status word's control bits changed: its flags stay as they are
            // (or are cleared, for AND).
            std::uint32_t carry = 0, ovf = 0;
            res = a;
            res.v = alu_any(op, a.v, op2.v, cin, carry, ovf);
            if (op == kAnd) res = Val::constant(res.v);
        } else {
            // Anything else on constants only; C must be known where it is read.
            if (!a.is_const() || !op2.is_const()) return Outcome::NotSteady;
            const bool reads_c = op == kAdc || op == kSbc || op == kRsc || (carry_used && !imm && i.shift == kRor);
            if (!known && (reads_c || (set && is_logical(op)))) return Outcome::NotSteady;
            std::uint32_t carry = 0, ovf = 0;
            const std::uint32_t r = alu_any(op, a.v, op2.v, cin, carry, ovf);
            res = Val::constant(r);
            if (set) {
                if (is_logical(op)) s.flags = Flags::known(nz_of(r) | (sc << 29) | (s.flags.nzcv & psr::V));
                else s.flags = Flags::known(nz_of(r) | (carry << 29) | (ovf << 28));
            }
        }
        if (is_test(op)) return Outcome::Ok;
        if (rd == 15) {
            if (!res.is_const()) return Outcome::NotSteady;
            branch(s, res.v);
        } else {
            s.r[rd] = res;
        }
        return Outcome::Ok;
    }

    // ---- Thumb state ---------------------------------------------------------

    Outcome thumb_step(State& s, std::uint32_t insn) {
        const Insn i = decode_thumb(static_cast<std::uint16_t>(insn));
        const std::uint32_t pc = s.pc;
        auto reg = [&](unsigned n) { return n == 15 ? Val::constant(pc + 4) : s.r[n]; };
        s.pc = pc + 2;
        Val res;
        switch (i.kind) {
            case InsnKind::ThumbAddSub: {  // ADD/SUB Rd, Rs, Rn / #imm3
                const Val b = i.imm_operand ? Val::constant(i.imm) : s.r[i.rm];
                const Outcome o = add_sub(s, i.op, true, s.r[i.rn], b, res);
                if (o == Outcome::Ok) s.r[i.rd] = res;
                return o;
            }
            case InsnKind::ThumbImm8: {  // MOV/CMP/ADD/SUB Rd, #imm8
                const Val imm = Val::constant(i.imm);
                if (i.op == 0) {
                    if (s.flags.kind != Flags::Known) return Outcome::NotSteady;  // C and V stay
                    s.r[i.rd] = imm;
                    s.flags = Flags::known((s.flags.nzcv & (psr::C | psr::V)) | nz_of(imm.v));
                    return Outcome::Ok;
                }
                const Outcome o = add_sub(s, i.op != 2, true, s.r[i.rd], imm, res);
                if (o == Outcome::Ok && i.op != 1) s.r[i.rd] = res;
                return o;
            }
            case InsnKind::ThumbHiReg: {  // high registers: ADD, CMP, MOV, BX
                const unsigned rd = i.rd, rs = i.rm;
                if (i.op == 3) {
                    if (i.link) return Outcome::NoLoop;
                    return exchange(s, reg(rs));
                }
                if (i.op == 1) return add_sub(s, true, true, reg(rd), reg(rs), res);
                if (i.op == 0) {
                    const Outcome o = add_sub(s, false, false, reg(rd), reg(rs), res);
                    if (o != Outcome::Ok) return o;
                } else {
                    res = reg(rs);
                }
                if (rd != 15) {
                    s.r[rd] = res;
                    return Outcome::Ok;
                }
                if (!res.is_const()) return Outcome::NotSteady;
                branch(s, res.v);
                return Outcome::Ok;
            }
            case InsnKind::ThumbLoadPc:
                return load(s, ((pc + 4) & ~3u) + i.imm, s.r[i.rd]);
            case InsnKind::ThumbImmOffset:  // LDR/STR Rd, [Rb, #imm5] (words only)
                if (i.op != 0 && i.op != 4) return Outcome::NoLoop;
                [[fallthrough]];
            case InsnKind::ThumbSpRel: {  // and [SP, #imm8]
                const Val base = s.r[i.rn];
                if (!base.is_const()) return Outcome::NotSteady;
                const std::uint32_t addr = base.v + i.imm;
                return i.load ? load(s, addr, s.r[i.rd]) : store(s, addr, s.r[i.rd]);
            }
            case InsnKind::ThumbBranch:  // B<cond>, B
                if (i.cond != 0xE) {
                    if (s.flags.kind != Flags::Known) return Outcome::NotSteady;
                    if (!condition_passed(i.cond, s.flags.nzcv)) return Outcome::Ok;
                }
                branch(s, pc + 4 + i.imm);
                return Outcome::Ok;
            case InsnKind::ThumbBlHigh:
                s.r[14] = Val::constant(pc + 4 + i.imm);
                return Outcome::Ok;
            case InsnKind::ThumbBlLow: {
                if (!s.r[14].is_const()) return Outcome::NotSteady;
                const std::uint32_t target = s.r[14].v + i.imm;
                s.r[14] = Val::constant((pc + 2) | 1);
                branch(s, target);
                return Outcome::Ok;
            }
            default:
                break;
        }
        return Outcome::NoLoop;
    }
};

// Called by run() with nothing pending, before it enters the inner loop.
// A loop that is steady only from a later instruction (the counter still
// in a register, say) is entered instruction by instruction first; where
// that led to a loop, the addresses on the way are kept as such, so that
// the next entry there steps on to the loop without looking at them again.
// Code with no idle loop costs next to nothing: where a try found none (and
// nothing interrupted it), the next tries there are skipped, more of them
// after each failure. Skipping a try only forgoes a fast-forward, which is
// exact either way.
void Core::skip_idle_passes() {
    if (nbreakpoints_ || nwatchpoints_ || !fast_on_) return;
    const std::uint32_t key = st.r[15] | (thumb_ ? 1u : 0u);
    // A loop kept here is used even where tries at the same address fail
    // at other times (a poll found just as it ends, say).
    const KnownLoop first = idle_cache_ ? known_idle_loop(key) : KnownLoop::No;
    if (first == KnownLoop::Done) return;
    // A try because the code polls a register keeps its own record of
    // failures: the tries where the poll has just ended fail, and must not
    // hold back the next poll's.
    const bool polled = idle_polled_;
    idle_polled_ = false;
    IdleMiss& miss = (polled ? idle_poll_misses_ : idle_misses_)[(key >> 1) % kIdleMisses];
    if (first == KnownLoop::No && miss.key == key && miss.wait) {
        --miss.wait;
        return;
    }
    constexpr unsigned kTries = 16;
    IdleLoop::Outcome o = IdleLoop::Outcome::NotSteady;
    const std::uint64_t skipped = st.idle_skipped;
    std::uint32_t unsteady[kTries];  // where a loop was not steady yet
    unsigned nunsteady = 0;
    for (unsigned t = 0; t < kTries; ++t) {
        const std::uint32_t at = st.r[15] | (thumb_ ? 1u : 0u);
        const KnownLoop known = t == 0 ? first : idle_cache_ ? known_idle_loop(at) : KnownLoop::No;
        if (known == KnownLoop::Done) {
            o = IdleLoop::Outcome::Ok;
        } else if (known == KnownLoop::No) {
            IdleLoop loop(*this);
            o = loop.run();
            if (loop.found()) {
                if (!idle_cache_) idle_cache_ = new IdleCache;
                loop.remember(*idle_cache_);
            } else if (o == IdleLoop::Outcome::NotSteady) {
                unsteady[nunsteady++] = at;
            }
        }
        if (o != IdleLoop::Outcome::NotSteady) break;
        if ((pending_.load(std::memory_order_relaxed) & ~idle_ignored_) || st.cycles >= limit_) return;
        st.cycles += execute_shown();
    }
    if (o == IdleLoop::Outcome::Ok || st.idle_skipped != skipped) {
        if (o == IdleLoop::Outcome::Ok && idle_cache_)
            for (unsigned i = 0; i < nunsteady; ++i) idle_cache_->slot(unsteady[i]).step_on(unsteady[i], idle_regions_);
        if (miss.key == key) miss = {};
        return;
    }
    if ((pending_.load(std::memory_order_relaxed) & ~idle_ignored_) || st.cycles >= limit_) return;  // cut short
    if (miss.key != key) miss = {key, 0, 0};
    miss.backoff = miss.backoff ? std::min<std::uint16_t>(miss.backoff * 2, kIdleMaxBackoff) : 1;
    miss.wait = miss.backoff;
}

// What the loops kept say at this address. Done: the core was at the start
// of a pass of a loop whose words and regions are as they were, and the
// passes that fit are skipped, with nothing executed; or an interrupt line
// is up that a pass unmasks, and nothing is to be skipped before the
// interrupt comes. Step: a loop comes a few instructions on. No: nothing
// known (or an observer that the loop's passes were not recorded for).
Core::KnownLoop Core::known_idle_loop(std::uint32_t key) {
    const IdleCache::Entry* found = idle_cache_->find(key);
    if (!found || found->regions != idle_regions_) return KnownLoop::No;
    const IdleCache::Entry& e = *found;
    if (e.step_only) return KnownLoop::Step;
    if (!e.words_unchanged()) return KnownLoop::No;
    const std::uint32_t lines = (irq_line_ ? psr::I : 0) | (fiq_line_ ? psr::F : 0);
    if (lines & e.unmasked) return KnownLoop::Done;
    if ((observer_ && !e.recorded) || !at_head(*this, e.head, e.counter)) return KnownLoop::No;
    std::uint64_t bound = limit_;
    if (!e.registers_unchanged(bus_, bound)) return KnownLoop::No;
    if (st.cycles >= bound) return KnownLoop::Done;
    const std::uint64_t passes = (bound - st.cycles) / e.cycles;
    if (passes == 0) return KnownLoop::Done;
    if (insn_hook_ && pass_taker_) return shown_pass_first(*this, e);
    skip_passes(*this, e.head, e.step, e.counter, passes, e.length, e.cycles);
    if (observer_) PassRecorder::repeat(*observer_, e.ran, e.nran, e.held, e.nheld, passes);
    return KnownLoop::Done;
}

void Core::drop_idle_cache() {
    delete idle_cache_;
    idle_cache_ = nullptr;
}

}  // namespace armemu
