/*
 * Writes a text line per range of host code the processor reports. open() prepares the file and
 * the function table and registers this object as the sink, made() is then called back per range,
 * and finish() unregisters it and reports the outcome. made() returns nothing, so it leaves
 * trouble in cut_ and failed_ for finish() to read.
 */
#include "perf_map.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>


namespace emuhost {

std::string PerfMap::path_of_this_process() { return "/tmp/perf-" + std::to_string(getpid()) + ".map"; }

bool PerfMap::open(ep7312::Board& board, std::string& error) {
    path_ = path_of_this_process();
    // The name is the one perf looks for, in a folder anyone may write: a
    // link someone left there is refused rather than followed.
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    file_ = fd >= 0 ? fdopen(fd, "w") : nullptr;
    if (!file_) {
        error = "cannot write " + path_ + ": " + std::strerror(errno) +
                (errno == ELOOP ? " (it is a symbolic link; remove it)" : " (check /tmp's space and permissions)");
        // Only a failed fdopen leaves a descriptor to close here; otherwise the stream owns it.
        // The message is built first because close may change errno.
        if (fd >= 0) ::close(fd);
        return false;
    }
    functions_ = std::make_unique<ep7312::probe::FunctionTable>(board.symbols());
    board_ = &board;
    // Registered last, so made() finds the file and the table ready. The board must outlive this
    // registration, as finish() goes through board_ to undo it.
    board.cpu().set_host_code_sink(this);
    return true;
}

// "crc16+0x1c", or the bare address outside the image's functions; then
// the instruction set.
std::string PerfMap::name(std::uint32_t pc) {
    char text[32];
    std::string out;
    // Bit 0 of pc marks Thumb code and is not part of the address: in a function at 0x8000, pc
    // 0x801d becomes "+0x1c thumb".
    const std::uint32_t at = pc & ~1u;
    const std::uint32_t fn = functions_ ? functions_->find(at) : ep7312::probe::FunctionTable::kNone;
    if (fn != ep7312::probe::FunctionTable::kNone) {
        out = functions_->name(fn);
        if (const std::uint32_t off = at - functions_->start(fn)) {
            std::snprintf(text, sizeof text, "+0x%x", off);
            out += text;
        }
    } else {
        std::snprintf(text, sizeof text, "0x%08x", at);
        out = text;
    }
    return out + (pc & 1 ? " thumb" : " arm");
}

void PerfMap::made(const void* host, std::size_t bytes, Kind kind, std::uint32_t pc, std::uint32_t from) {
    if (!file_ || cut_ || failed_) return;
    std::string line(64, '\0');
    const int n = std::snprintf(line.data(), line.size(), "%llx %zx ",
                                static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(host)), bytes);
    line.resize(static_cast<std::size_t>(n));
    char at[24];
    std::snprintf(at, sizeof at, "%08x", pc & ~1u);
    if (kind == Kind::Block) {
        line += std::string("block ") + at + " " + name(pc);
    } else {
        char source[24];
        std::snprintf(source, sizeof source, "%08x", from & ~1u);
        line += std::string("link ") + source + ">" + at + " " + name(from) + " > " + name(pc);
    }
    line += '\n';
    if (bytes_ + line.size() > kLimitBytes) {
        // The line that would pass the limit is dropped whole, and cut_ keeps later, shorter ones
        // out too.
        cut_ = true;
        return;
    }
    bytes_ += line.size();
    // (flushed at once: perf may read the map while the run goes on)
    if (std::fwrite(line.data(), 1, line.size(), file_) != line.size() || std::fflush(file_) != 0) failed_ = true;
}

bool PerfMap::finish(std::string& message) {
    // Unregistered before the file closes, so made() is not called for a closed stream. A repeated
    // call, such as the destructor's, finds both pointers null and returns true.
    if (board_) board_->cpu().set_host_code_sink(nullptr);
    board_ = nullptr;
    if (!file_) return true;
    failed_ |= std::fclose(file_) != 0;
    file_ = nullptr;
    if (failed_) {
        message = "writing " + path_ + " failed: the map is incomplete (check /tmp's space)";
        return false;
    }
    if (cut_)
        message = path_ + " was cut at " + std::to_string(kLimitBytes >> 20) +
                  " MiB: the code translated after that is not named";
    return true;
}

PerfMap::~PerfMap() {
    std::string ignored;
    finish(ignored);
}

}  // namespace emuhost
