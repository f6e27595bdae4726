// Arbitrary bytes as the state inside a snapshot of the demonstration
// (wrapped in a header and a checksum that pass, so that every byte
// reaches the state owners' readers). A state that is refused leaves the
// board exactly as it was; one that is taken runs for a while.
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/snapshot.h"
#include "cpu/state_stream.h"
#include "targets.h"

namespace fuzz {
namespace {

// Built and loaded once, on the first call, and shared by snapshot_seed() and snapshot(), so
// changes to this board carry over from one input to the next. A missing image aborts, since no
// snapshot of the demonstration could be taken.
ep7312::Board& demo() {
    static ep7312::Board b;
    static const bool ready = [] {
        const auto r = b.load_elf(std::string(MERIDOX_FIRMWARE_DIR) + "/meridox.elf");
        if (!r.ok) {
            std::fprintf(stderr, "snapshot fuzz: %s\n", r.error.c_str());
            std::abort();
        }
        b.run_ms(30);
        return true;
    }();
    (void)ready;
    return b;
}

// Header fields in order: 8 bytes of magic, 4 of version, 8 of identity, then the unpacked size,
// which so starts at offset 20, where snapshot_seed() reads it. The checksum covers the state
// before compression.
std::vector<std::uint8_t> wrap(const std::uint8_t* state, std::size_t size, std::uint64_t identity) {
    uLongf packed = compressBound(static_cast<uLong>(size));
    std::vector<std::uint8_t> out(ep7312::kSnapshotHeaderSize + packed);
    compress2(out.data() + ep7312::kSnapshotHeaderSize, &packed, state, static_cast<uLong>(size), 1);
    // compressBound() gave the worst case; compress2() has set packed to the real length, so the
    // unused tail is cut off.
    out.resize(ep7312::kSnapshotHeaderSize + packed);
    std::vector<std::uint8_t> head;
    armemu::StateWriter w(head);
    w.bytes(ep7312::kSnapshotMagic, 8);
    w.u32(ep7312::kSnapshotVersion);
    w.u64(identity);
    w.u64(size);
    w.u32(static_cast<std::uint32_t>(crc32(0, state, static_cast<uInt>(size))));
    w.u64(packed);
    std::memcpy(out.data(), head.data(), head.size());
    return out;
}

}  // namespace

std::vector<std::uint8_t> snapshot_seed() {
    const std::vector<std::uint8_t> snap = demo().snapshot();
    std::uint64_t len = 0;
    // Little-endian, highest byte first: 10 02 followed by six zero bytes gives 0x0210, 528.
    for (int i = 7; i >= 0; --i) len = (len << 8) | snap[20 + i];
    std::vector<std::uint8_t> state(len);
    uLongf n = static_cast<uLongf>(len);
    uncompress(state.data(), &n, snap.data() + ep7312::kSnapshotHeaderSize,
               static_cast<uLong>(snap.size() - ep7312::kSnapshotHeaderSize));
    return state;
}

int snapshot(const std::uint8_t* data, std::size_t size) {
    ep7312::Board& b = demo();
    // Taken once, before any input has touched the board, and the reference for every later call.
    static const std::vector<std::uint8_t> start = b.snapshot();
    std::string error;
    // Undoes the 20000 cycles an earlier accepted input may have run.
    if (!b.restore(start.data(), start.size(), error)) {
        std::fprintf(stderr, "snapshot fuzz: the board's own snapshot is refused: %s\n", error.c_str());
        std::abort();
    }
    const std::vector<std::uint8_t> snap = wrap(data, size, b.image_identity());
    if (b.restore(snap.data(), snap.size(), error)) {
        b.run_cycles(20000);
        return 0;
    }
    if (error.empty()) {
        std::fprintf(stderr, "snapshot fuzz: a refused snapshot without a message\n");
        std::abort();
    }
    // Comparing whole snapshots also catches a restore that failed after changing part of the
    // board.
    if (b.snapshot() != start) {
        std::fprintf(stderr, "snapshot fuzz: a refused snapshot (%s) changed the board\n", error.c_str());
        std::abort();
    }
    return 0;
}

}  // namespace fuzz
