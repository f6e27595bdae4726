// The UART's output written to a file; no input.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "fd_io.h"
#include "serial.h"

namespace emuhost {
namespace {

class FileSerial final : public SerialBackend {
public:
    explicit FileSerial(int fd) : fd_(fd) {}
    ~FileSerial() override {
        FileSerial::flush();
        close(fd_);
    }

    void flush() override {
        if (!pending_.empty() && !broken_ && !write_all(fd_, pending_)) broken_ = true;
        pending_.clear();
    }
    void poll_input(std::string&, std::size_t) override {}

private:
    int fd_;
    bool broken_ = false;
};

}  // namespace

std::unique_ptr<SerialBackend> open_file_serial(int, const std::string& path, std::string& error) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        error = "cannot open '" + path + "' for writing: " +
                std::strerror(errno);
        return nullptr;
    }
    return std::make_unique<FileSerial>(fd);
}

}  // namespace emuhost
