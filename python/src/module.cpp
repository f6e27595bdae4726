// ep7312._board: the emulated board for Python, a thin layer over
// ep7312::Board. Names, argument checks and messages for test writers are
// the ep7312 package's (python/ep7312/); this layer converts types, lets
// other Python threads run while the board runs, and turns Ctrl-C into the
// end of the run.
#include <pybind11/pybind11.h>

#include <iterator>

#include "cpu/cpu.h"

#include "board/board.h"
#include "board/serial_port.h"
#include "py_board.h"
#include "stop_on_interrupt.h"

PYBIND11_MODULE(_board, m) {
    m.doc() = "The emulated EP7312 board (use the ep7312 package, not this module)";
    ep7312py::StopOnInterrupt::note_main_thread();
    m.attr("CLOCK_HZ") = armemu::Cpu::kClockHz;
    m.attr("DEFAULT_LOAD_ADDRESS") = ep7312::kDefaultLoadAddress;
    m.attr("DEFAULT_RAM_FILL") = ep7312::kDefaultRamFill;
    // The engines' names, as Board(engine=...) takes them, the reference
    // interpreter first.
    pybind11::tuple engines(std::size(armemu::kEngines));
    for (std::size_t i = 0; i < std::size(armemu::kEngines); ++i) engines[i] = armemu::engine_name(armemu::kEngines[i]);
    m.attr("ENGINES") = engines;
    // Typed bytes a UART holds before its receiver takes them.
    m.attr("UART_INPUT_LIMIT") = ep7312::SerialPort::kHostQueueLimit;
    ep7312py::bind_board(m);
    ep7312py::bind_kernel(m);
}
