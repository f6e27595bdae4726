// The server against a raw protocol client, in process: the board has no
// image, the tests put small programs into SDRAM and drive the server
// between slices of emulation the way ep7312-emu does.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "board/board.h"
#include "host/gdb_server.h"
#include "rsp_client.h"

namespace {

using ep7312::RunResult;
using Kind = emuhost::gdb::Incoming::Kind;

// The three programs sit 0x100 bytes apart and the longest is 16 bytes, so none overlaps another,
// and kData lies well past them all.
constexpr std::uint32_t kArmCode = 0x09000000, kThumbCode = 0x09000100, kUndefCode = 0x09000200;
constexpr std::uint32_t kData = 0x09001000;
constexpr std::uint32_t kSvcMasked = 0xD3, kSvcThumbMasked = 0xF3;

// Register and memory contents travel as bytes in target order, lowest first: 0x12345678 becomes
// "78563412". Addresses, lengths and register numbers are ordinary hex numbers instead and go
// through hex(), so 15 becomes "f".
std::string le(std::uint32_t v) { return emuhost::gdb::hex_le32(v); }
std::string hex(std::uint32_t v) {
    char b[12];
    std::snprintf(b, sizeof b, "%x", v);
    return b;
}
std::string hex_text(const std::string& s) { return emuhost::gdb::hex_bytes(s.data(), s.size()); }

class GdbProtocol : public ::testing::Test {
protected:
    // The server holds on to this board, so the board must be declared before it: members are
    // built in this order and destroyed in reverse.
    ep7312::Board board;
    emuhost::GdbServer server{board};
    RspClient client;

    // Leaves each test with a debugger attached and the board halted at kArmCode. In the ARM loop
    // the branch at +12 goes back to +4, so the mov runs once and r0 then counts the rounds. In
    // the Thumb loop the branch at +4 goes back to +2 in the same way.
    void SetUp() override {
        // mov r0,#1; add r0,r0,#1; str r0,[r1]; b .-8
        const std::uint32_t arm[] = {0xE3A00001, 0xE2800001, 0xE5810000, 0xEAFFFFFC};
        // movs r0,#5; adds r0,#1; b .-2
        const std::uint16_t thumb[] = {0x2005, 0x3001, 0xE7FD};
        const std::uint32_t undef = 0xE7FFDEFE;
        ASSERT_TRUE(board.write_mem(kArmCode, arm, sizeof arm));
        ASSERT_TRUE(board.write_mem(kThumbCode, thumb, sizeof thumb));
        ASSERT_TRUE(board.write_mem(kUndefCode, &undef, 4));
        start_at(kArmCode, kSvcMasked);
        // The loop stores r0 through r1, so r1 has to point at mapped memory before anything runs.
        board.cpu().set_r(1, kData);

        // Has to be set before the first service() call, which is expected to report a halted
        // board although no debugger is there yet.
        server.set_wait_for_attach(true);
        std::string error;
        // Port 0 lets the system pick a free one, so tests can run side by side. The client asks
        // server.port() for the number.
        ASSERT_TRUE(server.listen(0, error)) << error;
        ASSERT_TRUE(server.service(0)) << "--gdb-wait holds the board before a debugger attaches";
        ASSERT_TRUE(client.connect(server.port()));
        // Client and server share this thread. The connection is only taken up inside service(),
        // so the loop drives it until that has happened, with a bound in case it never does.
        for (int i = 0; i < 100 && !server.attached(); ++i) server.service(10);
        ASSERT_TRUE(server.attached());
    }

    void start_at(std::uint32_t pc, std::uint32_t cpsr) {
        board.cpu().set_cpsr(cpsr);
        board.cpu().set_pc(pc);
    }

    // Given to the client's waiting calls so that the server gets its turn between polls; without
    // it a reply could never be produced. The lambda captures the fixture and must not outlive it.
    std::function<void()> pump() {
        return [this] { server.service(0); };
    }
    // Serves queries and single steps, which the server completes inside service(). It never runs
    // the board, so a "c" is sent with send_packet and followed by run_until_stop.
    std::string ask(const std::string& packet) {
        client.send_packet(packet);
        return client.reply(pump());
    }
    std::string reg(unsigned n) { return ask("p" + hex(n)); }

