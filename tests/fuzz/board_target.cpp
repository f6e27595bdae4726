// Arbitrary bytes as a raw binary on the board, run for a bounded number of
// cycles: aborts, undefined instructions, device registers at every width,
// accesses that wrap around the address space. Each input runs twice: on
// the block engine with the idle fast-forward, and on the interpreter
// without it. Registers, cycles, instructions and output must be the same.
//
// Input: bytes 0-15 pick what r0-r7 point at (two bytes each), byte 16 the
// mode, then the code, placed at the load address.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <string>

#include "board/board.h"
#include "targets.h"

namespace fuzz {
namespace {

constexpr std::size_t kHeader = 17;
constexpr std::uint64_t kCycles = 20000;

std::uint32_t pointer(std::uint8_t kind, std::uint8_t offset) {
    const std::uint32_t off = offset * 4u + (kind >> 4);   // unaligned now and then
    switch (kind & 7) {
        case 0: return ep7312::kSfrBase + off * 4;   // the device registers
        case 1: return ep7312::kSfrBase + 0x1000 + off * 4;
        case 2: return ep7312::kSramBase + off * 16;
        case 3: return ep7312::kFlashBase + off;
        case 4: return 0xFFFFFFF0u + (off & 0xF);     // the top: accesses wrap
        case 5: return ep7312::kSdramBase + ep7312::kSdramSize - 8 + (off & 0xF);   // the end of SDRAM
        case 6: return 0x0A000000u + off;             // nothing there
        default: return ep7312::kDefaultLoadAddress + off;
    }
}

void run_on(ep7312::Board& b, const std::uint8_t* data, std::size_t size) {
    b.power_on();
    b.write_mem(ep7312::kDefaultLoadAddress, data + kHeader, size - kHeader);
    armemu::Cpu& cpu = b.cpu();
    for (unsigned r = 0; r < 8; ++r) cpu.set_r(r, pointer(data[2 * r], data[2 * r + 1]));
    static constexpr std::uint32_t kModes[] = {0x13, 0x10, 0x12, 0x11, 0x17, 0x1B, 0x1F, 0x13};
    std::uint32_t cpsr = kModes[data[16] & 7] | (data[16] & 0xC0);
    if (data[16] & 0x20) cpsr |= 0x20;   // Thumb
    cpu.set_cpsr(cpsr);
    cpu.set_pc(ep7312::kDefaultLoadAddress);
    b.uart_input(1, "x\r");
    b.run_cycles(kCycles);
}

[[noreturn]] void differ(const char* what, unsigned long long fast, unsigned long long reference) {
    std::fprintf(stderr,
                 "board fuzz: %s differs: %#llx with blocks and the idle fast-forward, "
                 "%#llx with the interpreter alone\n",
                 what, fast, reference);
    std::abort();
}

}  // namespace

int board(const std::uint8_t* data, std::size_t size) {
    // Two boards, powered on afresh for each input.
    static ep7312::Board fast;
    static ep7312::Board reference([] {
        ep7312::BoardOptions o;
        o.idle_skip = false;
        o.engine = armemu::Engine::Interpreter;
        return o;
    }());
    if (size <= kHeader) return 0;
    run_on(fast, data, size);
    run_on(reference, data, size);
    const armemu::Cpu& a = fast.cpu();
    const armemu::Cpu& b = reference.cpu();
    for (unsigned r = 0; r < 16; ++r)
        if (a.r(r) != b.r(r)) differ(("r" + std::to_string(r)).c_str(), a.r(r), b.r(r));
    if (a.cpsr() != b.cpsr()) differ("cpsr", a.cpsr(), b.cpsr());
    if (a.cycles() != b.cycles()) differ("the cycle count", a.cycles(), b.cycles());
    if (fast.instructions() != reference.instructions())
        differ("the instruction count", fast.instructions(), reference.instructions());
    for (int n = 1; n <= 2; ++n)
        if (fast.uart_output(n) != reference.uart_output(n))
            differ(n == 1 ? "UART1's output" : "UART2's output", fast.uart_output(n).size(),
                   reference.uart_output(n).size());
    return 0;
}

}  // namespace fuzz
