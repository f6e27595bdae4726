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

}  // namespace

KernelView board_kernel_view(Board& board) {
    KernelView view([&board](std::uint32_t addr, void* dst, std::size_t len) { return board.read_mem(addr, dst, len); },
                    [&board](std::uint32_t addr, const void* src, std::size_t len) {
                        return board.write_mem(addr, src, len);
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
}

}  // namespace ep7312::probe
