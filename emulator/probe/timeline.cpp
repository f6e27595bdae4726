/*
 * Records task slices, interrupts, kernel calls and counters as either JSON trace events or an SVG
 * picture. JSON records go to the sink as they happen; SVG slices are held in slices_ and drawn by
 * write_svg() when finish() runs. A slice comes into being when end() closes what begin() opened
 * on the same lane, cut to the from/to window, and it takes its name from what name_lane() has
 * stored by then. restart() starts a new run under the next pid: the JSON keeps the earlier runs,
 * the SVG only the last.
 */
#include "probe/timeline.h"

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>

#include "cpu/cpu.h"
#include "probe/xml_escape.h"

namespace ep7312::probe {

namespace {

// Emulated microseconds, exact to the cycle (74 cycles a microsecond).
std::string micros(std::uint64_t cycles) {
    // At 74 cycles a microsecond, 100 cycles give whole 1 and rest 26; 26 * 1000000 / 74 is
    // 351351, so the text is "1.351351". The zero padding matters: a rest of 1 is 013513, not
    // 13513.
    char buf[48];
    const std::uint64_t per_us = armemu::Cpu::kClockHz / 1'000'000;
    const std::uint64_t whole = cycles / per_us, rest = cycles % per_us;
    // rest/74 with 6 decimals tells every cycle apart.
    std::snprintf(buf, sizeof buf, "%" PRIu64 ".%06" PRIu64, whole, rest * 1'000'000 / per_us);
    return buf;
}

std::string json_string(const std::string& s) {
    std::string out = "\"";
    // Read as unsigned, so the bytes of UTF-8 text from 0x80 up are not taken for control
    // characters and pass through unchanged.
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

// Priority 0 becomes thread 1, which leaves thread 0 to the process-wide records: the process
// name, the counter and the reset mark.
int tid(int lane) { return lane == Timeline::kIrqLane ? 1000 : lane + 1; }

// Bytes a kept slice takes in the picture at most: its rectangle and its
// title, with the lane's name (each character escaped at worst).
std::uint64_t svg_slice_bytes(const std::string& name, const std::string& entry) {
    // Six is the length of the longest escape, &quot; and the 180 covers the fixed markup and its
    // numbers.
    return 180 + 6 * (name.size() + entry.size());
}
// Room kept below the limit for the file's closing parts.
constexpr std::uint64_t kReserve = 64 * 1024;

}  // namespace

Timeline::Timeline(Sink& sink, bool svg, std::uint64_t from, std::uint64_t to)
    : sink_(sink), svg_(svg), from_(from), to_(to) {
    // The first event is written without a leading comma; each later record begins with one, so
    // this must reach the sink before any other.
    if (!svg_)
        sink_.write("{\"displayTimeUnit\":\"ms\",\"otherData\":{\"clock\":\"emulated, 74 MHz\"},\"traceEvents\":[\n"
                    "{\"name\":\"process_name\",\"ph\":\"M\",\"pid\":1,\"tid\":0,\"args\":{\"name\":\"EP7312\"}}");
    start_run();
}

// Closes the output if nobody called finish(); after an earlier finish() this does nothing.
Timeline::~Timeline() { finish(last_); }

std::uint64_t Timeline::reserve() { return kReserve; }

void Timeline::start_run() {
    // The picture needs no record here, as write_svg() adds the IRQ lane itself.
    if (svg_) return;
    char buf[160];
    std::snprintf(buf, sizeof buf,
                  ",\n{\"name\":\"thread_name\",\"ph\":\"M\",\"pid\":%d,\"tid\":%d,\"args\":{\"name\":\"IRQ\"}}", pid_,
                  tid(kIrqLane));
    sink_.write(buf);
}

void Timeline::name_lane(int prio, const std::string& name, const std::string& entry) {
    auto it = lanes_.find(prio);
    // An unchanged name writes nothing, so callers may repeat it freely. A new name for the same
    // priority replaces the old one, and in the picture it then labels that lane's earlier slices
    // too.
    if (it != lanes_.end() && it->second.name == name && it->second.entry == entry) return;
    lanes_[prio] = {name, entry};
    if (svg_) return;
    char buf[160];
    line_ = ",\n{\"name\":\"thread_name\",\"ph\":\"M\",\"pid\":";
    line_ += std::to_string(pid_) + ",\"tid\":" + std::to_string(tid(prio)) + ",\"args\":{\"name\":" + json_string(name) + "}}";
    // The sort index is the priority itself, so a viewer that honours it lists the tasks from the
    // most urgent down.
    std::snprintf(buf, sizeof buf,
                  ",\n{\"name\":\"thread_sort_index\",\"ph\":\"M\",\"pid\":%d,\"tid\":%d,\"args\":{\"sort_index\":%d}}",
                  pid_, tid(prio), prio);
    line_ += buf;
    sink_.write(line_);
}

void Timeline::begin(int lane, std::uint64_t cycles) {
    // A second begin on an open lane replaces its start, and the time before that is not recorded.
    open_[lane] = cycles;
    last_ = std::max(last_, cycles);
}

void Timeline::end(int lane, std::uint64_t cycles) {
    auto it = open_.find(lane);
    // An end with no begin is ignored, which covers slices that were already closed by restart()
    // or finish().
    if (it == open_.end()) return;
    // A to_ of 0 means no upper bound. With a window of 1000 to 5000, a slice from 800 to 1500 is
    // kept as 1000 to 1500, and one from 100 to 900 has e below b and is dropped.
    const std::uint64_t b = std::max(it->second, from_), e = to_ ? std::min(cycles, to_) : cycles;
    // Erased before the early returns below, so a slice outside the window still leaves its lane
    // closed. The loops in restart() and finish() rely on this to come to an end.
    open_.erase(it);
    last_ = std::max(last_, cycles);
    if (e <= b) return;
    auto name = lanes_.find(lane);
    if (svg_) {
        if (svg_full_) return;
        // The size is estimated now because the picture is written only at the end, when it would
        // be too late to stop within the limit.
        const std::uint64_t bytes =
            name != lanes_.end() ? svg_slice_bytes(name->second.name, name->second.entry) : svg_slice_bytes("IRQ", "");
        if (!sink_.fits(svg_bytes_ + bytes)) {
            // The first slice that does not fit shuts out all later ones, even shorter ones, so
            // the picture stops at one point in time instead of showing gaps.
            svg_full_ = true;
            sink_.cut_here();
            return;
        }
        svg_bytes_ += bytes;
        slices_.push_back({lane, b, e});
        return;
    }
    line_ = ",\n{\"name\":";
    line_ += json_string(lane == kIrqLane ? "IRQ" : name != lanes_.end() ? name->second.name : "?");
    char buf[200];
    std::snprintf(buf, sizeof buf,
                  ",\"ph\":\"X\",\"pid\":%d,\"tid\":%d,\"ts\":%s,\"dur\":%s,"
                  "\"args\":{\"cycles\":%" PRIu64 ",\"dur_cycles\":%" PRIu64,
                  pid_, tid(lane), micros(b).c_str(), micros(e - b).c_str(), b, e - b);
    line_ += buf;
    if (lane != kIrqLane && name != lanes_.end() && !name->second.entry.empty())
        line_ += ",\"entry\":" + json_string(name->second.entry);
    line_ += "}}";
    sink_.write(line_);
}

void Timeline::instant(int lane, const char* name, std::uint64_t cycles) {
    // Advances even for events outside the window or left out of the picture, since last_ is where
    // restart() and the destructor close open slices.
    last_ = std::max(last_, cycles);
    if (svg_ || !in_window(cycles)) return;
    char buf[200];
    // The name goes in as it is, so it must not hold characters that JSON would need escaped.
    std::snprintf(buf, sizeof buf,
                  ",\n{\"name\":\"%s\",\"ph\":\"i\",\"s\":\"t\",\"pid\":%d,\"tid\":%d,\"ts\":%s,"
                  "\"args\":{\"cycles\":%" PRIu64 "}}",
                  name, pid_, tid(lane), micros(cycles).c_str(), cycles);
    sink_.write(buf);
}

void Timeline::counter(const char* name, int value, std::uint64_t cycles) {
    last_ = std::max(last_, cycles);
    if (svg_ || !in_window(cycles)) return;
    char buf[200];
    // Thread 0 ties the counter to the whole process rather than to one task's lane.
    std::snprintf(buf, sizeof buf,
                  ",\n{\"name\":\"%s\",\"ph\":\"C\",\"pid\":%d,\"tid\":0,\"ts\":%s,\"args\":{\"percent\":%d}}",
                  name, pid_, micros(cycles).c_str(), value);
    sink_.write(buf);
}

void Timeline::restart() {
    while (!open_.empty()) end(open_.begin()->first, last_);
    // Done after the open slices are closed, because end() still needs the lane names and the old
    // pid for them.
    lanes_.clear();
    // The new run counts its time from zero, so the old maximum must not carry over.
    last_ = 0;
    ++pid_;
    if (svg_) {
        // The picture has a single time axis, so the slices of the run before are dropped and the
        // size budget starts again.
        slices_.clear();
        svg_bytes_ = 0;
        svg_full_ = false;
        return;
    }
    char buf[200];
    std::snprintf(buf, sizeof buf,
                  ",\n{\"name\":\"process_name\",\"ph\":\"M\",\"pid\":%d,\"tid\":0,"
                  "\"args\":{\"name\":\"EP7312 after reset %d\"}}"
                  ",\n{\"name\":\"reset\",\"ph\":\"i\",\"s\":\"p\",\"pid\":%d,\"tid\":0,\"ts\":0,"
                  "\"args\":{\"cycles\":0}}",
                  pid_, pid_ - 1, pid_);
    sink_.write(buf);
    start_run();
}

void Timeline::finish(std::uint64_t cycles) {
    if (finished_) return;
    // Set at the start, so that the destructor's call after an explicit finish() does not write
    // the closing part twice.
    finished_ = true;
    while (!open_.empty()) end(open_.begin()->first, cycles);
    last_ = std::max(last_, cycles);
    // The open slices have been closed by now, which puts them in slices_ in time to be drawn.
    if (svg_) write_svg(last_);
    else sink_.write_closing("\n]}\n");
    sink_.flush();
}

void Timeline::write_svg(std::uint64_t last) {
    std::uint64_t from = from_, to = to_;
    if (to == 0 || to > last) to = last;
    // Keeps the span at one cycle or more, since x() divides by it; a run that ended before the
    // window opened gives an empty picture.
    if (to <= from) to = from + 1;
    const std::string run = pid_ > 1 ? ", after reset " + std::to_string(pid_ - 1) : std::string();
    std::vector<int> order;
    // Only named lanes get a row. A slice on a lane without a name is written to the JSON as "?"
    // but does not appear in the picture.
    for (const auto& [lane, name] : lanes_) order.push_back(lane);
    order.push_back(kIrqLane);
    const double left = 170, width = 1200, lane_h = 22, top = 40;
    // A stretch of a few microseconds still shows: at least 2 pixels wide
    // (its exact length is in its title, shown on hovering).
    constexpr double kMinWidth = 2;
    const double height = top + lane_h * order.size() + 50;
    const double span = static_cast<double>(to - from);
    // Maps the window onto 1200 pixels from x = 170, so its middle falls at 170 + 600 = 770.
    auto x = [&](std::uint64_t c) { return left + width * (static_cast<double>(c - from) / span); };
    auto y = [&](int lane) {
        const auto pos = std::find(order.begin(), order.end(), lane) - order.begin();
        return top + lane_h * pos;
    };
    put(true,
                 "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                 "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" "
                 "font-family=\"sans-serif\" font-size=\"12\">\n"
                 "<rect width=\"100%%\" height=\"100%%\" fill=\"white\"/>\n"
                 "<text x=\"%.0f\" y=\"22\" font-size=\"14\">Tasks over emulated time, %.3f ms to %.3f ms%s</text>\n",
                 left + width + 30, height, left, from / 74000.0, to / 74000.0, run.c_str());
    static const char* const kColours[] = {"#4e79a7", "#f28e2b", "#59a14f", "#e15759", "#76b7b2",
                                           "#edc948", "#b07aa1", "#ff9da7", "#9c755f", "#bab0ac"};
    for (std::size_t i = 0; i < order.size(); ++i) {
        const int lane = order[i];
        const std::string name = lane == kIrqLane ? "IRQ" : lanes_.at(lane).name;
        const std::string entry = lane == kIrqLane ? "" : lanes_.at(lane).entry;
        // The slices' titles name the task's body too, where it is known.
        const std::string title = xml_escape(entry.empty() ? name : name + ", " + entry);
        const double ly = y(lane);
        put(true, "<g class=\"lane\" data-lane=\"%d\">\n", tid(lane));
        put(true, "<rect x=\"%.0f\" y=\"%.1f\" width=\"%.0f\" height=\"%.0f\" fill=\"%s\"/>\n", left, ly, width,
                     lane_h, i % 2 ? "#f4f4f4" : "#ffffff");
        if (entry.empty()) put(true, "<text x=\"8\" y=\"%.1f\">%s</text>\n", ly + 15, xml_escape(name).c_str());
        else
            put(true, "<text x=\"8\" y=\"%.1f\">%s<title>%s</title></text>\n", ly + 15, xml_escape(name).c_str(),
                title.c_str());
        // The lowest priority's task (the kernel's idle task) in grey: the
        // eye goes to the tasks that work.
        const bool lowest = i + 2 == order.size() && order.size() > 2;
        // With three task lanes and the IRQ, order has four entries and i = 2 is the grey one. A
        // lone task lane keeps its colour.
        const char* colour = lane == kIrqLane ? "#555555"
                             : lowest         ? "#b8b8b8"
                                              : kColours[static_cast<unsigned>(lane) % 10];
        for (const Slice& s : slices_) {
            // Both ranges are half open, so a slice that ends just where the window starts is
            // skipped.
            if (s.lane != lane || s.end <= from || s.begin >= to) continue;
            const double x0 = x(std::max(s.begin, from)), x1 = x(std::min(s.end, to));
            put(true,  // within the limit: kept only while it fitted
                         "<rect class=\"slice\" x=\"%.2f\" y=\"%.1f\" width=\"%.2f\" height=\"%.0f\" fill=\"%s\">"
                         "<title>%s: from %.3f ms for %.3f ms (%" PRIu64 " cycles)</title></rect>\n",
                         x0, ly + 3, std::max(x1 - x0, kMinWidth), lane_h - 6, colour, title.c_str(),
                         s.begin / 74000.0, (s.end - s.begin) / 74000.0, s.end - s.begin);
        }
        put(true, "</g>\n");
    }
    // The time axis: ten steps.
    const double axis_y = top + lane_h * order.size() + 8;
    put(true, "<line x1=\"%.0f\" y1=\"%.1f\" x2=\"%.0f\" y2=\"%.1f\" stroke=\"black\"/>\n", left, axis_y,
                 left + width, axis_y);
    // Eleven marks bound the ten steps: i = 0 falls on the window's start and i = 10 on its end.
    // Times are divided by 74000, the cycles in a millisecond.
    for (int i = 0; i <= 10; ++i) {
        const std::uint64_t c = from + static_cast<std::uint64_t>(span * i / 10);
        put(true,
                     "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"black\"/>"
                     "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\">%.2f ms</text>\n",
                     x(c), axis_y, x(c), axis_y + 5, x(c), axis_y + 20, c / 74000.0);
    }
    put(true, "</svg>\n");
}

void Timeline::put(bool closing, const char* format, ...) {
    char buf[1024];
    va_list args, again;
    va_start(args, format);
    // The first vsnprintf uses up args, so a second pass over the same arguments needs its own
    // copy, taken beforehand.
    va_copy(again, args);
    const int n = std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    if (n < 0) {
        va_end(again);
        return;
    }
    std::string longer;
    std::string_view text(buf, static_cast<std::size_t>(n));
    // The length n leaves out the terminating zero, so a text of 1024 characters already overflows
    // the 1024-byte buffer. The string gets one extra byte for that zero and is then trimmed back.
    if (static_cast<std::size_t>(n) >= sizeof buf) {
        // A long name (a template's, demangled): the whole of it.
        longer.resize(static_cast<std::size_t>(n) + 1);
        std::vsnprintf(longer.data(), longer.size(), format, again);
        longer.resize(static_cast<std::size_t>(n));
        text = longer;
    }
    va_end(again);
    if (closing) sink_.write_closing(text);
    else sink_.write(text);
}

}  // namespace ep7312::probe
