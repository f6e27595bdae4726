// Snapshots of the board: the container around the state owners' own
// save() and restore(), and the files.
#include "board/snapshot.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <new>

#include "board/board_impl.h"
#include "cpu/state_stream.h"

namespace ep7312 {

// Turns the board's state into a byte stream and back, for snapshots and for checkpoints.
// save_state() and restore_state() do the core work and must handle the same sections in the same
// order. snapshot() compresses that stream behind a header, and restore() checks header, lengths
// and checksum before any of it reaches the board; save_snapshot() and load_snapshot() add the
// file handling. capture() and resume() skip the container and carry memory as shared pages beside
// the stream. The hash computed first ties a snapshot to its image.
std::uint64_t identity_of(const Image& image) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    const auto mix = [&h](const void* data, std::size_t len) {
        const auto* p = static_cast<const std::uint8_t*>(data);
        for (std::size_t i = 0; i < len; ++i) h = (h ^ p[i]) * 0x100000001b3ull;
    };
    // Fed low byte first, so the hash is the same on hosts of either byte order.
    const auto mix32 = [&mix](std::uint32_t v) {
        const std::uint8_t b[4] = {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16),
                                   std::uint8_t(v >> 24)};
        mix(b, 4);
    };
    mix32(image.entry);
    for (const ImageSegment& seg : image.segments) {
        mix32(seg.addr);
        // The length marks where a segment ends: moving bytes from one segment to the next changes
        // what is hashed.
        mix32(static_cast<std::uint32_t>(seg.bytes.size()));
        mix(seg.bytes.data(), seg.bytes.size());
    }
    return h;
}

// ---- the state ----------------------------------------------------------------

void Board::Impl::save_state(std::vector<std::uint8_t>& out, bool with_memory) {
    const std::uint64_t t = now();
    sfr.catch_up(t);   // the devices as of now (nothing the firmware sees changes)
    armemu::StateWriter w(out);
    w.tag("BRD ");
    w.u64(cycles_at_power_on);
    w.u64(instructions_at_power_on);
    cpu.save(w);
    // The stream does not record whether memory is in it, so restore_state() must be given the
    // same with_memory.
    if (with_memory) memory.save(w);
    sfr.save(w);
    port1.save(w);
    port2.save(w);
    w.tag("END ");
}

bool Board::Impl::restore_state(const std::uint8_t* data, std::size_t len, std::string& error, bool with_memory,
                                bool checked) {
    // What the board is now, to go back to should the state be bad. Memory
    // is written last, once everything else has been taken, so it needs
    // no copy.
    std::vector<std::uint8_t> before;
    // Without checked there is no copy to go back to, so the caller must pass a state known to fit
    // this board.
    if (checked) save_state(before, false);
    const auto apply = [this](const std::uint8_t* p, std::size_t n, bool memory_there, std::string* why) {
        armemu::StateReader r(p, n);
        r.tag("BRD ");
        const std::uint64_t power_cycles = r.u64(), power_instructions = r.u64();
        std::size_t memory_at = 0;
        // The processor comes first because its cycle count t is needed to check the power-on
        // counts and to restore the devices.
        if (cpu.restore(r)) {
            const std::uint64_t t = cpu.cycles();
            r.check(t < (std::uint64_t{1} << 56), "processor: a cycle count beyond any run");
            r.check(power_cycles <= t && power_instructions <= cpu.instructions(),
                    "board: powered on after the snapshot was taken");
            // Where the memory section starts: with 1000 bytes in all and 900 left to read, it is
            // at 100.
            memory_at = n - r.left();
            // This pass only reads through the memory section (false), so a fault in a later
            // section is found before memory is touched. r.ok() brings in the two checks above,
            // whose results were not tested.
            if (r.ok() && (!memory_there || memory.restore(r, false)) && sfr.restore(r, t) && port1.restore(r) &&
                port2.restore(r) && r.tag("END "))
                r.check(r.at_end(), "data after the end");
        }
        if (!r.ok()) {
            if (why) *why = r.error();
            return false;
        }
        // A second reader goes over the same memory section, this time writing it. Its result
        // needs no test, as the first pass accepted the same bytes.
        if (memory_there) {
            armemu::StateReader m(p + memory_at, n - memory_at);
            memory.restore(m, true);
        }
        cycles_at_power_on = power_cycles;
        instructions_at_power_on = power_instructions;
        return true;
    };
    if (apply(data, len, with_memory, &error)) {
        // Restoring a port empties its kept output, so both positions move to the new start, the
        // number of bytes sent before the state was saved.
        for (int n = 1; n <= 2; ++n) match_from[n] = scan_from[n] = port(n)->output_start();
        cpu.refresh_fast_regions();
        return true;
    }
    // The copy holds no memory and needs none, as a failed apply() returns before writing it. The
    // null pointer keeps the first error message.
    if (checked) apply(before.data(), before.size(), false, nullptr);
    return false;
}

