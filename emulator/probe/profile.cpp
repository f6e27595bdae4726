#include "probe/profile.h"

#include <cinttypes>
#include <cstdio>

namespace ep7312::probe {

namespace {
constexpr std::size_t kMaxDepth = 256;  // a runaway recursion stops growing the shadow stack
constexpr std::size_t kMaxStacks = 257; // the tasks the probes follow, and "no task"
}

void Profile::use_stack(std::uint32_t task) {
    if (task == task_ && stack_) return;
    task_ = task;
    auto it = stacks_.find(task);
    if (it == stacks_.end() && stacks_.size() >= kMaxStacks) it = stacks_.find(0);
    stack_ = it != stacks_.end() ? &it->second : &stacks_[task];
}

void Profile::restart() {
    stacks_.clear();
    stack_ = nullptr;
    task_ = 0xFFFFFFFF;
    last_pc_ = 0;
    last_fn_ = kUnknown;
    last_size_ = 4;
    last_cycles_ = total_ = 0;
    started_ = false;
    self_.clear();
    edges_.clear();
}

std::size_t Profile::held_entries() const {
    std::size_t n = self_.size() + edges_.size();
    for (const auto& [task, stack] : stacks_) n += 1 + stack.frames.size();
    return n;
}

void Profile::account(std::uint64_t cycles) {
    if (!started_) return;
    const std::uint64_t delta = cycles - last_cycles_;
    self_[last_fn_] += delta;
    total_ += delta;
    if (stack_) stack_->own += delta;
}

void Profile::call(Stack& stack, std::uint32_t fn, std::uint32_t ret) {
    if (stack.frames.size() >= kMaxDepth) stack.frames.erase(stack.frames.begin());
    const std::uint32_t caller = stack.frames.empty() ? last_fn_ : stack.frames.back().fn;
    stack.frames.push_back({fn, caller, ret, stack.own});
}

void Profile::step(std::uint32_t pc, std::uint64_t cycles, std::uint32_t lr, std::uint32_t task, bool thumb) {
    account(cycles);
    use_stack(task);
    Stack& stack = *stack_;
    const std::uint32_t fn = functions_.find(pc);
    // A return: back at the address a frame on this task's stack returns
    // to. An interrupt taken just as a function returned leaves two frames
    // that return to the same place; both end here.
    for (std::size_t i = stack.frames.size(); i-- > 0;) {
        if (stack.frames[i].ret != pc) continue;
        while (stack.frames.size() > i) {
            const Frame& f = stack.frames.back();
            Edge& e = edges_[{f.caller, f.fn}];
            e.calls++;
            e.inclusive += stack.own - f.entered;
            stack.frames.pop_back();
        }
        if (i == 0 || stack.frames[i - 1].ret != pc) break;
    }
    // A call: the first instruction of a function, reached with the link
    // register pointing just behind the instruction before.
    if (fn != kUnknown && pc == functions_.start(fn) && started_ && (lr & ~1u) == last_pc_ + last_size_)
        call(stack, fn, lr & ~1u);
    last_pc_ = pc;
    last_size_ = thumb ? 2 : 4;
    last_fn_ = fn;
    last_cycles_ = cycles;
    started_ = true;
}

void Profile::exception(std::uint32_t vector, std::uint32_t ret, std::uint64_t cycles, std::uint32_t task) {
    account(cycles);
    last_cycles_ = cycles;
    use_stack(task);
    const std::uint32_t fn = functions_.find(vector);
    call(*stack_, fn, ret);
    last_fn_ = fn;
    last_pc_ = vector;
    last_size_ = 4;
}

void Profile::finish(std::uint64_t cycles) {
    account(cycles);
    last_cycles_ = cycles;
    // Calls still open count with what they used so far.
    for (auto& [task, stack] : stacks_) {
        while (!stack.frames.empty()) {
            const Frame& f = stack.frames.back();
            Edge& e = edges_[{f.caller, f.fn}];
            e.calls++;
            e.inclusive += stack.own - f.entered;
            stack.frames.pop_back();
        }
    }
}

void Profile::write(Sink& sink, const std::string& image, int resets) const {
    std::string out;
    char buf[256];
    auto put = [&](const std::string& text) {
        out += text;
        if (out.size() >= 64 * 1024) {
            sink.write_closing(out);
            out.clear();
        }
    };
    auto name = [this](std::uint32_t fn) {
        return fn == kUnknown ? std::string("(no symbol)") : functions_.name(fn);
    };
    put("# callgrind format\n");
    // After a reset of the board, the file holds the run since the last one.
    if (resets > 0) put("# the run since reset " + std::to_string(resets) + " of the board\n");
    std::snprintf(buf, sizeof buf, "version: 1\ncreator: ep7312-emu\ncmd: ");
    put(buf);
    put(image);
    std::snprintf(buf, sizeof buf, "\npositions: line\nevents: Cycles\nsummary: %" PRIu64 "\n\nfl=(1) ???\n", total_);
    put(buf);
    // Every function once with its name, then by number.
    std::map<std::uint32_t, unsigned> ids;
    auto id = [&](std::uint32_t fn) {
        auto [it, fresh] = ids.emplace(fn, static_cast<unsigned>(ids.size() + 1));
        return std::make_pair(it->second, fresh);
    };
    auto spec = [&](std::uint32_t fn) {
        auto [n, fresh] = id(fn);
        return "(" + std::to_string(n) + ")" + (fresh ? " " + name(fn) : std::string());
    };
    std::map<std::uint32_t, std::vector<std::pair<std::uint32_t, Edge>>> calls_of;
    for (const auto& [key, edge] : edges_) calls_of[key.first].push_back({key.second, edge});
    std::set<std::uint32_t> fns;
    for (const auto& [fn, c] : self_) fns.insert(fn);
    for (const auto& [fn, c] : calls_of) fns.insert(fn);
    for (std::uint32_t fn : fns) {
        put("\nfn=" + spec(fn) + "\n");
        auto it = self_.find(fn);
        std::snprintf(buf, sizeof buf, "0 %" PRIu64 "\n", it == self_.end() ? 0 : it->second);
        put(buf);
        auto c = calls_of.find(fn);
        if (c == calls_of.end()) continue;
        for (const auto& [callee, edge] : c->second) {
            put("cfn=" + spec(callee));
            std::snprintf(buf, sizeof buf, "\ncalls=%" PRIu64 " 0\n0 %" PRIu64 "\n", edge.calls, edge.inclusive);
            put(buf);
        }
    }
    std::snprintf(buf, sizeof buf, "\ntotals: %" PRIu64 "\n", total_);
    put(buf);
    sink.write_closing(out);
}

}  // namespace ep7312::probe
