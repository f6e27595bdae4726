// The devices' next event, which the run loop stops at and the register
// accesses compare against: a register block that only ever stops at it
// (and at its own accesses) sees every change at the same cycle as one
// brought forward cycle by cycle, whatever the register writes, the line's
// input and the timers' clocks do to the schedule.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "board/serial_port.h"
#include "ep7312/registers.h"
#include "ep7312/sfr.h"

namespace {

using namespace ep7312;

struct Step {
    std::uint64_t cycle;
    enum Kind { Write, Read, InputAt, LineInput } kind;
    std::uint32_t offset = 0, value = 0;   // Write, Read; InputAt: the cycle it arrives
    const char* text = "";                 // InputAt, LineInput (UART2)
};

constexpr std::uint32_t kFast8N1 = reg::UBRLCR_FIFOEN | (3u << reg::UBRLCR_WRDLEN_SHIFT);  // divisor 0

// Transmission, reception, the receive timeout, both timers in both modes
// and clocks, and writes that move each one's schedule while it runs.
const Step kScript[] = {
    {10, Step::Write, reg::UBRLCR1, kFast8N1},
    {10, Step::Write, reg::UBRLCR2, kFast8N1 | 1},   // half the rate
    {20, Step::Write, reg::SYSCON1, reg::SYSCON_UARTEN | reg::SYSCON1_TC1M | reg::SYSCON1_TC1S},
    {20, Step::Write, reg::TC1D, 100},
    {30, Step::Write, reg::UARTDR1, 'a'},
    {31, Step::Write, reg::UARTDR1, 'b'},
    {500, Step::Write, reg::UARTDR1, 'c'},
    {900, Step::Write, reg::SYSCON2, reg::SYSCON_UARTEN},
    {950, Step::InputAt, 0, 4000, "xyz"},
    {2000, Step::Write, reg::UBRLCR1, kFast8N1 | 2},   // slower while 'b' is on the line
    {9000, Step::Write, reg::TC2D, 3},
    {9000, Step::Write, reg::SYSCON1, reg::SYSCON_UARTEN | reg::SYSCON1_TC1M | reg::SYSCON1_TC1S |
                                          reg::SYSCON1_TC2M},
    {15000, Step::Read, reg::UARTDR2},
    {15100, Step::Write, reg::TC1EOI, 0},
    {16000, Step::Read, reg::TC1D},
    {20000, Step::Write, reg::SYSCON1, reg::SYSCON_UARTEN | reg::SYSCON1_TC1M},   // timer 1 to 2 kHz
    {20001, Step::Write, reg::TC1EOI, 0},
    {30000, Step::Read, reg::UARTDR2},   // one left: the receive timeout runs
    {35000, Step::Write, reg::UBRLCR2, kFast8N1},   // the receive timeout comes sooner
    {40000, Step::LineInput, 0, 0, "q"},   // the receiver idle: it starts at once
    {45000, Step::Write, reg::SYSCON2, 0},
    {42000, Step::Write, reg::TC2EOI, 0},
    {50000, Step::Write, reg::UARTDR2, 'd'},   // waits while the UART is off
    {60000, Step::Write, reg::SYSCON2, reg::SYSCON_UARTEN},
    {90000, Step::Write, reg::TC1D, 0},
    {200000, Step::Read, reg::UARTDR2},
    {300000, Step::Read, reg::TC2D},
    {450000, Step::InputAt, 0, 460000, "0123456789abcdefghij"},   // more than the FIFO holds
    {515000, Step::Read, reg::UARTDR2},   // room: the next one starts
    {600000, Step::Read, reg::UARTDR2},
};

// A register block with a line on each UART, and what it showed when.
struct Block {
    Sfr sfr;
    SerialPort port1{sfr.uart(1), 1}, port2{sfr.uart(2), 2};
    using State = std::array<std::uint64_t, 7>;
    std::vector<std::pair<std::uint64_t, State>> seen;
    std::vector<std::uint32_t> reads;

    Block() {
        sfr.reset(0);
        port1.reset();
        port2.reset();
        look(0);
    }
    void look(std::uint64_t cycle) {
        const State s = {sfr.peek(reg::INTSR1, cycle), sfr.peek(reg::INTSR2, cycle), sfr.peek(reg::SYSFLG1, cycle),
                         sfr.peek(reg::SYSFLG2, cycle), port1.output().size(), port2.output().size(),
                         port2.pending_input()};
        if (seen.empty() || seen.back().second != s) seen.emplace_back(cycle, s);
    }
    void apply(const Step& s) {
        switch (s.kind) {
            case Step::Write: sfr.write(s.offset, s.value, s.cycle); break;
            case Step::Read: reads.push_back(sfr.read(s.offset, s.cycle)); break;
            case Step::InputAt: port2.input_at(s.value, s.text); break;
            case Step::LineInput:
                sfr.advance(s.cycle);
                port2.line_input(s.cycle, s.text);
                break;
        }
        look(s.cycle);
    }
};

TEST(DeviceSchedule, StoppingAtTheNextEventSeesWhatEveryCycleSees) {
    Block events, cycles;
    std::uint64_t at = 0, counted = 1;
    for (const Step& s : kScript) {
        // As the run loop does: on to the next event, or the access.
        for (std::uint64_t e; (e = events.sfr.next_event()) < s.cycle;) {
            ASSERT_GT(e, at) << "an event at cycle " << e << " that advance(" << at << ") left due";
            events.sfr.advance(e);
            events.look(e);
            at = e;
        }
        events.sfr.advance(s.cycle);
        events.apply(s);
        at = s.cycle;
        for (; counted < s.cycle; ++counted) {
            cycles.sfr.catch_up(counted);
            cycles.look(counted);
        }
        cycles.sfr.catch_up(s.cycle);
        cycles.apply(s);
    }
    ASSERT_EQ(events.seen.size(), cycles.seen.size());
    for (std::size_t i = 0; i < cycles.seen.size(); ++i) {
        EXPECT_EQ(events.seen[i].first, cycles.seen[i].first) << "change " << i;
        EXPECT_EQ(events.seen[i].second, cycles.seen[i].second) << "change " << i << " at cycle "
                                                                << cycles.seen[i].first;
    }
    EXPECT_EQ(events.reads, cycles.reads);
    EXPECT_GT(cycles.seen.size(), 20u) << "the script moves every device";
    EXPECT_EQ(events.port1.output(), "abc");
    EXPECT_EQ(events.port2.output(), "d");
}

}  // namespace
