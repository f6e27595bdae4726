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

std::uint32_t Profile::function_of(std::uint32_t pc) {
    const auto& fns = lines_.functions();
    if (fn_cache_ != kUnknown && pc - fns[fn_cache_].start < fns[fn_cache_].end - fns[fn_cache_].start)
        return fn_cache_;
    const SourceFunction* f = lines_.function_at(pc);
    if (!f) return kUnknown;
    return fn_cache_ = static_cast<std::uint32_t>(f - fns.data());
}

std::uint32_t Profile::row_of(std::uint32_t pc) {
    const auto& rows = lines_.rows();
    if (row_cache_ != kUnknown && pc - rows[row_cache_].start < rows[row_cache_].end - rows[row_cache_].start)
        return row_cache_;
    const LineRow* r = lines_.row_at(pc);
    if (!r) return kUnknown;
    return row_cache_ = static_cast<std::uint32_t>(r - rows.data());
}

void Profile::close(Stack& stack) {
    const Frame& f = stack.frames.back();
    Edge& e = edges_[{f.caller, f.fn, f.call_row}];
    e.calls++;
    e.inclusive += stack.own - f.entered;
    stack.frames.pop_back();
}

void Profile::restart() {
    stacks_.clear();
    stack_ = nullptr;
    task_ = 0xFFFFFFFF;
    last_pc_ = 0;
    last_fn_ = kUnknown;
    last_row_ = kUnknown;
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
    self_[static_cast<std::uint64_t>(last_fn_) << 32 | last_row_] += delta;
    total_ += delta;
    if (stack_) stack_->own += delta;
}

void Profile::call(Stack& stack, std::uint32_t fn, std::uint32_t ret) {
    if (stack.frames.size() >= kMaxDepth) stack.frames.erase(stack.frames.begin());
    const std::uint32_t caller = stack.frames.empty() ? last_fn_ : stack.frames.back().fn;
    stack.frames.push_back({fn, caller, ret, last_row_, stack.own});
}

void Profile::step(std::uint32_t pc, std::uint64_t cycles, std::uint32_t lr, std::uint32_t task, bool thumb) {
    account(cycles);
    use_stack(task);
    Stack& stack = *stack_;
    const std::uint32_t fn = function_of(pc);
    // A return: back at the address a frame on this task's stack returns
    // to. An interrupt taken just as a function returned leaves two frames
    // that return to the same place; both end here.
    for (std::size_t i = stack.frames.size(); i-- > 0;) {
        if (stack.frames[i].ret != pc) continue;
        while (stack.frames.size() > i) close(stack);
        if (i == 0 || stack.frames[i - 1].ret != pc) break;
    }
    // A call: the first instruction of a function, reached with the link
    // register pointing just behind the instruction before.
    if (fn != kUnknown && pc == lines_.functions()[fn].start && started_ && (lr & ~1u) == last_pc_ + last_size_)
        call(stack, fn, lr & ~1u);
    last_pc_ = pc;
    last_row_ = row_of(pc);
    last_size_ = thumb ? 2 : 4;
    last_fn_ = fn;
    last_cycles_ = cycles;
    started_ = true;
}

void Profile::exception(std::uint32_t vector, std::uint32_t ret, std::uint64_t cycles, std::uint32_t task) {
    account(cycles);
    last_cycles_ = cycles;
    use_stack(task);
    const std::uint32_t fn = function_of(vector);
    call(*stack_, fn, ret);
    last_fn_ = fn;
    last_pc_ = vector;
    last_row_ = row_of(vector);
    last_size_ = 4;
}

