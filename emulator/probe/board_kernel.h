// The kernel-aware view bound to a board: memory through the board without
// device side effects, task names and stack objects from the image's symbols.
#pragma once

#include "board/board.h"
#include "probe/kernel_view.h"

namespace ep7312::probe {

KernelView board_kernel_view(Board& board);
// Read the image's table again (after a load or a power-on).
void rebind(KernelView& view, Board& board);

}  // namespace ep7312::probe
