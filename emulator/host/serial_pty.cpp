// The UART on a new pseudo-terminal, for picocom, screen or minicom. The
// program keeps the terminal side open itself, in raw mode, so that the
// line survives a client that comes and goes and no client ever sees its
// bytes echoed or translated.
#include <fcntl.h>
#include <stdlib.h>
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
    PtySerial(int master, int slave) : master_(master), slave_(slave) {}
    ~PtySerial() override {
        close(master_);
        close(slave_);
    }

    void flush() override {
        backlog_ += pending_;
        pending_.clear();
        if (backlog_.empty()) return;
        long n = write_now(master_, backlog_);
        if (n > 0) backlog_.erase(0, static_cast<std::size_t>(n));
        // Nobody reads: keep the newest output for the next client.
        trim_backlog(backlog_, kBacklogLimit);
    }

    void poll_input(std::string& input, std::size_t max) override {
        read_ready(master_, input, max);
    }

    bool is_terminal() const override { return true; }

private:
    int master_, slave_;
    std::string backlog_;
};

}  // namespace

std::unique_ptr<SerialBackend> open_pty_serial(int uart, std::string& error) {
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
    note("UART" + std::to_string(uart) + " on " + name);
    return std::make_unique<PtySerial>(master, slave);
}

}  // namespace emuhost
