// The UART on a new pseudo-terminal, for picocom, screen or minicom. Once
// a client has opened the line the program keeps the terminal side open
// itself, so that the line survives a client that comes and goes. The
// terminal side is put in raw mode before anyone sees it, so no client ever
// sees its bytes echoed or translated.
//
// Waiting for the first client: once the terminal side has been opened and
// closed again (here, after setting raw mode), the master side reports a
// hang-up for as long as no process holds the terminal side open; the
// client has come when the hang-up is gone. The settings stay with the
// pseudo-terminal while nobody has it open.
//
// At the end, unless a signal ends the program, a client that still has the
// line open is given the time to read the rest (see let_client_read()).
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "fd_io.h"
#include "serial.h"
#include "terminal.h"

namespace emuhost {
namespace {

constexpr std::size_t kBacklogLimit = 64 * 1024;

class PtySerial final : public SerialBackend {
public:
    // `slave` is -1 while the line waits for its first client.
    PtySerial(int uart, int master, std::string name, int slave)
        : uart_(uart), master_(master), slave_(slave), name_(std::move(name)),
          waiting_(slave < 0) {}
    ~PtySerial() override {
        if (!waiting_ && slave_ >= 0 && stop_signal() == 0 && client_present()) let_client_read();
        close(master_);
        if (slave_ >= 0) close(slave_);
    }

    void flush() override {
        backlog_ += pending_;
        pending_.clear();
        if (backlog_.empty() || waiting_) return;
        long n = write_now(master_, backlog_);
        if (n > 0) backlog_.erase(0, static_cast<std::size_t>(n));
        // Nobody reads: keep the newest output for the next client.
        trim_backlog(backlog_, kBacklogLimit);
    }

    void poll_input(std::string& input, std::size_t max) override {
        if (!waiting_) read_ready(master_, input, max);
    }

    bool is_terminal() const override { return true; }

    bool awaiting_client() override {
        if (!waiting_) return false;
        struct pollfd p = {master_, 0, 0};
        if (poll(&p, 1, 0) < 0 || (p.revents & POLLHUP)) return true;
        waiting_ = false;
        slave_ = open(name_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        note("UART" + std::to_string(uart_) + ": client connected");
        return false;
    }

private:
    // Closing the master side hangs the line up, and the client loses what
    // it has not read yet: wait while it is still reading, up to a bound.
    // The kernel hands written bytes to the terminal side a moment later,
    // so an empty queue counts only once it has stayed empty for a while.
    // A signal ends the wait.
    void let_client_read() {
        constexpr int kStepMs = 5, kEmptySteps = 6, kStallSteps = 40, kMaxSteps = 600;
        int unread = -1, same = 0;
        for (int step = 0; step < kMaxSteps; ++step) {
            if (!backlog_.empty()) flush();
            int n = 0;
            if (ioctl(slave_, FIONREAD, &n) != 0) return;
            same = n == unread ? same + 1 : 0;
            unread = n;
            if (same >= (n == 0 && backlog_.empty() ? kEmptySteps : kStallSteps)) return;
            if (poll(nullptr, 0, kStepMs) < 0 && stop_signal() != 0) return;
        }
    }

    // Whether a client holds the terminal side open: our own hold let go
    // for a moment, the master side reports a hang-up if nobody else has it.
    bool client_present() {
        close(slave_);
        struct pollfd p = {master_, 0, 0};
        const bool present = poll(&p, 1, 0) >= 0 && !(p.revents & POLLHUP);
        slave_ = present ? open(name_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
        return slave_ >= 0;
    }

    int uart_;
    int master_, slave_;
    std::string name_;
    bool waiting_;
    std::string backlog_;
};

}  // namespace

std::unique_ptr<SerialBackend> open_pty_serial(int uart, bool wait, std::string& error) {
    std::string what = "cannot open a pseudo-terminal: ";
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0) {
        error = what + std::strerror(errno);
        return nullptr;
    }
    char name[128];
    if (grantpt(master) != 0 || unlockpt(master) != 0 || ptsname_r(master, name, sizeof name) != 0) {
        error = what + std::strerror(errno);
        close(master);
        return nullptr;
    }
    int slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) {
        error = what + name + ": " + std::strerror(errno);
        close(master);
        return nullptr;
    }
    struct termios tio;
    if (tcgetattr(slave, &tio) == 0) {
        cfmakeraw(&tio);
        cfsetispeed(&tio, B115200);
        cfsetospeed(&tio, B115200);
        tcsetattr(slave, TCSANOW, &tio);
    }
    make_nonblocking(master);
    if (wait) {
        close(slave);
        slave = -1;
    }
    note("UART" + std::to_string(uart) + " on " + name +
         (wait ? ", waiting for a connection" : ""));
    return std::make_unique<PtySerial>(uart, master, name, slave);
}

}  // namespace emuhost
