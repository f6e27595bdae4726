// Register packets g, G, p, P. The running task's registers are the
// processor's; any other task's come from the context frame on its stack.
#include "host/gdb_session.h"

namespace emuhost {

namespace {

// Without a target description GDB numbers cpsr 25 (after the FPA
// registers); accept that number too.
constexpr unsigned kLegacyCpsr = 25;

// The number arrives in hex, so "19" is the legacy 25. It is mapped before the range check, and
// `reg` is set only on success.
bool register_number(std::string_view text, unsigned& reg) {
    std::uint32_t n = 0;
    if (!gdb::parse_hex32(text, n)) return false;
    if (n == kLegacyCpsr) n = gdb::kRegCpsr;
    if (n >= gdb::kNumRegs) return false;
    reg = n;
    return true;
}

}  // namespace

// Fills `regs` for the thread chosen by g_thread, or for the current task when that is 0. A thread
// that no longer exists, or whose frame cannot be read, gives false with "E01" in `error`.
bool GdbServer::Impl::read_registers(gdb::RegisterSet& regs, std::string& error) {
    auto task = kernel.find(g_thread != 0 ? g_thread : kernel.current_id());
    if (!task) {
        error = "E01";
        return false;
    }
    if (!task->running) {
        if (kernel.frame_registers(*task, regs)) return true;
        error = "E01";
        return false;
    }
    const armemu::Cpu& cpu = board.cpu();
    for (unsigned r = 0; r < 16; ++r) regs[r] = cpu.r(r);
    regs[gdb::kRegCpsr] = cpu.cpsr();
    return true;
}

// Picks the task just as read_registers does, so a value written can be read back from the same
// place: the processor for the running task, the stack frame for others.
bool GdbServer::Impl::write_register(unsigned reg, std::uint32_t value) {
    auto task = kernel.find(g_thread != 0 ? g_thread : kernel.current_id());
    if (!task) return false;
    if (!task->running) return kernel.write_frame_register(*task, reg, value);
    armemu::Cpu& cpu = board.cpu();
    if (reg == gdb::kRegCpsr)
        cpu.set_cpsr(value);
    else
        cpu.set_r(reg, value);
    return true;
}

std::string GdbServer::Impl::cmd_read_registers() {
    gdb::RegisterSet regs{};
    std::string error;
    if (!read_registers(regs, error)) return error;
    std::string reply;
    // Eight digits per register in index order, the same layout that cmd_write_registers expects.
    for (std::uint32_t value : regs) reply += gdb::hex_le32(value);
    return reply;
}

std::string GdbServer::Impl::cmd_write_registers(std::string_view hex) {
    if (hex.size() != gdb::kNumRegs * 8) return "E02";
    gdb::RegisterSet regs{};
    // The whole packet is decoded before anything is written, so a bad digit leaves every register
    // as it was.
    for (unsigned r = 0; r < gdb::kNumRegs; ++r)
        if (!gdb::unhex_le32(hex.substr(r * 8, 8), regs[r])) return "E02";
    gdb::RegisterSet old{};
    std::string error;
    if (!read_registers(old, error)) return error;
    // The status word last: writing it may switch the register bank.
    for (unsigned r = 0; r < gdb::kNumRegs; ++r) {
        // Only changed registers are written; one that a write would refuse does no harm while its
        // value stays the same.
        if (regs[r] == old[r]) continue;
        if (!write_register(r, regs[r])) return "E01";
    }
    return "OK";
}

std::string GdbServer::Impl::cmd_read_register(std::string_view args) {
    unsigned reg = 0;
    if (!register_number(args, reg)) return "E02";
    gdb::RegisterSet regs{};
    std::string error;
    if (!read_registers(regs, error)) return error;
    return gdb::hex_le32(regs[reg]);
}

// Takes "reg=value", the number in plain hex and the value as eight digits in target byte order:
// "f=00010000" sets r15 to 0x100.
std::string GdbServer::Impl::cmd_write_register(std::string_view args) {
    const auto eq = args.find('=');
    unsigned reg = 0;
    std::uint32_t value = 0;
    if (eq == std::string_view::npos || !register_number(args.substr(0, eq), reg) ||
        !gdb::unhex_le32(args.substr(eq + 1), value))
        return "E02";
    return write_register(reg, value) ? "OK" : "E01";
}

}  // namespace emuhost