// ---- checkpoints ---------------------------------------------------------------

void Board::capture(Checkpoint& into, const Checkpoint* previous, const PageBytes& bytes) {
    // If into were also previous, its pages would be gone before the comparison and none could be
    // shared.
    into.state.clear();
    impl_->save_state(into.state, false);
    into.cycle = impl_->cpu.cycles();
    into.pages.clear();
    std::size_t index = 0;
    // Only the latest uniform page is remembered, so runs of two different words that alternate
    // are copied again at each change. A page taken over from previous does not set it.
    std::shared_ptr<const Checkpoint::Page> last_uniform;
    std::uint32_t last_word = 0;
    const std::shared_ptr<std::size_t> live = bytes.live;
    for (const Memory::Block& block : impl_->memory.blocks()) {
        // index runs on across the blocks, giving each page one place in the list; resume() relies
        // on the same walk. Whole pages are compared and copied, so block sizes must be multiples
        // of kPageSize.
        for (std::uint32_t off = 0; off < block.size; off += Checkpoint::kPageSize, ++index) {
            const std::uint8_t* now = block.host + off;
            if (previous && index < previous->pages.size() &&
                std::memcmp(previous->pages[index]->bytes, now, Checkpoint::kPageSize) == 0) {
                into.pages.push_back(previous->pages[index]);
                continue;
            }
            // Pages of one repeated word (all of unused RAM) share one copy.
            std::uint32_t word;
            std::memcpy(&word, now, 4);
            // Comparing one word first spares most differing pages the full comparison.
            if (last_uniform && word == last_word &&
                std::memcmp(last_uniform->bytes, now, Checkpoint::kPageSize) == 0) {
                into.pages.push_back(last_uniform);
                continue;
            }
            auto* page = new Checkpoint::Page;
            std::memcpy(page->bytes, now, Checkpoint::kPageSize);
            *live += sizeof(Checkpoint::Page);
            // The deleter holds its own reference to the counter, so a page may outlive the
            // PageBytes it was counted in. The size is taken off once, when the last checkpoint
            // sharing the page lets go.
            std::shared_ptr<const Checkpoint::Page> shared(page, [live](const Checkpoint::Page* p) {
                *live -= sizeof(Checkpoint::Page);
                delete p;
            });
            into.pages.push_back(shared);
            bool uniform = true;
            for (std::size_t o = 4; o < Checkpoint::kPageSize && uniform; o += 4)
                uniform = std::memcmp(now + o, now, 4) == 0;
            if (uniform) {
                last_uniform = shared;
                last_word = word;
            }
        }
    }
}

// Needs a checkpoint captured from a board with the same memory blocks in the same order. Memory
// is copied in first, so it is already in place when restore_state() refreshes the processor's
// fast regions.
void Board::resume(const Checkpoint& from) {
    std::size_t index = 0;
    for (const Memory::Block& block : impl_->memory.blocks()) {
        for (std::uint32_t off = 0; off < block.size; off += Checkpoint::kPageSize, ++index)
            std::memcpy(block.host + off, from.pages[index]->bytes, Checkpoint::kPageSize);
    }
    std::string error;
    impl_->restore_state(from.state.data(), from.state.size(), error, false, false);
}

// ---- the container -------------------------------------------------------------

namespace {

std::string hex64(std::uint64_t v) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "%016" PRIx64, v);
    return buf;
}

// Low byte first, whatever the host's byte order or the pointer's alignment: bytes 34 12 followed
// by six zeros give 0x1234.
std::uint64_t get64(const std::uint8_t* p) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

std::uint32_t get32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

}  // namespace

std::vector<std::uint8_t> Board::snapshot() {
    std::vector<std::uint8_t> state;
    impl_->save_state(state);
    // packed_len goes into compress2() as the room available, the worst case, and comes out as the
    // size used; the buffer is then cut to that.
    uLongf packed_len = compressBound(static_cast<uLong>(state.size()));
    std::vector<std::uint8_t> out(kSnapshotHeaderSize + packed_len);
    // Level 1: memory is mostly whole pages of one word already, and a
    // snapshot taken at every turn must not cost the run much.
    if (compress2(out.data() + kSnapshotHeaderSize, &packed_len, state.data(), static_cast<uLong>(state.size()), 1) !=
        Z_OK)
        throw std::bad_alloc();
    out.resize(kSnapshotHeaderSize + packed_len);
    // The header is built last because the compressed length is known only now. Its fields must
    // add up to kSnapshotHeaderSize: 8 + 4 + 8 + 8 + 4 + 8 = 40.
    std::vector<std::uint8_t> head;
    armemu::StateWriter w(head);
    w.bytes(kSnapshotMagic, 8);
    w.u32(kSnapshotVersion);
    w.u64(impl_->identity);
    w.u64(state.size());
    w.u32(static_cast<std::uint32_t>(crc32(0, state.data(), static_cast<uInt>(state.size()))));
    w.u64(packed_len);
    std::memcpy(out.data(), head.data(), kSnapshotHeaderSize);
    return out;
}

