// Ctrl-C while a board runs with the interpreter released: the signal
// ends the run (Board::request_stop), and the caller raises
// KeyboardInterrupt once the board has stopped.
#pragma once

#include <csignal>

#include "board/board.h"

namespace ep7312py {

class StopOnInterrupt {
public:
    // Takes over SIGINT for the guard's lifetime when called on the thread
    // that imported the module (the only one Python delivers signals to).
    explicit StopOnInterrupt(ep7312::Board& board);
    ~StopOnInterrupt();
    StopOnInterrupt(const StopOnInterrupt&) = delete;
    StopOnInterrupt& operator=(const StopOnInterrupt&) = delete;

    bool interrupted() const;

    static void note_main_thread();  // at import

private:
    bool installed_ = false;
    struct sigaction previous_ {};
};

}  // namespace ep7312py
