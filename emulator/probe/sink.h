// Where a probe's output goes: a file (or standard error), written as the
// run goes through a buffer of bounded size. Every write is checked: the
// first error is said once with the path and the reason, and the sink
// keeps it for the end of the run. A size limit cuts the output at a whole
// piece (a line, an event), said once; a closing part (the end of a JSON
// document) is always written after the cut. A FIFO is opened as the
// serial file line opens one: one that nothing reads yet is refused, and
// a wait for its reader gives up when the program is asked to stop.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace ep7312::probe {

class Sink {
public:
    // Said once each: the first write error, the cut at the limit. The
    // text says what happened to which path; the caller knows how the
    // output was asked for.
    enum class Trouble { WriteFailed, Cut };
    using Note = std::function<void(Trouble, const std::string&)>;
    // True when the program is asked to stop: a wait for a slow reader
    // gives up then (see set_stop_check()).
    using StopCheck = bool (*)();
    static void set_stop_check(StopCheck check);
    // What goes to standard error, made into the text written there (the
    // program's terminal may want its own line ends); as it is when unset.
    using StandardErrorText = std::string (*)(std::string_view);
    static void set_standard_error_text(StandardErrorText text);

    Sink() = default;
    ~Sink();
    Sink(const Sink&) = delete;
    Sink& operator=(const Sink&) = delete;

    // An empty path is standard error. `limit`: bytes at most (0: none);
    // `reserve` of them are kept for the closing part. False with `error`
    // set ("x: Permission denied").
    bool open(const std::string& path, std::uint64_t limit, std::uint64_t reserve, Note note, std::string& error);
    bool is_open() const { return fd_ >= 0; }

    // One piece of output; dropped whole when it would pass the limit (the
    // output is cut from there on) or after an error.
    void write(std::string_view piece);
    // The closing part: written even after the cut (it fits the reserve).
    void write_closing(std::string_view piece);
    void flush();
    // Flushed and closed; false when anything failed, with `error` the
    // first failure (already said through the note).
    bool close(std::string& error);

    // Whether `more` bytes still fit below the limit; the output cut here
    // (said once), for an output that counts what it will write later.
    bool fits(std::uint64_t more) const { return !limit_ || bytes_ + more <= limit_ - reserve_; }
    void cut_here();

    bool cut() const { return cut_; }
    bool failed() const { return !error_.empty(); }
    const std::string& error() const { return error_; }
    const std::string& path() const { return path_; }
    std::uint64_t written() const { return bytes_; }

    // A size such as 256M, 4096, 1G or 64k (powers of 1024); false when
    // the text is no size above 0.
    static bool parse_size(const std::string& text, std::uint64_t& bytes);

private:
    void fail(const std::string& reason);
    void drain();

    std::string path_;
    int fd_ = -1;
    bool owned_ = false;
    std::uint64_t limit_ = 0, reserve_ = 0, bytes_ = 0;
    bool cut_ = false;
    std::string error_;
    std::string buffer_;
    Note note_;
};

}  // namespace ep7312::probe
