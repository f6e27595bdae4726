/*
 * Points SIGINT at one board through file-wide state: the constructor publishes the board and
 * installs the handler, the destructor undoes both.
 */
#include "stop_on_interrupt.h"

#include <atomic>
#include <thread>

namespace ep7312py {

namespace {
std::thread::id main_thread;
std::atomic<ep7312::Board*> target{nullptr};
volatile std::sig_atomic_t hit = 0;

void on_sigint(int) {
    hit = 1;
    if (ep7312::Board* b = target.load()) b->request_stop();  // an atomic store
}
}  // namespace

void StopOnInterrupt::note_main_thread() { main_thread = std::this_thread::get_id(); }

StopOnInterrupt::StopOnInterrupt(ep7312::Board& board) {
    // On another thread installed_ stays false, so the destructor does nothing and interrupted()
    // is false.
    if (std::this_thread::get_id() != main_thread) return;
    hit = 0;
    // Stored before sigaction, so the first signal caught already finds its board.
    target.store(&board);
    struct sigaction sa {};
    sa.sa_handler = on_sigint;
    sigemptyset(&sa.sa_mask);
    installed_ = sigaction(SIGINT, &sa, &previous_) == 0;
    if (!installed_) target.store(nullptr);
}

StopOnInterrupt::~StopOnInterrupt() {
    if (!installed_) return;
    // The old handler returns before the target is cleared.
    sigaction(SIGINT, &previous_, nullptr);
    target.store(nullptr);
}

bool StopOnInterrupt::interrupted() const { return installed_ && hit; }

}  // namespace ep7312py
