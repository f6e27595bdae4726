#include "probe/board_kernel.h"

#include "probe/source_lines.h"

#include <map>
#include <memory>

namespace ep7312::probe {

namespace {

// A function's name as a task's: demangled, without its parameters
// ("ConsumerTask", not "_ZL12ConsumerTaskPv" nor "ConsumerTask(void*)").
std::string task_name_of(const std::string& symbol) {
    std::string name = demangle(symbol);
    if (name == symbol || name.empty() || name.back() != ')') return name;
    int depth = 0;
    for (std::size_t i = name.size(); i-- > 0;) {
        if (name[i] == ')') ++depth;
        else if (name[i] == '(' && --depth == 0) return i == 0 ? name : name.substr(0, i);
    }
    return name;
}

// The image's functions and data objects by address, made once per
// binding: the probes ask at every interrupt.
struct SymbolIndex {
    std::map<std::uint32_t, std::string> functions;
    std::map<std::uint32_t, std::uint32_t> objects;  // start -> size

    explicit SymbolIndex(const std::vector<Symbol>& symbols) {
        for (const auto& s : symbols) {
            if (s.is_function) functions.emplace(s.value, task_name_of(s.name));
            else if (s.size != 0) objects.emplace(s.value, s.size);
        }
    }
};

// The objects' layout from the kernel's table; an image with semaphores
// only has none, and its event blocks lie as that kernel lays them out: the
// type, the wait group, the count and a pointer, the wait table of a bit
// per priority, then the name, as long as a task's. The sizes of its
// tables in the symbols must agree, or no object is shown.
void bind_objects(KernelView& view, Board& board) {
    KernelObjects& objects = view.objects();
    objects.clear();
    if (auto table = board.symbol("OSDebugServices")) {
        objects.bind(*table);
        return;
    }
    if (!view.has_kernel()) return;
    std::optional<Symbol> events, prio_tbl;
    for (const auto& s : board.symbols()) {
        if (s.name == "OSEventTbl") events = s;
        if (s.name == "OSTCBPrioTbl") prio_tbl = s;
    }
    if (!events || !prio_tbl || prio_tbl->size < 4 * 3 || prio_tbl->size > 4 * 256) return;
    std::uint8_t raw[4 * (dbgtab::NameSize + 1)];
    if (!board.read_mem(*board.symbol("OSDebugTable"), raw, sizeof raw)) return;
    const std::uint32_t name_size = raw[4 * dbgtab::NameSize] | raw[4 * dbgtab::NameSize + 1] << 8;   // a task name's
    const std::uint32_t lowest_prio = prio_tbl->size / 4 - 1;
    const std::uint32_t name_off = 12 + lowest_prio / 8 + 1;
    const std::uint32_t size = (name_off + name_size + 3) & ~3u;
    if (events->size == 0 || events->size % size != 0) return;
    objects.assume_semaphores(events->value, events->size / size, size, name_off, name_size);
}

}  // namespace

KernelView board_kernel_view(Board& board) {
    KernelView view([&board](std::uint32_t addr, void* dst, std::size_t len) { return board.read_mem(addr, dst, len); },
                    [&board](std::uint32_t addr, const void* src, std::size_t len) {
                        return board.write_mem(addr, src, len);
                    });
    view.set_host([&board](std::uint32_t addr, std::size_t len) -> const std::uint8_t* {
        return board.has_ram_faults() ? nullptr : board.memory_at(addr, len);
    });
    rebind(view, board);
    return view;
}

void rebind(KernelView& view, Board& board) {
    auto index = std::make_shared<const SymbolIndex>(board.symbols());
    view.set_symbols([index](std::uint32_t addr) -> std::string {
        auto it = index->functions.find(addr);
        return it == index->functions.end() ? std::string() : it->second;
    });
    view.set_objects([index](std::uint32_t addr) -> std::optional<KernelView::Object> {
        auto it = index->objects.upper_bound(addr);
        if (it == index->objects.begin()) return std::nullopt;
        --it;
        if (addr - it->first >= it->second) return std::nullopt;
        return KernelView::Object{it->first, it->second};
    });
    view.bind(board.symbol("OSDebugTable"));
    bind_objects(view, board);
}

}  // namespace ep7312::probe
