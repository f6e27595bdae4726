#include "terminal.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <atomic>
#include <string>

namespace emuhost {
namespace {

struct termios saved_termios;
int raw_fd = -1;                       // the terminal in raw mode, -1 if none
volatile sig_atomic_t raw_active = 0;  // read by the signal handlers
volatile sig_atomic_t pending_signal = 0;
volatile sig_atomic_t closing = 0;      // the outputs are being closed: signals wait

void restore_at_exit() { restore_terminal(); }

void on_stop_signal(int sig) {
    restore_terminal();
    if (closing) {
        // Remembered for the exit status; the files are finished first.
        if (pending_signal == 0) pending_signal = sig;
        return;
    }
    pending_signal = sig;
    // The run loop stops at its next slice; if it does not, the second
    // signal ends the program.
    signal(sig, SIG_DFL);
}

void on_fatal_signal(int sig) {
    restore_terminal();
    signal(sig, SIG_DFL);
    raise(sig);
}

}  // namespace

bool enter_raw_mode(int fd) {
    struct termios tio;
    if (!isatty(fd) || tcgetattr(fd, &tio) != 0) return false;
    if (raw_fd < 0) {
        saved_termios = tio;
        static bool atexit_armed = false;
        if (!atexit_armed) {
            std::atexit(restore_at_exit);
            atexit_armed = true;
        }
    }
    cfmakeraw(&tio);
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    if (tcsetattr(fd, TCSANOW, &tio) != 0) return false;
    raw_fd = fd;
    raw_active = 1;
    signal(SIGTSTP, SIG_IGN);
    return true;
}

void restore_terminal() {
    if (!raw_active) return;
    raw_active = 0;
    int saved_errno = errno;
    tcsetattr(raw_fd, TCSANOW, &saved_termios);
    errno = saved_errno;
}

bool in_raw_mode() { return raw_active != 0; }

// Every other signal whose default action ends the process stops the run
// instead: SIGINT, SIGTERM, SIGHUP and SIGQUIT, and also those a user or a
// limit sends (SIGUSR1, SIGALRM, SIGXCPU from ulimit -t, ...).
void install_stop_handlers();

void install_signal_handlers() {
    struct sigaction sa {};
    sigemptyset(&sa.sa_mask);
    // Program faults keep their default action after the terminal is back.
    const int faults[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGSYS, SIGTRAP};
    sa.sa_handler = on_fatal_signal;
    for (int sig : faults) sigaction(sig, &sa, nullptr);
    install_stop_handlers();
    signal(SIGPIPE, SIG_IGN);
}

void install_stop_handlers() {
    struct sigaction sa {};
    sigemptyset(&sa.sa_mask);
    const int stops[] = {SIGINT,  SIGTERM, SIGHUP,    SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM,
                         SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGPOLL, SIGPWR,  SIGSTKFLT};
    sa.sa_handler = on_stop_signal;
    for (int sig : stops) sigaction(sig, &sa, nullptr);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) sigaction(sig, &sa, nullptr);
}

void begin_closing() {
    closing = 1;
    // The first signal left its own default action behind: take it back.
    install_stop_handlers();
}

int stop_signal() { return pending_signal; }

std::string raw_lines(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

namespace {
std::atomic<bool> g_console_mid_line{false};
void (*g_before_standard_error)() = nullptr;
}

void set_before_standard_error(void (*before)()) { g_before_standard_error = before; }

void console_at_line_start(bool at_start) { g_console_mid_line.store(!at_start, std::memory_order_relaxed); }

std::string own_lines(std::string_view text) {
    if (g_before_standard_error) g_before_standard_error();
    if (!in_raw_mode()) return std::string(text);
    std::string out;
    if (g_console_mid_line.exchange(false, std::memory_order_relaxed)) out = "\r\n";
    return out + raw_lines(text);
}

void note(std::string_view text) {
    std::string line = "ep7312-emu: ";
    line.append(text);
    line += '\n';
    const std::string shown = own_lines(line);
    std::string_view rest = shown;
    while (!rest.empty()) {
        ssize_t n = write(STDERR_FILENO, rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace emuhost
