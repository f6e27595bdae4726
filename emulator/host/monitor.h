// The monitor's commands, for GDB's `monitor` (qRcmd) and the Ctrl-A c
// prompt on the terminal: help, reset, tasks, stats, trace, snapshot.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "board/board.h"
#include "probe/probes.h"

namespace emuhost {

class Monitor {
public:
    // `reload` loads the image again (a power-on); false with an error.
    using Reload = std::function<bool(std::string& error)>;
    Monitor(ep7312::Board& board, ep7312::probe::Probes& probes, Reload reload);

    // Run one command line; the text to show, each line ending in '\n'.
    std::string execute(std::string_view line);
    static const char* help();
    // Called after a command has put the board into another state, e.g.
    // for the recording of a run: a reset (false; time goes on) or a
    // snapshot loaded (true; the board is at the snapshot's time, with a
    // past of its own).
    void set_state_changed(std::function<void(bool loaded)> changed) { changed_ = std::move(changed); }
    // Host seconds since the board started, as the wall clock counts them
    // (with pacing, the board waits between its runs); unset: the time
    // spent inside the board's runs.
    void set_host_clock(std::function<double()> clock) { host_clock_ = std::move(clock); }

private:
    std::string tasks();
    std::string stats();
    std::string snapshot(const std::string& args);

    ep7312::Board& board_;
    ep7312::probe::Probes& probes_;
    Reload reload_;
    std::function<void(bool loaded)> changed_;
    std::function<double()> host_clock_;
};

}  // namespace emuhost