    // ep7312-emu's loop: 1 ms slices while the server lets the board run.
    // `between` runs after each slice. Returns the stop reply.
    std::string run_until_stop(int max_slices, const std::function<void(int)>& between = {}) {
        for (int i = 0; i < max_slices; ++i) {
            if (server.service(0)) break;
            const RunResult r = board.run_cycles(ep7312::Board::ms_to_cycles(1));
            // Only a breakpoint result is passed on. The server then reports halted at the next
            // service() call, which ends the loop.
            if (r == RunResult::Breakpoint) server.notify_stop(r);
            if (between) between(i);
        }
        return client.reply(pump());
    }
};

TEST_F(GdbProtocol, AnswersTheQueriesGdbMakes) {
    struct Case {
        std::string packet, reply;
    };
    const Case cases[] = {
        {"qAttached", "1"},
        {"qC", "QC1"},
        {"qfThreadInfo", "m1"},
        {"qsThreadInfo", "l"},
        {"qThreadExtraInfo,1", hex_text("main")},
        {"qThreadExtraInfo,2", "E01"},
        {"Hg0", "OK"},
        {"Hc-1", "OK"},
        {"Hg1", "OK"},
        {"Hg2", "E01"},
        {"T1", "OK"},
        {"T5", "E01"},
        {"vCont?", "vCont;c;C;s;S"},
        {"qOffsets", "Text=0;Data=0;Bss=0"},
        {"qSymbol::", "OK"},
        {"qXfer:features:read:other.xml:0,100", "E00"},
        {"qXfer:threads:read::0,1000",
         "l<?xml version=\"1.0\"?>\n<threads>\n  <thread id=\"1\" core=\"0\" name=\"main\">main</thread>\n</threads>\n"},
        // Unknown packets get the empty reply.
        {"vMustReplyEmpty", ""},
        {"qNoSuchQuery", ""},
        {"!", ""},
        {"Z9,0,0", ""},
        {"QPassSignals:e;10", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(ask(c.packet), c.reply) << c.packet;

    const std::string supported = ask("qSupported:multiprocess+;swbreak+;xmlRegisters=i386");
    // PacketSize is hexadecimal: 0x4000, or 16384 bytes. The overlong-packet and large-read tests
    // below depend on this figure.
    for (const char* feature :
         {"PacketSize=4000", "qXfer:features:read+", "qXfer:threads:read+", "QStartNoAckMode+", "vContSupported+"})
        EXPECT_NE(supported.find(feature), std::string::npos) << feature << " in " << supported;

    const std::string stop = ask("?");
    // Signal 5 is SIGTRAP. The stop reply also carries register 0f, the pc, so the debugger needs
    // no extra request for it.
    EXPECT_EQ(stop.substr(0, 12), "T05thread:1;") << stop;
    EXPECT_NE(stop.find("0f:" + le(kArmCode) + ";"), std::string::npos) << stop;
}

TEST_F(GdbProtocol, TargetDescriptionReadsInPieces) {
    std::string xml;
    // Each piece starts with a marker, 'm' for more to come or 'l' for the last, which is not part
    // of the text. Only size() - 1 characters therefore count towards the next offset.
    for (std::uint32_t offset = 0;;) {
        const std::string piece = ask("qXfer:features:read:target.xml:" + hex(offset) + ",40");
        ASSERT_FALSE(piece.empty());
        ASSERT_TRUE(piece[0] == 'm' || piece[0] == 'l') << piece;
        xml += piece.substr(1);
        offset += static_cast<std::uint32_t>(piece.size() - 1);
        if (piece[0] == 'l') break;
        // A piece that is not the last must be full: 0x40 characters plus the marker. A shorter
        // one would also slow or stall the loop's progress.
        ASSERT_EQ(piece.size(), 0x41u);
    }
    EXPECT_EQ(xml, ask("qXfer:features:read:target.xml:0,3000").substr(1));
    for (const char* part : {"<architecture>armv4t</architecture>", "org.gnu.gdb.arm.core", "name=\"r12\"",
                             "name=\"sp\"", "name=\"lr\"", "name=\"pc\"", "name=\"cpsr\" bitsize=\"32\" regnum=\"16\""})
        EXPECT_NE(xml.find(part), std::string::npos) << part;
    EXPECT_EQ(xml.find("name=\"f0\""), std::string::npos) << "no FPA registers on an ARM720T";
}

TEST_F(GdbProtocol, BadRequestsGetErrorReplies) {
    struct Case {
        std::string packet, reply;
    };
    // E02 stands for a request that cannot be understood, E01 for a well-formed one the board
    // cannot satisfy. Register numbers are hex, so p11 asks for 17, one past cpsr at 16, and P0=12
    // fails because a register takes eight digits.
    const Case cases[] = {
        // Malformed arguments.
        {"m", "E02"},
        {"m0909c200", "E02"},
        {"mzz,4", "E02"},
        {"m9000000,", "E02"},
        {"mffffffff,2", "E02"},  // wraps past the top of the address space
        {"M9000000,4:0102", "E02"},
        {"M9000000,2:zzzz", "E02"},
        {"X9000000,2:a", "E02"},
        {"p", "E02"},
        {"p11", "E02"},
        {"P0=12", "E02"},
        {"Pf", "E02"},
        {"G00", "E02"},
        {"gx", "E02"},
        {"Z0,9000000,5", "E02"},
        {"Z0,9000000", "E02"},
        {"Z2,9000000,0", "E02"},
        {"vCont;x", "E02"},
        {"vCont;", "E02"},
        {"vCont;s:zz", "E02"},
        {"cxyz", "E02"},
        {"Hq", "E02"},
        {"qThreadExtraInfo,zz", "E02"},
        {"qXfer:features:read:target.xml:zz", "E02"},
        // Addresses where the board has nothing.
        {"m20000000,4", "E01"},
        {"m600c000,1", "E01"},  // one past the on-chip SRAM
        {"M20000000,4:01020304", "E01"},
        {"X20000000,1:a", "E01"},
        {"M8000001,2:0102", "E01"},  // device registers take aligned words only
        // Nothing asked: nothing read, no error.
        {"m9000000,0", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(ask(c.packet), c.reply) << c.packet;
    EXPECT_TRUE(server.attached()) << "bad requests never cost the connection";
}

TEST_F(GdbProtocol, ChecksumsAcknowledgementsAndNoAckMode) {
    emuhost::gdb::Incoming item;
    // A good packet is acknowledged before its reply.
    client.send_packet("qAttached");
    // next() is used here because reply() skips acknowledgements and would hide them.
    ASSERT_TRUE(client.next(item, pump()));
    EXPECT_EQ(item.kind, Kind::Ack);
    EXPECT_EQ(client.reply(pump()), "1");

    // A bad checksum is refused with '-', and nothing is executed.
    client.send_raw("$M9001000,4:11223344#00");
    ASSERT_TRUE(client.next(item, pump()));
    EXPECT_EQ(item.kind, Kind::Nack);
    // Silence can only be shown by waiting, so the bound is cut from 300 tries to 20, each about a
    // millisecond when pumping.
    EXPECT_FALSE(client.next(item, pump(), 20)) << "no reply to a refused packet";
    EXPECT_NE(ask("m9001000,4"), "11223344");

    // '-' from the debugger: the last reply again.
    client.send_raw("-");
    // Both sides are the same memory text, since the repeated reply is the one to the read just
    // above. The comparison therefore holds whichever side is evaluated first.
    EXPECT_EQ(client.reply(pump()), ask("m9001000,4"));

    // Longer than PacketSize: acknowledged, then refused with an error.
    client.send_packet("M9001000,4:" + std::string(0x4000, '0'));
    EXPECT_EQ(client.reply(pump()), "E02");
    EXPECT_EQ(ask("qAttached"), "1") << "the stream is in step after an overlong packet";

    // Ctrl-C while already halted changes nothing.
    client.send_raw("\x03");
    EXPECT_FALSE(client.next(item, pump(), 20));

    // No-ack mode: replies come bare, bad packets are dropped silently.
    EXPECT_EQ(ask("QStartNoAckMode"), "OK");
    // Acknowledges the OK itself, which was still sent under the old rules.
    client.send_raw("+");
    client.send_packet("qC");
    ASSERT_TRUE(client.next(item, pump()));
    EXPECT_EQ(item.kind, Kind::Packet);
    EXPECT_EQ(item.payload, "QC1");
    // The right checksum is b4 (0x71 + 0x43), so 00 marks the packet as damaged. With
    // acknowledgements off there is no '-' to expect.
    client.send_raw("$qC#00");
    EXPECT_FALSE(client.next(item, pump(), 20));
    EXPECT_EQ(ask("qAttached"), "1");
}

TEST_F(GdbProtocol, AFloodOfGarbageCostsNeitherTheConnectionNorTheMemory) {
    // Noise without packet starts, then a packet that never ends in time.
    std::string noise;
    // A fixed seed and unsigned wrap-around give the same noise on every run, so a failure can be
    // repeated.
    std::uint32_t x = 12345;
    for (int i = 0; i < (1 << 20); ++i) {
        x = x * 1103515245 + 12345;
        char c = static_cast<char>(x >> 24);
        // These three bytes mean something outside a packet: a start, a break-in and a request to
        // repeat the last reply. Left in, they would draw answers that the checks below do not
        // expect.
        if (c == '$' || c == '\x03' || c == '-') c = '.';
        noise.push_back(c);
    }
    client.send_raw(noise + "$" + noise + "#00");
    emuhost::gdb::Incoming item;
    ASSERT_TRUE(client.next(item, pump()));
    EXPECT_EQ(item.kind, Kind::Nack);
    EXPECT_EQ(ask("qAttached"), "1");
    EXPECT_TRUE(server.attached());
}

TEST_F(GdbProtocol, ReadsAndWritesMemory) {
    EXPECT_EQ(ask("M9001000,4:78563412"), "OK");
    EXPECT_EQ(ask("m9001000,4"), "78563412");
    // The word's bytes lie in memory as 78 56 34 12, so two bytes from offset 1 are 56 34.
    EXPECT_EQ(ask("m9001001,2"), "5634");
    std::uint32_t word = 0;
    ASSERT_TRUE(board.read_mem(kData, &word, 4));
    EXPECT_EQ(word, 0x12345678u);

    // Binary writes: the bytes that must be escaped arrive intact.
    const std::string raw = std::string("\x7d\x23\x24\x2a\x00\xff", 6);
    std::string escaped;
    for (char c : raw) {
        // An escaped byte is sent as '}' followed by the byte with bit 0x20 flipped, so '#' (0x23)
        // goes out as 7d 03. Zero and 0xff go as they are, which makes ten bytes on the wire for
        // the six announced.
        if (c == '}' || c == '#' || c == '$' || c == '*') escaped += '}', c = static_cast<char>(c ^ 0x20);
        escaped += c;
    }
    EXPECT_EQ(ask("X9001010,6:"), "E02") << "length 6 announced, none given";
    // frame_packet would escape the escapes again: frame this one by hand.
    std::string payload = "X9001010,6:" + escaped;
    // The checksum covers the bytes as sent, escapes included. The casts keep 0xff from being
    // added as a negative char.
    std::uint8_t sum = 0;
    for (char c : payload) sum = static_cast<std::uint8_t>(sum + static_cast<std::uint8_t>(c));
    char tail[4];
    std::snprintf(tail, sizeof tail, "#%02x", sum);
    client.send_raw("$" + payload + tail);
    EXPECT_EQ(client.reply(pump()), "OK");
    EXPECT_EQ(ask("m9001010,6"), emuhost::gdb::hex_bytes(raw.data(), raw.size()));
    EXPECT_EQ(ask("X9001010,0:"), "OK") << "GDB probes X with an empty write";

    // A read that runs off the end of the on-chip SRAM gives what exists.
    EXPECT_EQ(ask("m600bffe,4").size(), 4u);
    // Device registers read without side effects; a large read is cut to one packet.
    EXPECT_EQ(ask("m8000240,4").size(), 8u);
    // 0x10000 bytes would need 0x20000 digits. The reply stops at 0x4000 digits, the first 0x2000
    // bytes.
    EXPECT_EQ(ask("m9000000,10000").size(), 0x4000u);
}

TEST_F(GdbProtocol, ReadsAndWritesRegisters) {
    EXPECT_EQ(ask("P5=efbeadde"), "OK");
    EXPECT_EQ(reg(5), "efbeadde");
    EXPECT_EQ(board.cpu().r(5), 0xDEADBEEFu);
    EXPECT_EQ(reg(15), le(kArmCode));
    EXPECT_EQ(reg(16), le(kSvcMasked));
    EXPECT_EQ(reg(25), le(kSvcMasked)) << "cpsr under its number without a target description";

    const std::string g = ask("g");
    // r0 to r15 and cpsr at eight digits each, so register n starts at n * 8.
    ASSERT_EQ(g.size(), 17u * 8);
    EXPECT_EQ(g.substr(5 * 8, 8), "efbeadde");
    EXPECT_EQ(g.substr(1 * 8, 8), le(kData));
    // G writes them all back, changed ones take effect.
    std::string changed = g;
    changed.replace(2 * 8, 8, le(0x22222222));
    changed.replace(15 * 8, 8, le(kThumbCode));
    EXPECT_EQ(ask("G" + changed), "OK");
    EXPECT_EQ(board.cpu().r(2), 0x22222222u);
    EXPECT_EQ(board.cpu().pc(), kThumbCode);
    // A new mode in cpsr switches the register bank.
    board.cpu().set_r(armemu::Mode::Irq, 13, 0x06001000);
    // Register number 10 is hex for 16, the cpsr, and 0xD2 selects IRQ mode. Reading r13
    // afterwards must show the value planted in that mode's bank, not the supervisor's.
    EXPECT_EQ(ask("P10=" + le(0xD2)), "OK");
    EXPECT_EQ(reg(13), le(0x06001000));
}

TEST_F(GdbProtocol, StepsAndStopsAtBreakpointsInArmState) {
    std::string stop = ask("s");
    EXPECT_EQ(stop.substr(0, 12), "T05thread:1;") << stop;
    EXPECT_NE(stop.find("0f:" + le(kArmCode + 4) + ";"), std::string::npos) << stop;
    EXPECT_EQ(reg(0), le(1));
    // vCont with a thread steps as well; s with an address starts there.
    stop = ask("vCont;s:1;c");
    EXPECT_EQ(reg(15), le(kArmCode + 8));
    EXPECT_EQ(reg(0), le(2));
    // Goes back to the add without running the store, which is why r0 reaches 3 while pc ends at
    // +8 again.
    stop = ask("s" + hex(kArmCode + 4));
    EXPECT_EQ(reg(15), le(kArmCode + 8));
    EXPECT_EQ(reg(0), le(3));

    EXPECT_EQ(ask("Z0," + hex(kArmCode + 12) + ",4"), "OK");
    EXPECT_EQ(ask("Z1," + hex(kArmCode + 12) + ",4"), "OK") << "a hardware one at the same place";
    client.send_packet("c");
    stop = run_until_stop(10);
    EXPECT_EQ(stop.substr(0, 12), "T05thread:1;") << stop;
    EXPECT_EQ(reg(15), le(kArmCode + 12));
    EXPECT_EQ(ask("z0," + hex(kArmCode + 12) + ",4"), "OK");
    // Still one left: the next round stops there again, after the loop went round.
    client.send_packet("vCont;c");
    run_until_stop(10);
    EXPECT_EQ(reg(15), le(kArmCode + 12));
    // The branch under the breakpoint has to run first when continuing from it. r0 going from 3 to
    // 4 shows a full round, not an immediate second stop at the same place.
    EXPECT_EQ(reg(0), le(4));
    const std::uint64_t cycles = board.cycles();
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(server.service(0)) << "stays halted until told to go";
    EXPECT_EQ(board.cycles(), cycles);
    EXPECT_EQ(ask("z1," + hex(kArmCode + 12) + ",4"), "OK");
}

TEST_F(GdbProtocol, BreakpointsAndStepsInThumbState) {
    start_at(kThumbCode, kSvcThumbMasked);
    const std::string stop = ask("s");
    EXPECT_EQ(ask("?"), stop) << "the last stop is the step's";
    EXPECT_EQ(reg(15), le(kThumbCode + 2));
    EXPECT_EQ(reg(0), le(5));
    EXPECT_EQ(ask("Z0," + hex(kThumbCode + 4) + ",2"), "OK");
    client.send_packet("c");
    run_until_stop(10);
    EXPECT_EQ(reg(15), le(kThumbCode + 4));
    EXPECT_EQ(reg(0), le(6));
    // Neither 5 nor 5 + 1 sets a condition flag, so the whole cpsr can be compared, Thumb bit
    // included.
    EXPECT_EQ(reg(16), le(kSvcThumbMasked));
}

TEST_F(GdbProtocol, AStepThatTakesAnExceptionStopsAtTheVector) {
    start_at(kUndefCode, kSvcMasked);
    const std::string stop = ask("s");
    EXPECT_EQ(stop.substr(0, 3), "T05");
    // The step ends before the instruction at the vector runs, so pc is still 0x04.
    EXPECT_EQ(reg(15), le(0x04));
    std::uint32_t cpsr = 0;
    ASSERT_TRUE(emuhost::gdb::unhex_le32(reg(16), cpsr));
    EXPECT_EQ(cpsr & 0x1F, 0x1Bu) << "undefined-instruction mode";
    EXPECT_EQ(reg(14), le(kUndefCode + 4)) << "the mode's link register";
}

TEST_F(GdbProtocol, WatchpointsReportTheAccess) {
    struct Case {
        int type;
        const char* reason;
    };
    const Case cases[] = {{2, "watch"}, {4, "awatch"}};
    // Each watchpoint is removed before the next is set, so the reason in the reply can only come
    // from the type under test. The second round resumes at the branch and reaches the store
    // again.
    for (const auto& c : cases) {
        const std::string z = "," + hex(kData) + ",4";
        EXPECT_EQ(ask("Z" + std::to_string(c.type) + z), "OK");
        client.send_packet("c");
        const std::string stop = run_until_stop(10);
        EXPECT_NE(stop.find(std::string(c.reason) + ":" + hex(kData) + ";"), std::string::npos) << stop;
        // Stopped right after the store.
        EXPECT_EQ(reg(15), le(kArmCode + 12)) << c.reason;
        EXPECT_EQ(ask("z" + std::to_string(c.type) + z), "OK");
    }
    // A read watchpoint on data the loop never reads does not fire.
    EXPECT_EQ(ask("Z3," + hex(kData) + ",4"), "OK");
    client.send_packet("c");
    for (int i = 0; i < 5; ++i) {
        // False means the board may run. Reached means the slice used up its cycles without a
        // stop, though the store hit kData many times.
        EXPECT_FALSE(server.service(0));
        EXPECT_EQ(board.run_cycles(ep7312::Board::ms_to_cycles(1)), RunResult::Reached);
    }
    client.send_raw("\x03");
    EXPECT_EQ(run_until_stop(5).substr(0, 3), "T02");
}

TEST_F(GdbProtocol, CtrlCHaltsARunningBoard) {
    client.send_packet("c");
    const std::string stop = run_until_stop(100, [this](int slice) {
        // The byte goes out after 21 slices have run, and the service() call before the next slice
        // sees it. The limit of 25 ms leaves a little slack.
        if (slice == 20) client.send_raw("\x03");
    });
    EXPECT_EQ(stop.substr(0, 12), "T02thread:1;") << stop;
    EXPECT_GE(board.cycles(), ep7312::Board::ms_to_cycles(20));
    EXPECT_LT(board.cycles(), ep7312::Board::ms_to_cycles(25)) << "halted between the next slices";
    EXPECT_EQ(ask("?"), stop);
}

TEST_F(GdbProtocol, DetachLetsTheBoardRunOnAndKillEndsTheProgram) {
    EXPECT_EQ(ask("Z0," + hex(kArmCode + 12) + ",4"), "OK");
    EXPECT_EQ(ask("D"), "OK");
    for (int i = 0; i < 10 && server.attached(); ++i) server.service(0);
    EXPECT_FALSE(server.attached());
    EXPECT_FALSE(server.service(0)) << "the board runs on";
    // 10000 cycles take the loop past +12 many times, so a breakpoint left behind would show.
    EXPECT_EQ(board.run_cycles(10000), RunResult::Reached) << "the debugger's breakpoints went with it";

    // A new debugger attaching stops the board, even without --gdb-wait.
    RspClient second;
    ASSERT_TRUE(second.connect(server.port()));
    for (int i = 0; i < 100 && !server.attached(); ++i) server.service(10);
    EXPECT_TRUE(server.service(0));
    // Sent without waiting for an answer; the effect is read from kill_requested() instead.
    second.send_packet("k");
    for (int i = 0; i < 10 && !server.kill_requested(); ++i) server.service(10);
    EXPECT_TRUE(server.kill_requested());
}

TEST(GdbServerListen, OnlyTheLoopbackAndOnePortAtATime) {
    ep7312::Board board;
    emuhost::GdbServer server(board);
    std::string error;
    EXPECT_FALSE(server.service(0)) << "without --gdb-wait the board runs until a debugger comes";
    ASSERT_TRUE(server.listen(0, error)) << error;
    ASSERT_NE(server.port(), 0);
    emuhost::GdbServer other(board);
    EXPECT_FALSE(other.listen(server.port(), error));
    EXPECT_NE(error.find("127.0.0.1:" + std::to_string(server.port())), std::string::npos) << error;
    // A debugger that goes away without a word: the board runs on.
    {
        // The scope ends with the client's destructor closing the socket, without a detach packet.
        // The server finds out in a later service() call.
        RspClient client;
        ASSERT_TRUE(client.connect(server.port()));
        for (int i = 0; i < 100 && !server.attached(); ++i) server.service(10);
        EXPECT_TRUE(server.service(0));
    }
    for (int i = 0; i < 10 && server.attached(); ++i) server.service(10);
    EXPECT_FALSE(server.attached());
    EXPECT_FALSE(server.service(0));
}

}  // namespace
