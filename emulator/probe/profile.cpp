#include "probe/profile.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <iterator>
#include <map>
#include <set>
#include <tuple>

namespace ep7312::probe {

namespace {
constexpr std::size_t kMaxDepth = 256;  // a runaway recursion stops growing the shadow stack
constexpr std::size_t kMaxStacks = 257; // the tasks the probes follow, and "no task"
constexpr std::size_t kMaxPages = 1024; // 4 MiB of code with tables; beyond, each address is looked up
// The bit of an address in a stack's mask of return addresses.
constexpr std::uint64_t ret_bit(std::uint32_t addr) { return 1ull << ((addr >> 1) & 63); }
}

Profile::Profile(const SourceLines& lines) : lines_(lines), no_code_(std::make_unique<Page>()) {
    cells_.push_back({kUnknown, kUnknown});
    cell_ids_.emplace(~0ull, 0);
    std::fill(std::begin(no_code_->cell), std::end(no_code_->cell), 0u);
    // The image's code: where its functions and line rows are.
    for (const SourceFunction& f : lines_.functions()) code_.push_back({f.start, f.end});
    for (const LineRow& r : lines_.rows()) code_.push_back({r.start, r.end});
    std::sort(code_.begin(), code_.end());
    std::size_t n = 0;
    for (const auto& range : code_) {
        if (range.first >= range.second) continue;
        if (n && range.first <= code_[n - 1].second) code_[n - 1].second = std::max(code_[n - 1].second, range.second);
        else code_[n++] = range;
    }
    code_.resize(n);
    if (n) {
        index_base_ = code_.front().first & ~(kPageBytes - 1);
        const std::uint64_t span = (static_cast<std::uint64_t>(code_.back().second) - index_base_ + kPageBytes - 1) / kPageBytes;
        if (span <= kIndexPages) index_.assign(span, nullptr);
    }
    page_ = no_code_.get();
    page_base_ = 0;
    cell_slow(0);  // the cache holds a real page from the start
}

Profile::~Profile() = default;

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

std::uint32_t Profile::cell_of(std::uint32_t pc) {
    const std::uint32_t fn = function_of(pc), row = row_of(pc);
    const auto [it, fresh] = cell_ids_.emplace(static_cast<std::uint64_t>(fn) << 32 | row,
                                               static_cast<std::uint32_t>(cells_.size()));
    if (fresh) cells_.push_back({fn, row});
    std::uint32_t cell = it->second;
    if (fn != kUnknown && lines_.functions()[fn].start == pc) cell |= kStart;
    return cell;
}

std::uint32_t Profile::cell_slow(std::uint32_t pc) {
    const std::uint32_t base = pc & ~(kPageBytes - 1);
    const std::uint32_t slot = (base - index_base_) / kPageBytes;
    const bool indexed = slot < index_.size();
    if (indexed && index_[slot]) {
        page_base_ = base;
        page_ = index_[slot];
        return page_->cell[(pc - base) >> 1];
    }
    if (auto it = indexed ? pages_.end() : pages_.find(base); it != pages_.end()) {
        page_base_ = base;
        page_ = it->second.get();
        return page_->cell[(pc - base) >> 1];
    }
    // The first range that ends after the page starts: does it start before the page ends?
    const auto range = std::upper_bound(code_.begin(), code_.end(), base,
                                        [](std::uint32_t a, const auto& r) { return a < r.second; });
    if (range == code_.end() || range->first > base + (kPageBytes - 1)) {
        page_base_ = base;
        page_ = no_code_.get();
        if (indexed) index_[slot] = page_;
        return 0;
    }
    if (pages_.size() >= kMaxPages) return cell_of(pc);
    auto page = std::make_unique<Page>();
    for (std::uint32_t i = 0; i < kPageBytes / 2; ++i) page->cell[i] = cell_of(base + 2 * i);
    page_base_ = base;
    page_ = page.get();
    if (indexed) index_[slot] = page_;
    pages_.emplace(base, std::move(page));
    return page_->cell[(pc - base) >> 1];
}

Profile::Edge& Profile::edge(const EdgeKey& key) {
    CachedEdge& c = edge_cache_[EdgeHash{}(key) % kEdgeCache];
    if (c.edge && c.key == key) return *c.edge;
    c.key = key;
    c.edge = &edges_[key];
    return *c.edge;
}

void Profile::close(Stack& stack) {
    const Frame& f = stack.frames.back();
    Edge& e = edge({f.caller, f.fn, f.call_row});
    const std::uint64_t inclusive = stack.own - f.entered;
    e.calls++;
    e.inclusive += inclusive;
    stack.frames.pop_back();
    if (journal_.on) {
        // (a pass may return from calls that were open when it began, if
        // it makes them again: the frames it left are kept to compare)
        if (stack.frames.size() < journal_.min_depth) {
            journal_.min_depth = stack.frames.size();
            if (journal_.depth - journal_.min_depth > journal_.ntop) journal_.broken = true;
        }
        journal_.note(kUnknown, inclusive, &e);
    }
}

void Profile::restart() {
    stacks_.clear();
    stack_ = nullptr;
    task_ = 0xFFFFFFFF;
    last_pc_ = 0;
    last_cell_ = 0;
    last_size_ = 4;
    last_cycles_ = total_ = 0;
    started_ = false;
    for (Cell& c : cells_) {
        c.cost = 0;
        c.used = false;
    }
    used_cells_ = 0;
    edges_.clear();
    for (CachedEdge& c : edge_cache_) c.edge = nullptr;
    journal_.on = false;
}

std::size_t Profile::held_entries() const {
    std::size_t n = used_cells_ + edges_.size();
    for (const auto& [task, stack] : stacks_) n += 1 + stack.frames.size();
    return n;
}

void Profile::account(std::uint64_t cycles) {
    if (!started_) return;
    const std::uint64_t delta = cycles - last_cycles_;
    Cell& c = cells_[last_cell_];
    c.cost += delta;
    if (!c.used) [[unlikely]] {
        c.used = true;
        ++used_cells_;
    }
    total_ += delta;
    if (stack_) stack_->own += delta;
    if (journal_.on) [[unlikely]] journal_.note(last_cell_, delta, nullptr);
}

void Profile::call(Stack& stack, std::uint32_t fn, std::uint32_t ret) {
    if (stack.frames.size() >= kMaxDepth) {
        stack.frames.erase(stack.frames.begin());
        journal_.broken = true;
    }
    const Cell& last = cells_[last_cell_];
    const std::uint32_t caller = stack.frames.empty() ? last.fn : stack.frames.back().fn;
    stack.frames.push_back({fn, caller, ret, last.row, stack.own});
    stack.rets |= ret_bit(ret);
}

void Profile::step(std::uint32_t pc, std::uint64_t cycles, std::uint32_t lr, std::uint32_t task, bool thumb) {
    account(cycles);
    use_stack(task);
    Stack& stack = *stack_;
    const std::uint32_t at = cell_at(pc);
    // A return: back at the address a frame on this task's stack returns
    // to. An interrupt taken just as a function returned leaves two frames
    // that return to the same place; both end here.
    if (stack.rets & ret_bit(pc)) [[unlikely]] {
        for (std::size_t i = stack.frames.size(); i-- > 0;) {
            if (stack.frames[i].ret != pc) continue;
            while (stack.frames.size() > i) close(stack);
            if (i == 0 || stack.frames[i - 1].ret != pc) break;
        }
        stack.rets = 0;
        for (const Frame& f : stack.frames) stack.rets |= ret_bit(f.ret);
    }
    const std::uint32_t cell = at & ~kStart;
    // A call: the first instruction of a function, reached with the link
    // register pointing just behind the instruction before.
    if ((at & kStart) && started_ && (lr & ~1u) == last_pc_ + last_size_) call(stack, cells_[cell].fn, lr & ~1u);
    last_pc_ = pc;
    last_cell_ = cell;
    last_size_ = thumb ? 2 : 4;
    last_cycles_ = cycles;
    started_ = true;
}

void Profile::exception(std::uint32_t vector, std::uint32_t ret, std::uint64_t cycles, std::uint32_t task) {
    journal_.broken = true;  // (no pass of an idle loop takes one)
    account(cycles);
    last_cycles_ = cycles;
    use_stack(task);
    const std::uint32_t cell = cell_at(vector) & ~kStart;
    call(*stack_, cells_[cell].fn, ret);
    last_pc_ = vector;
    last_cell_ = cell;
    last_size_ = 4;
}

void Profile::finish(std::uint64_t cycles) {
    journal_.on = false;
    account(cycles);
    last_cycles_ = cycles;
    // Calls still open count with what they used so far.
    for (auto& [task, stack] : stacks_) {
        while (!stack.frames.empty()) close(stack);
        stack.rets = 0;
    }
}

// The pass that the idle fast-forward times: what it adds is noted, from
// the step at its first instruction (which counts the cycles of the
// pass's last one, the same in every pass) to its last.
void Profile::pass_begins() {
    journal_.on = started_ && stack_;
    journal_.broken = false;
    journal_.n = 0;
    if (!journal_.on) return;
    journal_.task = task_;
    journal_.depth = journal_.min_depth = stack_->frames.size();
    journal_.ntop = static_cast<unsigned>(std::min<std::size_t>(journal_.depth, Journal::kTop));
    std::copy(stack_->frames.end() - journal_.ntop, stack_->frames.end(), journal_.top);
    journal_.total = total_;
    journal_.own = stack_->own;
    journal_.last_pc = last_pc_;
    journal_.last_cell = last_cell_;
}

// The skipped passes, as that many more of the pass timed. Only a pass
// that leaves the profile as it found it repeats: the same task, at the
// same instruction, with the same calls open (those it returned from made
// again, one pass later), none below them touched.
bool Profile::take_passes(std::uint64_t passes, std::uint64_t cycles) {
    bool steady = journal_.on && !journal_.broken && task_ == journal_.task &&
                  stack_->frames.size() == journal_.depth && last_pc_ == journal_.last_pc &&
                  last_cell_ == journal_.last_cell && total_ - journal_.total == cycles &&
                  stack_->own - journal_.own == cycles;
    journal_.on = false;
    const std::size_t first_top = journal_.depth - journal_.ntop;
    for (std::size_t i = journal_.min_depth; steady && i < journal_.depth; ++i) {
        const Frame& now = stack_->frames[i];
        const Frame& was = journal_.top[i - first_top];
        steady = now.fn == was.fn && now.caller == was.caller && now.ret == was.ret && now.call_row == was.call_row &&
                 now.entered == was.entered + cycles;
    }
    if (!steady) return false;
    for (unsigned i = 0; i < journal_.n; ++i) {
        const Journal::Entry& e = journal_.entries[i];
        if (e.edge) {
            e.edge->calls += passes;
            e.edge->inclusive += e.delta * passes;
        } else {
            cells_[e.cell].cost += e.delta * passes;
        }
    }
    for (std::size_t i = journal_.min_depth; i < journal_.depth; ++i) stack_->frames[i].entered += passes * cycles;
    total_ += passes * cycles;
    stack_->own += passes * cycles;
    last_cycles_ += passes * cycles;
    return true;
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
    for (const Cell& cell : cells_)
        if (cell.used) costs[cell.fn][{row_file(cell.row), row_line(cell.row)}] += cell.cost;
    std::map<std::uint32_t, std::vector<std::pair<std::tuple<std::uint32_t, std::uint32_t>, Edge>>> calls_of;
    std::vector<std::pair<EdgeKey, Edge>> edges(edges_.begin(), edges_.end());
    std::sort(edges.begin(), edges.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [key, edge] : edges) calls_of[key.caller].push_back({{key.callee, key.row}, edge});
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
