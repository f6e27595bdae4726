// The history of a run: checkpoints, recorded input, and the ways back.
#include "travel/history.h"

#include <algorithm>

namespace ep7312::travel {

namespace {

using Clock = std::chrono::steady_clock;

// A step back starts this many cycles before the point it steps back from
// (more than any instruction or exception entry takes) and walks forward
// one instruction at a time.
constexpr std::uint64_t kStepWindow = 256;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

}  // namespace

History::History(Board& board, HistoryOptions options) : board_(board), options_(options) {
    present_ = board_.cpu().cycles();
    take_checkpoint();
}

History::~History() = default;

bool History::in_past() const { return board_.cpu().cycles() < present_; }

// ---- recording -----------------------------------------------------------------

void History::feed(int uart, std::string_view bytes) {
    if (bytes.empty() || (uart != 1 && uart != 2)) return;
    const std::uint64_t at = board_.cpu().cycles();
    inputs_.push_back({at, uart, std::string(bytes)});
    input_bytes_ += bytes.size() + sizeof(Input);
    // The same way in as the replays take: through the UART's schedule.
    board_.uart_input_at_cycle(uart, at, bytes);
    trim();
}

void History::input(int uart, std::string_view bytes) {
    if (in_past()) waiting_.emplace_back(uart, std::string(bytes));
    else feed(uart, bytes);
}

void History::changed() {
    const std::uint64_t now = board_.cpu().cycles();
    while (!points_.empty() && points_.back().cp.cycle >= now) points_.pop_back();
    present_ = now;
    take_checkpoint();
    for (const auto& [uart, bytes] : waiting_) feed(uart, bytes);
    waiting_.clear();
}

void History::start_over() {
    points_.clear();
    inputs_.clear();
    input_base_ = 0;
    input_bytes_ = 0;
    present_ = board_.cpu().cycles();
    take_checkpoint();
    for (const auto& [uart, bytes] : waiting_) feed(uart, bytes);
    waiting_.clear();
}

void History::tick() {
    const std::uint64_t now = board_.cpu().cycles();
    if (now < present_) return;
    present_ = now;
    for (const auto& [uart, bytes] : waiting_) feed(uart, bytes);
    waiting_.clear();
    const std::uint64_t newest = points_.empty() ? 0 : points_.back().cp.cycle;
    if (now < newest + options_.min_interval) return;
    if (options_.host_ratio > 0 && seconds_since(last_capture_) < options_.host_ratio * capture_seconds_) return;
    take_checkpoint();
}

void History::take_checkpoint() {
    const Clock::time_point start = Clock::now();
    Point p;
    board_.capture(p.cp, points_.empty() ? nullptr : &points_.back().cp, page_bytes_);
    p.inputs = input_base_ + inputs_.size();
    points_.push_back(std::move(p));
    capture_seconds_ = seconds_since(start);
    last_capture_ = Clock::now();
    trim();
}

// A checkpoint in the past, where a step back will start again.
void History::insert_checkpoint() {
    const std::uint64_t now = board_.cpu().cycles();
    auto it = points_.begin();
    while (it != points_.end() && it->cp.cycle < now) ++it;
    if (it != points_.end() && it->cp.cycle == now) return;
    Point p;
    board_.capture(p.cp, it == points_.begin() ? nullptr : &std::prev(it)->cp, page_bytes_);
    // Every recorded input is in its state: the later ones are scheduled.
    p.inputs = input_base_ + inputs_.size();
    points_.insert(it, std::move(p));
    trim();
}

std::size_t History::bytes() const {
    std::size_t n = *page_bytes_.live + input_bytes_;
    for (const Point& p : points_)
        n += sizeof(Point) + p.cp.state.capacity() + p.cp.pages.capacity() * sizeof(p.cp.pages[0]);
    return n;
}

// The oldest checkpoints go first, and the input only they needed.
void History::trim() {
    while (points_.size() > 1 && bytes() > options_.budget_bytes) points_.pop_front();
    if (points_.empty()) return;
    const std::size_t keep_from = points_.front().inputs;
    while (input_base_ < keep_from && !inputs_.empty()) {
        input_bytes_ -= inputs_.front().bytes.size() + sizeof(Input);
        inputs_.erase(inputs_.begin());
        ++input_base_;
    }
}

// ---- going back -------------------------------------------------------------------

const History::Point* History::last_before(std::uint64_t cycle, bool or_at) const {
    for (auto it = points_.rbegin(); it != points_.rend(); ++it) {
        if (it->cp.cycle < cycle || (or_at && it->cp.cycle == cycle)) return &*it;
    }
    return nullptr;
}

void History::resume(const Point& p) {
    board_.resume(p.cp);
    for (std::size_t i = p.inputs - input_base_; i < inputs_.size(); ++i)
        board_.uart_input_at_cycle(inputs_[i].uart, inputs_[i].cycle, inputs_[i].bytes);
}

void History::run_to(std::uint64_t cycle) {
    armemu::Cpu& cpu = board_.cpu();
    int idle = 0;
    while (cpu.cycles() < cycle) {
        const std::uint64_t before = cpu.cycles();
        board_.run_cycles(cycle - before);
        // A breakpoint where the core stands stops a run once without
        // moving; the next run goes on.
        if (cpu.cycles() == before && ++idle > 2) cpu.step();
    }
}

void History::step_one() {
    armemu::Cpu& cpu = board_.cpu();
    for (int attempt = 0; attempt < 3; ++attempt) {
        const std::uint64_t before = cpu.cycles();
        board_.run_cycles(1);
        if (cpu.cycles() != before) return;
    }
    cpu.step();
}

bool History::seek(std::uint64_t cycle) {
    const Point* p = last_before(cycle, true);
    if (!p) return false;
    resume(*p);
    run_to(cycle);
    tick();
    return true;
}

ReverseStop History::step_back() {
    armemu::Cpu& cpu = board_.cpu();
    const std::uint64_t now = cpu.cycles();
    const Point* p = last_before(now, false);
    if (!p) return {ReverseStop::Kind::Begin, {}};
    const std::uint64_t from = p->cp.cycle;
    resume(*p);
    run_to(now - from > kStepWindow ? now - kStepWindow : from);
    if (cpu.cycles() >= now) {   // cannot happen: an instruction longer than the window
        resume(*p);
    } else if (cpu.cycles() - from > 64 * kStepWindow) {
        insert_checkpoint();   // the steps back that follow start from here
    }
    std::uint64_t previous = cpu.cycles();
    while (cpu.cycles() < now) {
        previous = cpu.cycles();
        step_one();
    }
    seek(previous);
    return {ReverseStop::Kind::Step, {}};
}

namespace {

// Counts the runs of a few instructions.
struct RunCounter final : armemu::ExecutionObserver {
    const std::vector<std::uint32_t>& addresses;
    std::uint64_t runs = 0;
    explicit RunCounter(const std::vector<std::uint32_t>& a) : addresses(a) {}
    void executed(const std::uint32_t* at, unsigned n, std::uint64_t times) override {
        for (unsigned i = 0; i < n; ++i)
            if (std::find(addresses.begin(), addresses.end(), at[i]) != addresses.end()) runs += times;
    }
    void passed(std::uint32_t, std::uint64_t) override {}
};

}  // namespace

long long History::count_runs(const Point& p, std::uint64_t end, const std::vector<std::uint32_t>& addresses) {
    armemu::Cpu& cpu = board_.cpu();
    if (cpu.execution_observer()) return -1;   // someone else counts (coverage)
    for (std::uint32_t a : addresses) cpu.remove_breakpoint(a);
    RunCounter counter(addresses);
    cpu.set_execution_observer(&counter);
    resume(p);
    run_to(end);
    cpu.flush_execution_counts();
    cpu.set_execution_observer(nullptr);
    for (std::uint32_t a : addresses) cpu.add_breakpoint(a);
    return static_cast<long long>(counter.runs);
}

ReverseStop History::continue_back(const Stops& stops) {
    armemu::Cpu& cpu = board_.cpu();
    const std::uint64_t now = cpu.cycles();
    std::uint64_t end = now;
    const auto breakpoint = [&stops](std::uint32_t pc) {
        return std::find(stops.breakpoints.begin(), stops.breakpoints.end(), pc) != stops.breakpoints.end();
    };
    // Each stretch between two checkpoints, the newest first, run forward
    // once with the breakpoints and watchpoints armed; the last stop in the
    // newest stretch that has one is the answer. Breakpoints alone stop
    // the fast engines: a stretch is first run without them, counting how
    // often their instructions run, and only one where they do is run
    // with them armed.
    while (const Point* p = last_before(end, false)) {
        if (!stops.watchpoints && count_runs(*p, end, stops.breakpoints) == 0) {
            end = p->cp.cycle;
            continue;
        }
        resume(*p);
        bool found = false;
        ReverseStop last;
        std::uint64_t last_at = 0;
        while (cpu.cycles() < end) {
            const std::uint64_t before = cpu.cycles();
            const RunResult r = board_.run_cycles(end - before);
            const std::uint64_t at = cpu.cycles();
            if (r == RunResult::Breakpoint) {
                const bool at_breakpoint = breakpoint(cpu.pc());
                // A stop at the stretch's end belongs to the next stretch
                // (a breakpoint there is seen as that one starts), or to
                // now itself; a watchpoint's comes after its access, so
                // only now's own is left out.
                if (at < end || (!at_breakpoint && end != now)) {
                    found = true;
                    last_at = at;
                    last.kind = at_breakpoint ? ReverseStop::Kind::Breakpoint : ReverseStop::Kind::Watchpoint;
                    last.watch = cpu.watch_hit();
                }
            }
            if (at == before && r != RunResult::Breakpoint) cpu.step();
        }
        if (found) {
            resume(*p);
            run_to(last_at);
            tick();
            return last;
        }
        end = p->cp.cycle;
    }
    resume(points_.front());
    tick();
    return {ReverseStop::Kind::Begin, {}};
}

History::Stats History::stats() const {
    Stats s;
    s.checkpoints = points_.size();
    s.bytes = bytes();
    s.first = points_.empty() ? 0 : points_.front().cp.cycle;
    s.present = present_;
    s.inputs = inputs_.size();
    return s;
}

}  // namespace ep7312::travel