void Profile::finish(std::uint64_t cycles) {
    account(cycles);
    last_cycles_ = cycles;
    // Calls still open count with what they used so far.
    for (auto& [task, stack] : stacks_) {
        while (!stack.frames.empty()) close(stack);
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
    const auto& fns = lines_.functions();
    const auto& rows = lines_.rows();
    auto name = [&](std::uint32_t fn) { return fn == kUnknown ? std::string("(no symbol)") : fns[fn].name; };
    // A function's file: where it is declared, else where its code is.
    auto file_of_fn = [&](std::uint32_t fn) -> std::uint32_t {
        if (fn == kUnknown) return SourceLines::kNoFile;
        if (fns[fn].file != SourceLines::kNoFile) return fns[fn].file;
        const LineRow* r = lines_.row_at(fns[fn].start);
        return r ? r->file : SourceLines::kNoFile;
    };
    auto row_file = [&](std::uint32_t row) { return row == kUnknown ? SourceLines::kNoFile : rows[row].file; };
    auto row_line = [&](std::uint32_t row) { return row == kUnknown ? 0u : rows[row].line; };

    put("# callgrind format\n");
    // After a reset of the board, the file holds the run since the last one.
    if (resets > 0) put("# the run since reset " + std::to_string(resets) + " of the board\n");
    put("version: 1\ncreator: ep7312-emu\ncmd: ");
    put(image);
    std::snprintf(buf, sizeof buf, "\npositions: line\nevents: Cycles\nsummary: %" PRIu64 "\n", total_);
    put(buf);
    // Every function and file once with its name, then by number.
    std::map<std::uint32_t, unsigned> fn_ids, file_ids;
    auto spec = [](std::map<std::uint32_t, unsigned>& ids, std::uint32_t key, const std::string& text) {
        auto [it, fresh] = ids.emplace(key, static_cast<unsigned>(ids.size() + 1));
        return "(" + std::to_string(it->second) + ")" + (fresh ? " " + text : std::string());
    };
    auto fn_spec = [&](std::uint32_t fn) { return spec(fn_ids, fn, name(fn)); };
    auto file_spec = [&](std::uint32_t file) {
        return spec(file_ids, file, file == SourceLines::kNoFile ? std::string("???") : lines_.file(file));
    };

    // Costs per function, by file and line; the calls each one makes.
    std::map<std::uint32_t, std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint64_t>> costs;
    for (const auto& [key, c] : self_) {
        const auto fn = static_cast<std::uint32_t>(key >> 32), row = static_cast<std::uint32_t>(key);
        costs[fn][{row_file(row), row_line(row)}] += c;
    }
    std::map<std::uint32_t, std::vector<std::pair<std::tuple<std::uint32_t, std::uint32_t>, Edge>>> calls_of;
    for (const auto& [key, edge] : edges_) {
        const auto& [caller, callee, row] = key;
        calls_of[caller].push_back({{callee, row}, edge});
    }
    std::set<std::uint32_t> all;
    for (const auto& [fn, c] : costs) all.insert(fn);
    for (const auto& [fn, c] : calls_of) all.insert(fn);
    for (std::uint32_t fn : all) {
        const std::uint32_t home = file_of_fn(fn);
        put("\nfl=" + file_spec(home) + "\nfn=" + fn_spec(fn) + "\n");
        std::uint32_t file = home;
        auto in_file = [&](std::uint32_t f) {
            if (f == file) return;
            put("fi=" + file_spec(f) + "\n");
            file = f;
        };
        if (auto it = costs.find(fn); it != costs.end()) {
            for (const auto& [where, c] : it->second) {
                in_file(where.first);
                std::snprintf(buf, sizeof buf, "%u %" PRIu64 "\n", where.second, c);
                put(buf);
            }
        } else {
            put("0 0\n");
        }
        auto c = calls_of.find(fn);
        if (c == calls_of.end()) continue;
        for (const auto& [to, edge] : c->second) {
            const auto& [callee, row] = to;
            in_file(row_file(row));
            put("cfi=" + file_spec(file_of_fn(callee)) + "\ncfn=" + fn_spec(callee));
            std::snprintf(buf, sizeof buf, "\ncalls=%" PRIu64 " %u\n%u %" PRIu64 "\n", edge.calls,
                          callee == kUnknown ? 0u : fns[callee].line, row_line(row), edge.inclusive);
            put(buf);
        }
    }
    std::snprintf(buf, sizeof buf, "\ntotals: %" PRIu64 "\n", total_);
    put(buf);
    sink.write_closing(out);
}

}  // namespace ep7312::probe
