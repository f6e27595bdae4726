// The tasks over time: slices of each task's running, interrupts, kernel
// events and the CPU usage, written as Chrome trace event JSON (Perfetto,
// chrome://tracing, speedscope) or as a self-contained SVG picture. The
// JSON goes to its file as the run goes and is a whole document at every
// stop; the picture keeps its slices (within the window, up to the size
// limit) and is drawn at the end. Times are cycles since power-on; after
// a reset the next run is a process of its own in the JSON (the picture
// shows the last run), named after the reset.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "probe/sink.h"

namespace ep7312::probe {

class Timeline {
public:
    static constexpr int kIrqLane = -1;

    // `sink` is open on the file; `from` and `to` (0: the end) the window
    // of emulated time in cycles; `svg`: a picture instead of JSON.
    Timeline(Sink& sink, bool svg, std::uint64_t from, std::uint64_t to);
    ~Timeline();
    Timeline(const Timeline&) = delete;
    Timeline& operator=(const Timeline&) = delete;

    // A lane per task, by priority, named as the debugger names the task;
    // `entry` says where its body is ("Task(void*) at ex1.cpp:80", "" if
    // not known), in each of its slices and in the picture's titles.
    void name_lane(int prio, const std::string& name, const std::string& entry = "");
    void begin(int lane, std::uint64_t cycles);
    void end(int lane, std::uint64_t cycles);
    void instant(int lane, const char* name, std::uint64_t cycles);
    void counter(const char* name, int value, std::uint64_t cycles);
    // The board was reset: what is open ends where the old run was last
    // seen, and a new run starts at 0 with its own lanes.
    void restart();
    // Close whatever is open at the end of the run and write the end of
    // the file (the whole picture for an SVG). Idempotent.
    void finish(std::uint64_t cycles);

    // Bytes the file needs below its limit for its closing parts.
    static std::uint64_t reserve();
    // Lanes named and slices kept: bounded whatever the guest does.
    std::size_t lanes() const { return lanes_.size(); }
    std::size_t kept_slices() const { return slices_.size(); }

private:
    struct Slice {
        int lane;
        std::uint64_t begin, end;
    };

    bool in_window(std::uint64_t cycles) const { return cycles >= from_ && (to_ == 0 || cycles <= to_); }
    void start_run();
    void write_svg(std::uint64_t last);
    // Text into the file: a closing part is written even after a cut.
    [[gnu::format(printf, 3, 4)]] void put(bool closing, const char* format, ...);

    Sink& sink_;
    bool svg_;
    std::uint64_t from_, to_;
    int pid_ = 1;
    bool finished_ = false;
    struct Lane {
        std::string name, entry;
    };
    std::map<int, Lane> lanes_;          // at most 257: priorities and the IRQ lane
    std::map<int, std::uint64_t> open_;
    std::vector<Slice> slices_;          // the picture's, bounded by the sink's limit
    std::uint64_t svg_bytes_ = 0;        // what the kept slices will take in the picture
    bool svg_full_ = false;
    std::uint64_t last_ = 0;
    std::string line_;                   // reused for each event
};

}  // namespace ep7312::probe
