// --trace: one line per event, each starting with the emulated time in
// cycles: interrupts and exceptions, guest accesses to no device or to an
// unmodelled register, task switches (made by the task tracker), each
// instruction, the bytes each UART moves.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "board/board.h"
#include "probe/sink.h"
#include "probe/source_lines.h"

namespace ep7312::probe {

// Categories of --trace.
enum TraceCategory : unsigned {
    kTraceInt = 1, kTraceGuest = 2, kTraceSwitch = 4, kTraceInAsm = 8, kTraceUart = 16,
};
// "int,switch" into bits; "none" is 0. False with `error` set on an unknown
// or an empty name.
bool parse_trace_categories(const std::string& text, unsigned& bits, std::string& error);
std::string trace_category_names(unsigned bits);  // "int,switch", or "none"

class Disassembler;

class Trace {
public:
    Trace(Board& board, const SourceLines& lines, Sink& out, unsigned categories);
    ~Trace();

    void set_categories(unsigned bits);
    unsigned categories() const { return bits_; }
    bool on(unsigned category) const { return (bits_ & category) != 0; }

    void line(const std::string& text);
    // At an exception's entry; `pc` is where it came from.
    void exception(armemu::Exception e, std::uint32_t pc);
    // Before an instruction (in_asm).
    void instruction(std::uint32_t pc);
    void no_device(std::uint32_t addr, unsigned size, bool write);
    void register_access(std::uint32_t offset, std::uint32_t value, bool write, bool modelled);
    void uart_sent(int uart, std::uint8_t byte);

private:
    Board& board_;
    armemu::Cpu& cpu_;
    const SourceLines& lines_;
    Sink& out_;
    unsigned bits_ = 0;
    std::string text_;  // reused for each line
    std::unique_ptr<Disassembler> disasm_;
};

}  // namespace ep7312::probe
