// The snapshot file: a small header, then the board's state compressed
// with zlib. The header holds the format's version and the identity of
// the image the state belongs to, so that a snapshot is only ever loaded
// into the board it was taken from.
//
//   offset  size  field
//        0     8  "MRDXSNAP"
//        8     4  format version (kSnapshotVersion)
//       12     8  image identity (identity_of)
//       20     8  length of the state
//       28     4  CRC-32 of the state
//       32     8  length of the compressed state
//       40     .  the state, zlib
//
// The state is each owner's own section in turn (board, processor,
// memory, devices, serial ports); see their save() functions.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ep7312/image.h"

namespace ep7312 {

constexpr char kSnapshotMagic[9] = "MRDXSNAP";
constexpr std::uint32_t kSnapshotVersion = 2;
constexpr std::size_t kSnapshotHeaderSize = 40;
// No state of this board comes near this (memory is 16 MiB and a bit, the
// serial ports' host queues 16 MiB each at most).
constexpr std::uint64_t kMaxStateSize = std::uint64_t{160} << 20;

// FNV-1a over the entry point and every segment's address, length and bytes.
std::uint64_t identity_of(const Image& image);

}  // namespace ep7312
