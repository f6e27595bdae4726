// UART1 and UART2: a character's time on the line, FIFO flags, the disabled
// UART, receive at the line rate, floods, overrun and the interrupts.
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "board_fixture.h"

namespace boardtest {
namespace {

constexpr std::uint32_t kFifo = reg::UBRLCR_FIFOEN;
constexpr std::uint32_t k8Bits = 3u << reg::UBRLCR_WRDLEN_SHIFT;
// The divisor is 1, and 230400 / (1 + 1) = 115200.
constexpr std::uint32_t k115200 = 0x00070001;            // as the boot monitor leaves it
// Rounded up, so n times this lies slightly past the end of the nth character: seven times is
// 44968 cycles against 44965.3. Tests that check a single cycle use it once or subtract 1.
constexpr std::uint64_t kChar115200 = 6424;              // 6423.6 cycles, 10 bits

struct LineCase {
    const char* what;
    int uart;
    std::uint32_t lcr;
    std::uint64_t one;       // cycles until the first byte has left
    // Not sixteen times `one`: at 115200 baud 16 * 6423.61 = 102777.8, seen at 102778, while 16 *
    // 6424 would be 102784.
    std::uint64_t sixteen;   // cycles until sixteen back-to-back bytes have left
    // With 5-bit words only the low five bits go out: 'A' is 0x41, so 0x01 is sent.
    std::uint8_t sent;       // what 'A' becomes on the line
};

// Cycles are 74e6 * bits * (divisor + 1) / 230400 per character, rounded up
// only once for a whole run of characters.
const LineCase kLineCases[] = {
    {"115200 8N1", 1, kFifo | k8Bits | 1, 6424, 102778, 'A'},
    {"230400 8N1", 1, kFifo | k8Bits | 0, 3212, 51389, 'A'},
    {"115200 7E2: 11 bits", 1,
     kFifo | (2u << reg::UBRLCR_WRDLEN_SHIFT) | reg::UBRLCR_PRTEN | reg::UBRLCR_EVENPRT | reg::UBRLCR_XSTOP | 1,
     7066, 113056, 'A'},
    {"9600 8N1", 1, kFifo | k8Bits | 23, 77084, 1233334, 'A'},
    {"230400 5N1: 7 bits, data cut to 5", 1, kFifo | 0, 2249, 35973, 'A' & 0x1F},
    {"UART2 at 115200 8N1", 2, kFifo | k8Bits | 1, 6424, 102778, 'A'},
};

class LineTable : public IdleBoard, public ::testing::WithParamInterface<LineCase> {};

TEST_P(LineTable, CharactersLeaveAtTheLineRate) {
    const LineCase& c = GetParam();
    // UART2's registers lie at the same offsets as UART1's plus this base, so the UART1 names
    // serve for both.
    const std::uint32_t base = c.uart == 1 ? 0 : reg::kUart2Offset;
    set_reg(base + reg::UBRLCR1, c.lcr);
    // No time passes between the writes: one byte goes to the line and fifteen wait in the FIFO,
    // so none is lost.
    for (int i = 0; i < 16; ++i) set_reg(base + reg::UARTDR1, 'A');

    skip(c.one - 1);
    EXPECT_EQ(board.uart_output(c.uart).size(), 0u);
    skip(1);
    ASSERT_EQ(board.uart_output(c.uart).size(), 1u);
    EXPECT_EQ(static_cast<std::uint8_t>(board.uart_output(c.uart)[0]), c.sent);
    // Together with the skips above this stops at cycle `sixteen` - 1, when fifteen bytes have
    // left and the last is still on the line.
    skip(c.sixteen - c.one - 1);
    EXPECT_EQ(board.uart_output(c.uart).size(), 15u);
    EXPECT_TRUE(peek(base + reg::SYSFLG1) & reg::SYSFLG_UBUSY);
    skip(1);
    EXPECT_EQ(board.uart_output(c.uart).size(), 16u);
    EXPECT_FALSE(peek(base + reg::SYSFLG1) & reg::SYSFLG_UBUSY);
    // 3 - uart turns 1 into 2 and 2 into 1.
    EXPECT_TRUE(board.uart_output(3 - c.uart).empty()) << "the other UART sent nothing";
}

INSTANTIATE_TEST_SUITE_P(Uarts, LineTable, ::testing::ValuesIn(kLineCases),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

struct FifoCase {
    const char* what;
    std::uint32_t lcr;
    bool enabled;
    // 17 is one byte on the line plus 16 queued, 2 is one plus the single holding entry; a
    // disabled UART puts none on the line, so only the 16 entries count.
    unsigned accepted;  // writes taken before the transmit FIFO reads full
};

const FifoCase kFifoCases[] = {
    {"FIFOs on: 16 queued behind the one on the line", kFifo | k8Bits | 1, true, 17},
    {"FIFOs off: one holding entry behind the one on the line", k8Bits | 1, true, 2},
    {"disabled UART: nothing leaves, the FIFO fills", kFifo | k8Bits | 1, false, 16},
};

class FifoTable : public IdleBoard, public ::testing::WithParamInterface<FifoCase> {};

TEST_P(FifoTable, TransmitFifoFullFlagAndLostWrites) {
    const FifoCase& c = GetParam();
    set_reg(reg::UBRLCR1, c.lcr);
    // Must come before the first data write: an enabled UART would move the first byte to the line
    // and make room for a seventeenth.
    set_reg(reg::SYSCON1, c.enabled ? reg::SYSCON_UARTEN : 0);
    std::string sent;
    for (unsigned i = 0; i < c.accepted; ++i) {
        EXPECT_FALSE(reg(reg::SYSFLG1) & reg::SYSFLG_UTXFF) << "before write " << i;
        set_reg(reg::UARTDR1, 'a' + i);
        sent += static_cast<char>('a' + i);
    }
    EXPECT_TRUE(reg(reg::SYSFLG1) & reg::SYSFLG_UTXFF);
    set_reg(reg::UARTDR1, '!');  // lost: no room
    // Forty character times are more than the 17 bytes need, so a '!' that had been queued would
    // be in the output by the final comparison.
    skip(kChar115200 * 40);
    if (!c.enabled) {
        EXPECT_EQ(board.uart_output(1), "");
        EXPECT_TRUE(reg(reg::SYSFLG1) & reg::SYSFLG_UTXFF);
        // Bytes queued while the UART was off are kept and go out once it is enabled.
        set_reg(reg::SYSCON1, reg::SYSCON_UARTEN);
        skip(kChar115200 * 40);
    }
    EXPECT_EQ(board.uart_output(1), sent);
    EXPECT_FALSE(reg(reg::SYSFLG1) & (reg::SYSFLG_UTXFF | reg::SYSFLG_UBUSY));
}

INSTANTIATE_TEST_SUITE_P(Uarts, FifoTable, ::testing::ValuesIn(kFifoCases),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

using UartTest = IdleBoard;

TEST_F(UartTest, BootMonitorLeavesBothUartsAt115200WithFifos) {
    EXPECT_EQ(reg(reg::UBRLCR1), k115200);
    EXPECT_EQ(reg(reg::UBRLCR2), k115200);
    EXPECT_TRUE(reg(reg::SYSCON1) & reg::SYSCON_UARTEN);
    EXPECT_TRUE(reg(reg::SYSCON2) & reg::SYSCON_UARTEN);
    EXPECT_EQ(reg(reg::SYSFLG1) & (reg::SYSFLG_URXFE | reg::SYSFLG_UTXFF | reg::SYSFLG_UBUSY),
              reg::SYSFLG_URXFE);
}

TEST_F(UartTest, InputArrivesAtTheLineRate) {
    // The length is given because the string would otherwise end at its 0 byte.
    board.uart_input(1, std::string("h\0", 2));
    skip(kChar115200 - 1);
    EXPECT_TRUE(reg(reg::SYSFLG1) & reg::SYSFLG_URXFE);
    skip(1);
    EXPECT_FALSE(reg(reg::SYSFLG1) & reg::SYSFLG_URXFE);
    // Reading the data register takes the byte out of the FIFO, which is why the empty flag is set
    // again right after it.
    EXPECT_EQ(reg(reg::UARTDR1), std::uint32_t('h'));
    EXPECT_TRUE(reg(reg::SYSFLG1) & reg::SYSFLG_URXFE) << "the second byte is still on the line";
    skip(kChar115200);
    EXPECT_FALSE(reg(reg::SYSFLG1) & reg::SYSFLG_URXFE);
    EXPECT_EQ(reg(reg::UARTDR1), 0u) << "a received 0 byte";
    EXPECT_TRUE(reg(reg::SYSFLG1) & reg::SYSFLG_URXFE);
    EXPECT_EQ(board.uart_pending_input(1), 0u);
    EXPECT_EQ(board.uart_pending_input(2), 0u);
}

TEST_F(UartTest, InputAtAnEmulatedTime) {
    board.uart_input_at(2, 2.0, "x");
    EXPECT_EQ(board.uart_pending_input(2), 1u);
    // 2.0 ms is 148000 cycles, when the character starts on the line; it can be read one character
    // time later.
    skip(2 * 74000 + kChar115200 - 1);
    EXPECT_TRUE(reg(reg::SYSFLG2) & reg::SYSFLG_URXFE);
    skip(1);
    EXPECT_EQ(reg(reg::UARTDR2), std::uint32_t('x'));
}

TEST_F(UartTest, InputAtATimeBeyondTheCycleCounterNeverArrives) {
    // Past the line clock's range (about 110 years) and past the counter's.
    for (double ms : {4e12, 1e17, 1e30}) {
        // 4e12 ms is about 2.96e17 cycles, which still fits 64 bits; 1e17 ms would be 7.4e21,
        // which does not. A time that wrapped round could land close enough to arrive within the
        // skip below.
        board.uart_input_at(1, ms, "x");
        skip(kChar115200 * 4);
        EXPECT_TRUE(reg(reg::SYSFLG1) & reg::SYSFLG_URXFE) << ms << " ms";
    }
}

// A time that is not a number or lies before power-on is the caller's
// mistake: refused with the call and the value named, nothing scheduled or run.
TEST_F(UartTest, ANanOrNegativeTimeIsRefused) {
    for (double ms : {std::nan(""), -1.0, -1e300}) {
        // The inner handler checks the message and throws again, so that EXPECT_THROW still sees
        // the exception and its type.
        EXPECT_THROW(
            try {
                board.uart_input_at(1, ms, "x");
            } catch (const std::invalid_argument& e) {
                EXPECT_NE(std::string(e.what()).find("Board::uart_input_at: the time must be 0 or more "
                                                     "milliseconds, not "),
                          std::string::npos) << e.what();
                throw;
            },
            std::invalid_argument) << ms;
        EXPECT_THROW(board.run_ms(ms), std::invalid_argument) << ms;
    }
    EXPECT_EQ(board.uart_pending_input(1), 0u);
    EXPECT_EQ(board.cycles(), 0u);
    // The plain conversion does not throw: it turns a NaN into 0 cycles, so the refusal has to
    // come from the calls above.
    EXPECT_EQ(board.ms_to_cycles(std::nan("")), 0u);
}

TEST_F(UartTest, HostFloodWaitsForRoomAndLosesNothing) {
    std::string flood(100000, '\0');
    // i * 7 alone repeats every 256 bytes; i / 251 shifts the pattern, so a lost or doubled block
    // of 256 bytes would change the result.
    for (std::size_t i = 0; i < flood.size(); ++i) flood[i] = static_cast<char>(i * 7 + i / 251);
    board.uart_input(1, flood);
    skip(kChar115200 * 1000);  // nobody reads for a long time
    // The receive FIFO took 16 bytes and the other 99984 wait on the host's side, where they
    // cannot overrun it.
    EXPECT_EQ(board.uart_pending_input(1), flood.size() - 16);
    std::string got;
    while (got.size() < flood.size()) {
        while (!(reg(reg::SYSFLG1) & reg::SYSFLG_URXFE)) {
            const std::uint32_t v = reg(reg::UARTDR1);
            ASSERT_EQ(v & ~0xFFu, 0u) << "error bits on byte " << got.size();
            got += static_cast<char>(v);
        }
        // Reads take no emulated time, so without this skip no further byte would arrive; sixteen
        // character times let the FIFO fill again.
        skip(kChar115200 * 16);
    }
    EXPECT_EQ(got, flood);
}

TEST_F(UartTest, HostQueueBeyondItsLimitIsRefusedWithAnError) {
    std::vector<std::string> messages;
    BoardOptions options;
    options.log = [&](const std::string& m) { messages.push_back(m); };
    Board b(options);
    // The limit is 16 << 20 = 16777216 bytes. The first part of the string is kept up to it, and
    // the last 5 bytes are refused in one message.
    b.uart_input(1, std::string((16u << 20) + 5, 'z'));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find("ep7312-emu: UART1 input queue full"), std::string::npos) << messages[0];
    EXPECT_NE(messages[0].find("5 bytes refused"), std::string::npos) << messages[0];
    EXPECT_EQ(b.uart_pending_input(1), 16u << 20);
}

struct OverrunCase {
    const char* what;
    std::uint32_t lcr;
    unsigned kept;
};

TEST_F(UartTest, LineInputOverrunsAFullFifo) {
    const OverrunCase cases[] = {
        {"FIFOs on", kFifo | k8Bits | 1, 16},
        {"FIFOs off", k8Bits | 1, 1},
    };
    for (const OverrunCase& c : cases) {
        SCOPED_TRACE(c.what);
        set_reg(reg::UBRLCR1, c.lcr);
        // Unlike uart_input, this does not wait for room: the characters come at the line rate
        // whether or not the FIFO can take them.
        board.uart_line_input(1, "0123456789ABCDEFGHIJ");
        // Longer than the 20 characters last, so all have arrived before the first read.
        skip(kChar115200 * 25);
        for (unsigned i = 0; i < c.kept; ++i) {
            const std::uint32_t v = reg(reg::UARTDR1);
            EXPECT_EQ(v & 0xFFu, std::uint32_t("0123456789ABCDEFGHIJ"[i])) << i;
            // The flag sits on the newest entry kept: with FIFOs on that is 'F', the sixteenth,
            // and with FIFOs off the only one, '0'.
            EXPECT_EQ((v & reg::UARTDR_OVERR) != 0, i == c.kept - 1) << "overrun flag on entry " << i;
        }
        // The next case runs on the same board, so it also relies on the FIFO being empty here.
        EXPECT_TRUE(reg(reg::SYSFLG1) & reg::SYSFLG_URXFE) << "the rest was lost";
        EXPECT_EQ(board.uart_pending_input(1), 0u);
    }
}

TEST_F(UartTest, TransmitInterruptWhileTheFifoIsAtMostHalfFull) {
    const std::uint32_t tx = 1u << irq::UTXINT1;
    EXPECT_EQ(peek(reg::INTSR1) & tx, tx) << "empty";
    for (int i = 0; i < 10; ++i) set_reg(reg::UARTDR1, 'x');  // one on the line, nine queued
    EXPECT_EQ(peek(reg::INTSR1) & tx, 0u);
    // The first byte leaves and the next moves to the line, so nine queued become eight, exactly
    // half of the 16 entries.
    skip(kChar115200);
    EXPECT_EQ(peek(reg::INTSR1) & tx, tx) << "eight queued";
    set_reg(reg::SYSCON1, 0);
    EXPECT_EQ(peek(reg::INTSR1) & tx, 0u) << "disabled";
}

TEST_F(UartTest, ReceiveInterruptAtHalfFullOrAfterATimeout) {
    const std::uint32_t rx = 1u << irq::URXINT1;
    board.uart_input(1, "12345678");
    skip(kChar115200 * 7);
    EXPECT_EQ(peek(reg::INTSR1) & rx, 0u) << "seven received, no time-out yet";
    skip(kChar115200);
    EXPECT_EQ(peek(reg::INTSR1) & rx, rx) << "half full";
    // Each read takes one entry, so two of the eight are left, below the half-full level; the
    // interrupt then needs the time-out.
    for (int i = 0; i < 6; ++i) reg(reg::UARTDR1);
    EXPECT_EQ(peek(reg::INTSR1) & rx, 0u) << "two left, just read";
    skip(kChar115200 * 3);
    EXPECT_EQ(peek(reg::INTSR1) & rx, rx) << "idle for three character times";
    // Emptying the FIFO ends the time-out interrupt; reading one of the two would leave a byte
    // behind.
    reg(reg::UARTDR1);
    reg(reg::UARTDR1);
    EXPECT_EQ(peek(reg::INTSR1) & rx, 0u) << "empty";

    set_reg(reg::UBRLCR1, k8Bits | 1);  // FIFOs off: any entry interrupts
    board.uart_input(1, "z");
    skip(kChar115200);
    EXPECT_EQ(peek(reg::INTSR1) & rx, rx);
}

}  // namespace
}  // namespace boardtest
