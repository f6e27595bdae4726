#include "probe/board_kernel.h"

namespace ep7312::probe {

KernelView board_kernel_view(Board& board) {
    KernelView view([&board](std::uint32_t addr, void* dst, std::size_t len) { return board.read_mem(addr, dst, len); },
                    [&board](std::uint32_t addr, const void* src, std::size_t len) {
                        return board.write_mem(addr, src, len);
                    });
    view.set_symbols([&board](std::uint32_t addr) -> std::string {
        for (const auto& s : board.symbols())
            if (s.is_function && s.value == addr) return s.name;
        return {};
    });
    view.set_objects([&board](std::uint32_t addr) -> std::optional<KernelView::Object> {
        for (const auto& s : board.symbols())
            if (!s.is_function && s.size != 0 && addr - s.value < s.size) return KernelView::Object{s.value, s.size};
        return std::nullopt;
    });
    rebind(view, board);
    return view;
}

void rebind(KernelView& view, Board& board) { view.bind(board.symbol("OSDebugTable")); }

}  // namespace ep7312::probe
