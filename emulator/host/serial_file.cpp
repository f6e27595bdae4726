// The UART's output written to a file; no input.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "fd_io.h"
#include "serial.h"
#include "terminal.h"

namespace emuhost {
namespace {

class FileSerial final : public SerialBackend {
public:
    FileSerial(int fd, int uart, std::string path) : fd_(fd), uart_(uart), path_(std::move(path)) {}
    ~FileSerial() override {
        FileSerial::flush();
        close(fd_);
    }

    void flush() override {
        if (!pending_.empty() && !broken_ && !write_all(fd_, pending_)) {
            broken_ = true;
            // A signal ends the program while the reader does not read.
            if (stop_signal() != 0) return pending_.clear();
            // Said once; the board runs on without this line's output.
            note("--serial" + std::to_string(uart_) + ": cannot write '" + path_ + "': " +
                 std::strerror(errno) + "; the rest of UART" + std::to_string(uart_) +
                 "'s output is lost");
        }
        pending_.clear();
    }
    void poll_input(std::string&, std::size_t) override {}

private:
    int fd_;
    int uart_;
    std::string path_;
    bool broken_ = false;
};

}  // namespace

std::unique_ptr<SerialBackend> open_file_serial(int uart, const std::string& path, std::string& error) {
    // Not blocking: opening a FIFO would otherwise wait for a reader for
    // ever. One that has no reader yet is refused; writes wait in poll().
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0666);
    if (fd < 0 && errno == ENXIO) {
        error = "cannot open '" + path + "' for writing: a FIFO that nothing reads yet "
                "(start its reader first)";
        return nullptr;
    }
    if (fd < 0) {
        error = "cannot open '" + path + "' for writing: " +
                std::strerror(errno);
        return nullptr;
    }
    return std::make_unique<FileSerial>(fd, uart, path);
}

}  // namespace emuhost
