// The tasks over time: slices of each task's running, interrupts, kernel
// events and the CPU usage, written as Chrome trace event JSON (Perfetto,
// chrome://tracing, speedscope) or as a self-contained SVG picture.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace ep7312::probe {

class Timeline {
public:
    static constexpr int kIrqLane = -1;

    // A lane per task, by priority, named as the debugger names the task.
    void name_lane(int prio, const std::string& name) { lanes_[prio] = name; }
    void begin(int lane, std::uint64_t cycles);
    void end(int lane, std::uint64_t cycles);
    void instant(int lane, const std::string& name, std::uint64_t cycles);
    void counter(const std::string& name, int value, std::uint64_t cycles);
    // Close whatever is open at the end of the run.
    void close(std::uint64_t cycles);

    bool write_json(const std::string& path, std::string& error) const;
    bool write_svg(const std::string& path, std::uint64_t from, std::uint64_t to, std::string& error) const;

    struct Slice {
        int lane;
        std::uint64_t begin, end;
    };
    struct Instant {
        int lane;
        std::string name;
        std::uint64_t cycles;
    };
    struct Counter {
        std::string name;
        int value;
        std::uint64_t cycles;
    };

private:
    std::map<int, std::string> lanes_;
    std::map<int, std::uint64_t> open_;
    std::vector<Slice> slices_;
    std::vector<Instant> instants_;
    std::vector<Counter> counters_;
    std::uint64_t last_ = 0;
};

}  // namespace ep7312::probe
