#include "probe/profile.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace ep7312::probe {

namespace {
constexpr std::size_t kMaxDepth = 256;  // a runaway recursion stops growing the shadow stack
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
    if (task != task_ || !stack_) {
        task_ = task;
        stack_ = &stacks_[task];
    }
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
    if (task != task_ || !stack_) {
        task_ = task;
        stack_ = &stacks_[task];
    }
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

bool Profile::write(const std::string& path, const std::string& image, std::string& error) const {
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (!f) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    auto name = [this](std::uint32_t fn) {
        return fn == kUnknown ? std::string("(no symbol)") : functions_.name(fn);
    };
    std::fprintf(f, "# callgrind format\nversion: 1\ncreator: ep7312-emu\ncmd: %s\npositions: line\nevents: Cycles\n"
                    "summary: %" PRIu64 "\n\nfl=(1) ???\n",
                 image.c_str(), total_);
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
        std::fprintf(f, "\nfn=%s\n", spec(fn).c_str());
        auto it = self_.find(fn);
        std::fprintf(f, "0 %" PRIu64 "\n", it == self_.end() ? 0 : it->second);
        auto c = calls_of.find(fn);
        if (c == calls_of.end()) continue;
        for (const auto& [callee, edge] : c->second) {
            std::fprintf(f, "cfn=%s\ncalls=%" PRIu64 " 0\n0 %" PRIu64 "\n", spec(callee).c_str(), edge.calls,
                         edge.inclusive);
        }
    }
    std::fprintf(f, "\ntotals: %" PRIu64 "\n", total_);
    const bool ok = std::ferror(f) == 0;
    if (std::fclose(f) != 0 || !ok) {
        error = path + ": cannot be written";
        return false;
    }
    return true;
}

}  // namespace ep7312::probe
