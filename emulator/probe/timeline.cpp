#include "probe/timeline.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "cpu/cpu.h"
#include "probe/xml_escape.h"

namespace ep7312::probe {

namespace {

// Emulated microseconds, exact to the cycle (74 cycles a microsecond).
std::string micros(std::uint64_t cycles) {
    char buf[48];
    const std::uint64_t per_us = armemu::Cpu::kClockHz / 1'000'000;
    const std::uint64_t whole = cycles / per_us, rest = cycles % per_us;
    // rest/74 with 6 decimals tells every cycle apart.
    std::snprintf(buf, sizeof buf, "%" PRIu64 ".%06" PRIu64, whole, rest * 1'000'000 / per_us);
    return buf;
}

std::string json_string(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

int tid(int lane) { return lane == Timeline::kIrqLane ? 1000 : lane + 1; }

struct File {
    std::FILE* f = nullptr;
    ~File() {
        if (f) std::fclose(f);
    }
};

bool open_for_writing(const std::string& path, File& file, std::string& error) {
    file.f = std::fopen(path.c_str(), "w");
    if (!file.f) error = path + ": " + std::strerror(errno);
    return file.f != nullptr;
}

bool close_written(const std::string& path, File& file, std::string& error) {
    const bool ok = std::ferror(file.f) == 0;
    const bool closed = std::fclose(file.f) == 0;
    file.f = nullptr;
    if (!ok || !closed) error = path + ": cannot be written";
    return ok && closed;
}

}  // namespace

void Timeline::begin(int lane, std::uint64_t cycles) {
    open_[lane] = cycles;
    last_ = std::max(last_, cycles);
}

void Timeline::end(int lane, std::uint64_t cycles) {
    auto it = open_.find(lane);
    if (it == open_.end()) return;
    if (cycles > it->second) slices_.push_back({lane, it->second, cycles});
    open_.erase(it);
    last_ = std::max(last_, cycles);
}

void Timeline::instant(int lane, const std::string& name, std::uint64_t cycles) {
    instants_.push_back({lane, name, cycles});
    last_ = std::max(last_, cycles);
}

void Timeline::counter(const std::string& name, int value, std::uint64_t cycles) {
    counters_.push_back({name, value, cycles});
    last_ = std::max(last_, cycles);
}

void Timeline::close(std::uint64_t cycles) {
    while (!open_.empty()) end(open_.begin()->first, cycles);
    last_ = std::max(last_, cycles);
}

bool Timeline::write_json(const std::string& path, std::string& error) const {
    File file;
    if (!open_for_writing(path, file, error)) return false;
    std::FILE* f = file.f;
    std::fputs("{\"displayTimeUnit\":\"ms\",\"otherData\":{\"clock\":\"emulated, 74 MHz\"},\"traceEvents\":[\n", f);
    std::fputs("{\"name\":\"process_name\",\"ph\":\"M\",\"pid\":1,\"tid\":0,\"args\":{\"name\":\"EP7312\"}}", f);
    for (const auto& [lane, name] : lanes_)
        std::fprintf(f, ",\n{\"name\":\"thread_name\",\"ph\":\"M\",\"pid\":1,\"tid\":%d,\"args\":{\"name\":%s}}", tid(lane),
                     json_string(name).c_str());
    std::fprintf(f, ",\n{\"name\":\"thread_name\",\"ph\":\"M\",\"pid\":1,\"tid\":%d,\"args\":{\"name\":\"IRQ\"}}",
                 tid(kIrqLane));
    for (const auto& [lane, name] : lanes_)
        std::fprintf(f, ",\n{\"name\":\"thread_sort_index\",\"ph\":\"M\",\"pid\":1,\"tid\":%d,\"args\":{\"sort_index\":%d}}",
                     tid(lane), lane);
    for (const Slice& s : slices_) {
        auto it = lanes_.find(s.lane);
        const std::string name = s.lane == kIrqLane ? "IRQ" : it != lanes_.end() ? it->second : "?";
        std::fprintf(f,
                     ",\n{\"name\":%s,\"ph\":\"X\",\"pid\":1,\"tid\":%d,\"ts\":%s,\"dur\":%s,"
                     "\"args\":{\"cycles\":%" PRIu64 ",\"dur_cycles\":%" PRIu64 "}}",
                     json_string(name).c_str(), tid(s.lane), micros(s.begin).c_str(), micros(s.end - s.begin).c_str(),
                     s.begin, s.end - s.begin);
    }
    for (const Instant& i : instants_)
        std::fprintf(f,
                     ",\n{\"name\":%s,\"ph\":\"i\",\"s\":\"t\",\"pid\":1,\"tid\":%d,\"ts\":%s,\"args\":{\"cycles\":%" PRIu64
                     "}}",
                     json_string(i.name).c_str(), tid(i.lane), micros(i.cycles).c_str(), i.cycles);
    for (const Counter& c : counters_)
        std::fprintf(f, ",\n{\"name\":%s,\"ph\":\"C\",\"pid\":1,\"tid\":0,\"ts\":%s,\"args\":{\"percent\":%d}}",
                     json_string(c.name).c_str(), micros(c.cycles).c_str(), c.value);
    std::fputs("\n]}\n", f);
    return close_written(path, file, error);
}

bool Timeline::write_svg(const std::string& path, std::uint64_t from, std::uint64_t to, std::string& error) const {
    if (to == 0 || to > last_) to = last_;
    if (to <= from) to = from + 1;
    File file;
    if (!open_for_writing(path, file, error)) return false;
    std::FILE* f = file.f;
    std::vector<int> order;
    for (const auto& [lane, name] : lanes_) order.push_back(lane);
    order.push_back(kIrqLane);
    const double left = 170, width = 1200, lane_h = 22, top = 40;
    // A stretch of a few microseconds still shows: at least 2 pixels wide
    // (its exact length is in its title, shown on hovering).
    constexpr double kMinWidth = 2;
    const double height = top + lane_h * order.size() + 50;
    const double span = static_cast<double>(to - from);
    auto x = [&](std::uint64_t c) { return left + width * (static_cast<double>(c - from) / span); };
    auto y = [&](int lane) {
        const auto pos = std::find(order.begin(), order.end(), lane) - order.begin();
        return top + lane_h * pos;
    };
    std::fprintf(f,
                 "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                 "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" "
                 "font-family=\"sans-serif\" font-size=\"12\">\n"
                 "<rect width=\"100%%\" height=\"100%%\" fill=\"white\"/>\n"
                 "<text x=\"%.0f\" y=\"22\" font-size=\"14\">Tasks over emulated time, %.3f ms to %.3f ms</text>\n",
                 left + width + 30, height, left, from / 74000.0, to / 74000.0);
    static const char* const kColours[] = {"#4e79a7", "#f28e2b", "#59a14f", "#e15759", "#76b7b2",
                                           "#edc948", "#b07aa1", "#ff9da7", "#9c755f", "#bab0ac"};
    for (std::size_t i = 0; i < order.size(); ++i) {
        const int lane = order[i];
        const std::string name = lane == kIrqLane ? "IRQ" : lanes_.at(lane);
        const double ly = y(lane);
        std::fprintf(f, "<g class=\"lane\" data-lane=\"%d\">\n", tid(lane));
        std::fprintf(f, "<rect x=\"%.0f\" y=\"%.1f\" width=\"%.0f\" height=\"%.0f\" fill=\"%s\"/>\n", left, ly, width,
                     lane_h, i % 2 ? "#f4f4f4" : "#ffffff");
        std::fprintf(f, "<text x=\"8\" y=\"%.1f\">%s</text>\n", ly + 15, xml_escape(name).c_str());
        // The lowest priority's task (the kernel's idle task) in grey: the
        // eye goes to the tasks that work.
        const bool lowest = i + 2 == order.size() && order.size() > 2;
        const char* colour = lane == kIrqLane ? "#555555"
                             : lowest         ? "#b8b8b8"
                                              : kColours[static_cast<unsigned>(lane) % 10];
        for (const Slice& s : slices_) {
            if (s.lane != lane || s.end <= from || s.begin >= to) continue;
            const double x0 = x(std::max(s.begin, from)), x1 = x(std::min(s.end, to));
            std::fprintf(f,
                         "<rect class=\"slice\" x=\"%.2f\" y=\"%.1f\" width=\"%.2f\" height=\"%.0f\" fill=\"%s\">"
                         "<title>%s: from %.3f ms for %.3f ms (%" PRIu64 " cycles)</title></rect>\n",
                         x0, ly + 3, std::max(x1 - x0, kMinWidth), lane_h - 6, colour, xml_escape(name).c_str(),
                         s.begin / 74000.0, (s.end - s.begin) / 74000.0, s.end - s.begin);
        }
        std::fputs("</g>\n", f);
    }
    // The time axis: ten steps.
    const double axis_y = top + lane_h * order.size() + 8;
    std::fprintf(f, "<line x1=\"%.0f\" y1=\"%.1f\" x2=\"%.0f\" y2=\"%.1f\" stroke=\"black\"/>\n", left, axis_y,
                 left + width, axis_y);
    for (int i = 0; i <= 10; ++i) {
        const std::uint64_t c = from + static_cast<std::uint64_t>(span * i / 10);
        std::fprintf(f,
                     "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"black\"/>"
                     "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\">%.2f ms</text>\n",
                     x(c), axis_y, x(c), axis_y + 5, x(c), axis_y + 20, c / 74000.0);
    }
    std::fputs("</svg>\n", f);
    return close_written(path, file, error);
}

}  // namespace ep7312::probe
