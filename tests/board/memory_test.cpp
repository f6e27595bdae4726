// The memory map as the core sees it: injected RAM faults on the core's own
// accesses, aborts outside the map, narrow register accesses, the report of
// unmodelled registers and the register write log.
#include <string>
#include <vector>

#include "board_fixture.h"

namespace boardtest {
namespace {

// str r2, [r1]; ldr r0, [r3]; b .
const std::uint32_t kStoreLoad[] = {0xE5812000, 0xE5930000, kBranchToSelf};

// One row stores `value` at `store_at` and loads from `load_at` with `fault` in place. `expect` is
// what the load must return, so bit 3 stuck at 1 turns a stored 0 into 0x8.
struct FaultCase {
    const char* what;
    // The rows fill it by position: kind, address, bit, the level the bit is stuck at, alias
    // target. Stuck-bit rows leave the target 0, alias rows leave bit and level at 0 and false.
    RamFault fault;
    std::uint32_t store_at, value, load_at, expect;
};

// The two alias rows check both directions: a store to 0x09200010 must show up at 0x09000010, and
// a store to 0x09000010 must be read back through 0x09200010.
const FaultCase kFaultCases[] = {
    {"bit 3 stuck at 1 in SDRAM", {RamFault::Kind::StuckBit, 0x09100000, 3, true, 0}, 0x09100000, 0, 0x09100000, 0x8},
    {"bit 31 stuck at 0 in SRAM", {RamFault::Kind::StuckBit, 0x06004000, 31, false, 0}, 0x06004000, 0xFFFFFFFF,
     0x06004000, 0x7FFFFFFF},
    {"the next word of a faulty page is sound", {RamFault::Kind::StuckBit, 0x09100000, 3, true, 0}, 0x09100004, 0,
     0x09100004, 0},
    {"store through an aliased address", {RamFault::Kind::Alias, 0x09200010, 0, false, 0x09000010}, 0x09200010,
     0xCAFE, 0x09000010, 0xCAFE},
    {"load through an aliased address", {RamFault::Kind::Alias, 0x09200010, 0, false, 0x09000010}, 0x09000010,
     0xBEEF, 0x09200010, 0xBEEF},
};

class FaultTable : public IdleBoard, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(FaultTable, CoreSeesTheFault) {
    const FaultCase& c = GetParam();
    board.write_mem(kDefaultLoadAddress, kStoreLoad, sizeof kStoreLoad);
    board.add_ram_fault(c.fault);
    // The registers match the operands encoded in kStoreLoad: R1 is the store address, R2 the
    // value, R3 the load address, and the result comes back in R0.
    board.cpu().set_r(1, c.store_at);
    board.cpu().set_r(2, c.value);
    board.cpu().set_r(3, c.load_at);
    // Offset 8 is the third word, the branch to itself, so both the store and the load have
    // finished when the PC gets there.
    ASSERT_EQ(board.run_until_pc(kDefaultLoadAddress + 8, 1000), RunResult::Reached);
    EXPECT_EQ(board.cpu().r(0), c.expect);
    std::uint32_t v = 0;
    ASSERT_TRUE(board.read32(c.load_at, v));
    EXPECT_EQ(v, c.expect) << "the harness reads what the core read";
}

// Cases are named by index because googletest allows only letters, digits and underscores in a
// parameter name, and the `what` texts hold spaces.
INSTANTIATE_TEST_SUITE_P(Memory, FaultTable, ::testing::ValuesIn(kFaultCases),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

using MemoryTest = IdleBoard;

TEST_F(MemoryTest, OnlyTheMapAnswers) {
    // Each region is probed at its last word and at the first address behind it, so a size that is
    // wrong by a single word in either direction fails.
    struct { std::uint32_t addr; bool present; } cases[] = {
        {kFlashBase, true}, {kFlashBase + kFlashSize - 4, true}, {kFlashBase + kFlashSize, false},
        {kSramBase, true}, {kSramBase + kSramSize - 4, true}, {kSramBase + kSramSize, false},
        {kSfrBase + 0x3FFC, true}, {kSfrBase + kSfrSize, false},
        {kSdramBase, true}, {kSdramBase + kSdramSize - 4, true}, {kSdramBase + kSdramSize, false},
        {0x05FFFFFC, false}, {0xFFFFFFFC, false},
    };
    for (const auto& c : cases) {
        std::uint32_t v;
        EXPECT_EQ(board.read32(c.addr, v), c.present) << std::hex << c.addr;
    }
    std::uint32_t v = 0;
    board.read32(kSdramBase + 0x100, v);
    EXPECT_EQ(v, kDefaultRamFill) << "RAM holds the power-on fill";
    board.write32(kFlashBase + 0x100, 0x12345678);
    board.read32(kFlashBase + 0x100, v);
    EXPECT_EQ(v, 0u) << "flash ignores plain writes";
}

TEST_F(MemoryTest, ByteStoreToTheUartDataRegisterSendsTheByte) {
    const std::uint32_t code[] = {0xE5C12000, kBranchToSelf};  // strb r2, [r1]; b .
    board.write_mem(kDefaultLoadAddress, code, sizeof code);
    board.cpu().set_r(1, kSfrBase + reg::UARTDR1);
    board.cpu().set_r(2, 'Q');
    // The byte counts as output only once its character time has passed, so the core spins on the
    // branch after the store until then.
    EXPECT_EQ(board.run_until_output(1, "Q", 20000), RunResult::Reached);
    EXPECT_EQ(board.uart_output(1), "Q");
}

// A board that keeps its reports of unmodelled registers.
struct ReportingBoard {
    // Declared before `board` because members are initialised in order: the log callback given to
    // the board appends here, so the vector must exist first and outlive the board.
    std::vector<std::string> messages;
    // The callback captures `this`, so a ReportingBoard has to stay where it was built; a copy's
    // board would still report into the first object's vector.
    Board board{[this] {
        BoardOptions o;
        o.log_unimplemented = true;
        o.log = [this](const std::string& m) { messages.push_back(m); };
        return o;
    }()};
};

TEST_F(MemoryTest, UnmodelledRegistersReadZeroAndAreReportedOnce) {
    ReportingBoard r;
    Board& b = r.board;
    const std::vector<std::string>& messages = r.messages;
    // Starts at 1 so that the 0 expected below can only come from the read.
    std::uint32_t v = 1;
    EXPECT_TRUE(b.read32(kSfrBase + 0x180, v));  // MEMCFG1
    EXPECT_EQ(v, 0u);
    b.read32(kSfrBase + 0x180, v);
    // Write, write, read of one register give a single report, and it names the first access,
    // hence "written" below. Reads and writes share the once-only rule.
    b.write32(kSfrBase + 0x2300, 0x522);         // SDCONF
    b.write32(kSfrBase + 0x2300, 0x522);
    b.read32(kSfrBase + 0x2300, v);
    EXPECT_EQ(v, 0u);
    b.read32(kSfrBase + reg::INTSR1, v);         // modelled: no report
    b.write32(kSfrBase + reg::TC1EOI, 0);
    const std::vector<std::string> expected = {
        "ep7312-emu: unimplemented register 0x08000180 read",
        "ep7312-emu: unimplemented register 0x08002300 written",
    };
    EXPECT_EQ(messages, expected);
}

// Every word of the register block read and written: exactly the modelled
// registers answer without a report, each at its own offset.
TEST_F(MemoryTest, OnlyTheModelledRegistersAreKnown) {
    ReportingBoard r;
    Board& b = r.board;
    const std::vector<std::string>& messages = r.messages;
    std::vector<std::uint32_t> quiet;
    for (std::uint32_t off = 0; off < 0x4000; off += 4) {
        const std::size_t before = messages.size();
        std::uint32_t v;
        b.read32(kSfrBase + off, v);
        b.write32(kSfrBase + off, 0);
        // The read already triggers the report of an unmodelled register, so the write after it
        // must add none: the count grows by 0 for a modelled register and by exactly 1 otherwise.
        if (messages.size() == before) quiet.push_back(off);
        else EXPECT_EQ(messages.size(), before + 1) << std::hex << off << ": reported once";
    }
    using namespace reg;
    // Listed by rising offset, the order in which the loop fills `quiet`, since vectors compare
    // element by element. A newly modelled register has to be inserted at its place here.
    const std::vector<std::uint32_t> modelled = {SYSCON1, SYSFLG1, INTSR1, INTMR1, TC1D, TC2D, UARTDR1, UBRLCR1,
                                                 TC1EOI, TC2EOI, SYSCON2, SYSFLG2, INTSR2, INTMR2, UARTDR2, UBRLCR2,
                                                 SYSCON3, INTSR3, INTMR3};
    EXPECT_EQ(quiet, modelled);
}

TEST_F(MemoryTest, RegisterWriteLogInOrder) {
    board.write32(kSfrBase + reg::INTMR1, 1);  // before the log is on
    board.set_sfr_write_log(true);
    board.write32(kSfrBase + reg::SYSCON1, 0x130);
    board.write32(kSfrBase + reg::TC1D, 511);
    board.write32(kSfrBase + reg::TC1EOI, 0);
    board.write32(kSfrBase + reg::INTMR1, 0x100);
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> expected = {
        {reg::SYSCON1, 0x130}, {reg::TC1D, 511}, {reg::TC1EOI, 0}, {reg::INTMR1, 0x100}};
    // Entries hold offsets into the register block, not addresses, and the write made before the
    // log was switched on must not appear.
    EXPECT_EQ(board.sfr_write_log(), expected);
    EXPECT_EQ(board.sfr_peek(reg::INTMR1), 0x100u);
}

}  // namespace
}  // namespace boardtest