bool Board::restore(const void* data, std::size_t len, std::string& error) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    // The length is tested first, so that the fixed offsets read below lie within the data.
    if (len < kSnapshotHeaderSize || std::memcmp(p, kSnapshotMagic, 8) != 0) {
        error = "not a snapshot of this board (no MRDXSNAP header)";
        return false;
    }
    const std::uint32_t version = get32(p + 8);
    if (version != kSnapshotVersion) {
        error = "a snapshot in format version " + std::to_string(version) + "; this emulator reads version " +
                std::to_string(kSnapshotVersion) + " only: take the snapshot again with this emulator";
        return false;
    }
    const std::uint64_t identity = get64(p + 12);
    if (identity != impl_->identity) {
        error = "a snapshot of another image (identity " + hex64(identity) + ", the loaded image is " +
                hex64(impl_->identity) + "): give the image the snapshot was taken of";
        return false;
    }
    const std::uint64_t state_len = get64(p + 20), packed_len = get64(p + 32);
    const std::uint32_t crc = get32(p + 28);
    if (packed_len != len - kSnapshotHeaderSize) {
        error = "a damaged snapshot: " + std::to_string(len - kSnapshotHeaderSize) + " bytes of state where the header says " +
                std::to_string(packed_len) + " (cut short or added to)";
        return false;
    }
    // Checked before the buffer is allocated, since the length is whatever the header says.
    if (state_len > kMaxStateSize) {
        error = "a damaged snapshot: its header gives a state larger than any board has";
        return false;
    }
    std::vector<std::uint8_t> state;
    try {
        state.resize(static_cast<std::size_t>(state_len));
    } catch (const std::bad_alloc&) {
        error = "not enough host memory to read the snapshot";
        return false;
    }
    uLongf out_len = static_cast<uLongf>(state.size());
    const int z = uncompress(state.data(), &out_len, p + kSnapshotHeaderSize, static_cast<uLong>(packed_len));
    // A stream that ends early but cleanly still gives Z_OK, so the length produced is compared
    // too.
    if (z != Z_OK || out_len != state.size()) {
        error = "a damaged snapshot: its state does not decompress";
        return false;
    }
    if (crc32(0, state.data(), static_cast<uInt>(state.size())) != crc) {
        error = "a damaged snapshot: the checksum of its state differs";
        return false;
    }
    std::string why;
    if (!impl_->restore_state(state.data(), state.size(), why)) {
        error = "a damaged snapshot: " + why;
        return false;
    }
    return true;
}

bool Board::save_snapshot(const std::string& path, std::string& error) {
    const std::vector<std::uint8_t> bytes = snapshot();
    // Written beside the file and renamed over it: a snapshot is whole or not there.
    const std::string tmp = path + ".part";
    // O_TRUNC clears a .part file left by an earlier attempt.
    const int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = path + ": cannot write the snapshot: " + std::strerror(errno);
        return false;
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // The message is made before close() and unlink(), which may change errno.
            error = path + ": cannot write the snapshot: " + std::strerror(errno);
            close(fd);
            unlink(tmp.c_str());
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    // close() can report a write error that write() did not, so the rename happens only after it
    // succeeds and an older snapshot at path stays until then.
    if (close(fd) != 0 || rename(tmp.c_str(), path.c_str()) != 0) {
        error = path + ": cannot write the snapshot: " + std::strerror(errno);
        unlink(tmp.c_str());
        return false;
    }
    return true;
}

bool Board::load_snapshot(const std::string& path, std::string& error) {
    // O_NONBLOCK keeps open() from waiting for a writer when path is a FIFO; the file type check
    // below then refuses it.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        error = path + ": cannot open the snapshot: " + std::strerror(errno);
        return false;
    }
    // Zeroed, so that after a failed fstat() the mode is not that of a regular file and the second
    // message is chosen.
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<std::uint64_t>(st.st_size) > kMaxStateSize + kSnapshotHeaderSize) {
        error = path + (S_ISREG(st.st_mode) ? ": not a snapshot (larger than any snapshot)"
                                           : ": not a regular file; give the snapshot as a file");
        close(fd);
        return false;
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(st.st_size));
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = read(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A read error or a file that has become shorter ends the loop; restore() then finds that
        // the length does not match the header.
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    close(fd);
    bytes.resize(done);
    std::string why;
    if (!restore(bytes.data(), bytes.size(), why)) {
        error = path + ": " + why;
        return false;
    }
    return true;
}

std::uint64_t Board::image_identity() const { return impl_->identity; }

}  // namespace ep7312
