// The loader: what lands where from an ELF file, and a clear error with
// nothing loaded for every kind of bad file.
#include <elf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

#include "board_fixture.h"
#include "ep7312/image.h"

namespace boardtest {
namespace {

namespace fs = std::filesystem;

// The number of bytes stored in the file comes from bytes.size(), while memsz is set by hand. A
// memsz above that size therefore describes zero-initialised space with nothing in the file behind
// it.
struct Seg {
    std::uint32_t vaddr, paddr;
    std::vector<std::uint8_t> bytes;
    std::uint32_t memsz;
};

// A minimal ELF32 LE ARM executable: header, program headers, segment bytes.
std::vector<char> make_elf(const std::vector<Seg>& segs, std::uint32_t entry) {
    // Value-initialised, so the fields not set below, such as the section header table, are zero.
    // The structures are copied into the file in the host's byte order, which agrees with
    // ELFDATA2LSB on a little-endian host.
    Elf32_Ehdr eh{};
    std::memcpy(eh.e_ident, ELFMAG, SELFMAG);
    eh.e_ident[EI_CLASS] = ELFCLASS32;
    eh.e_ident[EI_DATA] = ELFDATA2LSB;
    eh.e_ident[EI_VERSION] = EV_CURRENT;
    eh.e_type = ET_EXEC;
    eh.e_machine = EM_ARM;
    eh.e_version = EV_CURRENT;
    eh.e_entry = entry;
    eh.e_phoff = sizeof(Elf32_Ehdr);
    eh.e_ehsize = sizeof(Elf32_Ehdr);
    eh.e_phentsize = sizeof(Elf32_Phdr);
    eh.e_phnum = static_cast<Elf32_Half>(segs.size());
    // Room for the whole program header table is reserved first, so that out.size() is from then
    // on the file offset of the next segment's bytes. With two segments the first bytes go to 52 +
    // 2 * 32 = 116 (0x74).
    std::vector<char> out(sizeof eh + segs.size() * sizeof(Elf32_Phdr));
    std::memcpy(out.data(), &eh, sizeof eh);
    for (std::size_t i = 0; i < segs.size(); ++i) {
        Elf32_Phdr ph{};
        ph.p_type = PT_LOAD;
        // Must be taken before the insert below, while the end of the file is still where this
        // segment begins.
        ph.p_offset = static_cast<Elf32_Off>(out.size());
        ph.p_vaddr = segs[i].vaddr;
        ph.p_paddr = segs[i].paddr;
        ph.p_filesz = static_cast<Elf32_Word>(segs[i].bytes.size());
        ph.p_memsz = segs[i].memsz;
        ph.p_flags = PF_R | PF_X;
        // out.data() is fetched anew on each pass because the insert may move the vector's
        // storage.
        std::memcpy(out.data() + sizeof eh + i * sizeof ph, &ph, sizeof ph);
        out.insert(out.end(), segs[i].bytes.begin(), segs[i].bytes.end());
    }
    return out;
}

// Little-endian bytes: the first word reads back as kBranchToSelf, so a core started at the entry
// point stays there however long it runs.
const std::vector<std::uint8_t> kCode = {0xFE, 0xFF, 0xFF, 0xEA, 1, 2, 3, 4};   // b . and a word
const std::vector<std::uint8_t> kData = {0x11, 0x22, 0x33, 0x44};
// kRoLimit is the first address after the 8 bytes of kCode, 0x0909c208, where the initial data is
// stored.
constexpr std::uint32_t kRw = 0x06000200, kRoLimit = kDefaultLoadAddress + 8;

// Code at the load address, then the initial data stored behind it but
// linked to run in SRAM, with 8 more bytes of zero-initialised data.
std::vector<Seg> good_segments() {
    // The second segment spans 12 bytes from kRoLimit but brings only 4, so 0x0909c20c to
    // 0x0909c213 are covered by memsz alone.
    return {{kDefaultLoadAddress, kDefaultLoadAddress, kCode, 8}, {kRw, kRoLimit, kData, 12}};
}

// Gives each test a board and a scratch directory. The process id in the directory's name keeps
// test processes running at the same time apart, and the destructor removes the directory with all
// files in it, even after a failed assertion.
class LoaderTest : public ::testing::Test {
protected:
    LoaderTest() : dir_(fs::temp_directory_path() / ("board_loader_" + std::to_string(getpid()))) {
        fs::create_directories(dir_);
    }
    ~LoaderTest() override { fs::remove_all(dir_); }

    std::string write(const std::string& name, const std::vector<char>& bytes) {
        const fs::path p = dir_ / name;
        // The stream is a temporary that is flushed and closed at the end of this statement, so
        // the file is complete before its path is handed to the loader.
        std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return p.string();
    }
    std::uint32_t word(std::uint32_t addr) {
        std::uint32_t v = 0;
        EXPECT_TRUE(board.read_mem(addr, &v, 4));
        return v;
    }

    fs::path dir_;
    Board board;
};

TEST_F(LoaderTest, SegmentsLandAtTheirPhysicalAddressAndZiIsLeftAlone) {
    const std::string path = write("good.elf", make_elf(good_segments(), kDefaultLoadAddress));
    const LoadResult r = board.load_elf(path);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.entry, kDefaultLoadAddress);
    EXPECT_EQ(word(kDefaultLoadAddress), kBranchToSelf);
    // The bytes 11 22 33 44 form this word when read as little-endian.
    EXPECT_EQ(word(kRoLimit), 0x44332211u) << "initial values behind the read-only part";
    EXPECT_EQ(word(kRw), kDefaultRamFill) << "not at the run-time address: the image copies them";
    EXPECT_EQ(word(kRoLimit + 4), kDefaultRamFill) << "memsz beyond filesz is not cleared";
    EXPECT_EQ(board.cpu().pc(), kDefaultLoadAddress);
    EXPECT_EQ(board.cpu().cpsr() & 0xFF, 0xD3u);
    EXPECT_EQ(board.cycles(), 0u);
}

TEST_F(LoaderTest, PowerOnAgainRefillsRamAndReloadsTheImage) {
    BoardOptions options;
    // A fill chosen by the test, so that the checks below show power_on() using the board's own
    // option.
    options.ram_fill = 0x5A5A5A5A;
    Board b(options);
    ASSERT_TRUE(b.load_elf(write("good.elf", make_elf(good_segments(), kDefaultLoadAddress))).ok);
    // Zero differs from both the image's first word and the fill, so neither check can pass on
    // what was written here.
    const std::uint32_t scribble = 0;
    b.write_mem(kDefaultLoadAddress, &scribble, 4);
    b.write_mem(kSdramBase, &scribble, 4);
    b.run_cycles(1000);
    b.power_on();
    std::uint32_t v = 0;
    b.read_mem(kDefaultLoadAddress, &v, 4);
    EXPECT_EQ(v, kBranchToSelf);
    b.read_mem(kSdramBase, &v, 4);
    EXPECT_EQ(v, 0x5A5A5A5Au);
    // The last word of SRAM: the refill has to reach the second memory and run to its end.
    b.read_mem(kSramBase + kSramSize - 4, &v, 4);
    EXPECT_EQ(v, 0x5A5A5A5Au);
    EXPECT_EQ(b.cycles(), 0u);
    EXPECT_EQ(b.cpu().pc(), kDefaultLoadAddress);
}

// The name is also the file name written to the scratch directory, and make builds the contents
// only when the test calls it.
struct BadCase {
    const char* name;
    std::function<std::vector<char>()> make;
    const char* error;   // after "PATH: "
};

std::vector<char> patched(const std::function<void(Elf32_Ehdr&)>& change) {
    std::vector<char> f = make_elf(good_segments(), kDefaultLoadAddress);
    Elf32_Ehdr eh;
    // The header is copied out and back with memcpy, as a char buffer need not be aligned for it.
    // The size and all bytes after the header stay as they were.
    std::memcpy(&eh, f.data(), sizeof eh);
    change(eh);
    std::memcpy(f.data(), &eh, sizeof eh);
    return f;
}

// The added segment has index 2 in the error messages and follows two valid ones, so a refusal
// comes from its address alone. At 0x09FFFF80, its 0x100 bytes start in SDRAM and end at
// 0x0a000080, past the end.
std::vector<Seg> with_third(std::uint32_t addr) {
    auto s = good_segments();
    s.push_back({addr, addr, std::vector<std::uint8_t>(0x100, 0xAB), 0x100});
    return s;
}

// Each file breaks one rule of an otherwise loadable image, and the text pins which check reports
// it. The good file is 116 bytes of headers plus 8 and 4 of data, 0x80 in all, so cutting 2 leaves
// 0x7e. Cutting it to 60 keeps the 52-byte file header whole but not the program headers. In
// entry_zi.elf the entry lies 8 bytes in, within memsz (16) but just past the file's 8 bytes.
const BadCase kBadCases[] = {
    {"text.elf", [] { const char t[] = "#!/bin/sh\necho not an image\n"; return std::vector<char>(t, t + sizeof t); },
     "not an ELF file"},
    {"empty.elf", [] { return std::vector<char>(); }, "not an ELF file"},
    {"elf64.elf", [] { return patched([](Elf32_Ehdr& e) { e.e_ident[EI_CLASS] = ELFCLASS64; }); },
     "not a 32-bit ELF file (it is ELF64)"},
    {"big.elf", [] { return patched([](Elf32_Ehdr& e) { e.e_ident[EI_DATA] = ELFDATA2MSB; }); },
     "not a little-endian ELF file; the board needs little-endian ARM code"},
    {"x86.elf", [] { return patched([](Elf32_Ehdr& e) { e.e_machine = EM_386; }); },
     "not an ARM executable (machine 3)"},
    {"object.o", [] { return patched([](Elf32_Ehdr& e) { e.e_type = ET_REL; }); },
     "not an executable (ELF type 1); link the image into an executable"},
    {"cut.elf", [] { auto f = make_elf(good_segments(), kDefaultLoadAddress); f.resize(f.size() - 2); return f; },
     "truncated file (segment 1 (0x0909c208-0x0909c214) needs bytes up to offset 0x00000080, the file ends at 0x0000007e)"},
    {"cut_headers.elf", [] { auto f = make_elf(good_segments(), kDefaultLoadAddress); f.resize(60); return f; },
     "truncated file (program header table beyond the end of the file)"},
    {"outside.elf", [] { return make_elf(with_third(0x0A000000), kDefaultLoadAddress); },
     "segment 2 (0x0a000000-0x0a000100) lies outside the board's memory"},
    {"past_sdram.elf", [] { return make_elf(with_third(0x09FFFF80), kDefaultLoadAddress); },
     "segment 2 (0x09ffff80-0x0a000080) lies outside the board's memory"},
    {"flash.elf", [] { return make_elf(with_third(0x00000100), kDefaultLoadAddress); },
     "segment 2 (0x00000100-0x00000200) lies in the boot flash, which an image cannot be loaded into"},
    {"sfr.elf", [] { return make_elf(with_third(kSfrBase + 0x400), kDefaultLoadAddress); },
     "segment 2 (0x08000400-0x08000500) lies in the register area, which an image cannot be loaded into"},
    {"entry.elf", [] { return make_elf(good_segments(), 0x0A000000); },
     "entry point 0x0a000000 is not in a loaded segment in RAM"},
    // The code is placed by its physical address; its virtual one holds RAM fill.
    {"entry_vaddr.elf", [] { return make_elf({{0x09200000, kDefaultLoadAddress, kCode, 8}}, 0x09200000); },
     "entry point 0x09200000 is not in a loaded segment in RAM"},
    {"entry_zi.elf", [] { return make_elf({{kDefaultLoadAddress, kDefaultLoadAddress, kCode, 16}},
                                          kDefaultLoadAddress + 8); },
     "entry point 0x0909c208 is not in a loaded segment in RAM"},
    {"memsz0.elf", [] {
         auto f = make_elf(with_third(kSdramBase), kDefaultLoadAddress);
         Elf32_Phdr ph;
         // The program header of segment 2, behind the file header and two others.
         const std::size_t at = sizeof(Elf32_Ehdr) + 2 * sizeof ph;
         std::memcpy(&ph, f.data() + at, sizeof ph);
         ph.p_memsz = 0;
         // Also reaches far past the end of the file, so the expected message requires the
         // comparison with memsz to come before the truncation check.
         ph.p_filesz = 0x10000;
         std::memcpy(f.data() + at, &ph, sizeof ph);
         return f;
     },
     "segment 2 (0x09000000-0x09000000) has more file bytes than memory bytes"},
};

TEST_F(LoaderTest, BadFilesGiveAClearErrorAndLoadNothing) {
    const std::string good = write("good.elf", make_elf(good_segments(), kDefaultLoadAddress));
    ASSERT_TRUE(board.load_elf(good).ok);
    // Leaves a mark on the board: a successful load sets the cycle count to 0, so a count still at
    // 300 or more shows that the refused file did not restart it.
    board.run_cycles(300);
    for (const BadCase& c : kBadCases) {
        SCOPED_TRACE(c.name);
        std::vector<char> bytes = c.make();
        const std::string path = write(c.name, bytes);
        const LoadResult r = board.load_elf(path);
        EXPECT_FALSE(r.ok);
        // The whole message is compared, so any change to the loader's wording or number format
        // has to be made in the table too.
        EXPECT_EQ(r.error, path + ": " + c.error);
        EXPECT_EQ(word(kRoLimit), 0x44332211u);
        EXPECT_GE(board.cycles(), 300u) << "the board was not reset";
    }
}

// However many headers point at the same bytes, the image holds each byte
// of the board once, and the last header's bytes win where they overlap.
TEST_F(LoaderTest, OverlappingSegmentsAreHeldOnceAndTheLastOneWins) {
    const std::vector<std::uint8_t> block(0x4000, 0x5A);
    // 199 of these stay full blocks, over 3 MB if each were held separately. The first is cut down
    // to kCode below, so that the word at the load address tells which segment won.
    std::vector<Seg> segs(200, Seg{kDefaultLoadAddress, kDefaultLoadAddress, block, 0x4000});
    segs.push_back({kSdramBase, kSdramBase, {1, 1, 1, 1, 1, 1, 1, 1}, 8});
    segs.push_back({kSdramBase + 4, kSdramBase + 4, {2, 2, 2, 2}, 4});
    segs.front().bytes = kCode;
    segs.front().memsz = 8;
    const std::string path = write("many.elf", make_elf(segs, kDefaultLoadAddress));
    Image img;
    std::string error;
    ASSERT_TRUE(read_elf_image(path, img, error)) << error;
    std::size_t held = 0;
    for (const ImageSegment& seg : img.segments) held += seg.bytes.size();
    // One block of 0x4000 bytes and the 8 at the SDRAM base; the 4-byte segment falls inside those
    // 8 and adds nothing.
    EXPECT_EQ(held, block.size() + 8);
    ASSERT_TRUE(board.load_elf(path).ok);
    EXPECT_EQ(word(kDefaultLoadAddress), 0x5A5A5A5Au);
    // The later segment replaces only the second word, so the part of the earlier one it does not
    // cover must survive.
    EXPECT_EQ(word(kSdramBase), 0x01010101u);
    EXPECT_EQ(word(kSdramBase + 4), 0x02020202u);
}

// Anything but a regular file is refused at once: a FIFO would block the
// open or the read, a device such as /dev/zero never ends.
TEST_F(LoaderTest, OnlyRegularFilesOfAtMost256MiBAreRead) {
    const std::string fifo = (dir_ / "image.fifo").string();
    // Nothing opens the FIFO for writing, so a loader that opened it for reading in blocking mode
    // would hang the test instead of failing it.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(board.load_elf(fifo).error, fifo + ": not a regular file (a FIFO); give the image as a file");
    EXPECT_EQ(board.load_binary("/dev/zero").error,
              "/dev/zero: not a regular file (a device); give the image as a file");
    const std::string huge = (dir_ / "huge.bin").string();
    // Extends the empty file to 300 MiB without writing any data, enough to exceed the limit by
    // its size alone.
    ASSERT_EQ(truncate(write("huge.bin", {}).c_str(), off_t{300} << 20), 0);
    EXPECT_EQ(board.load_binary(huge).error, huge + ": larger than 256 MiB, not an image for this board");
}

TEST_F(LoaderTest, FailedLoadLeavesEarlierSegmentsUnwritten) {
    ASSERT_TRUE(board.load_elf(write("good.elf", make_elf(good_segments(), kDefaultLoadAddress))).ok);
    auto segs = with_third(0x0A000000);
    // Still 8 bytes, matching memsz, so this segment is valid by itself. A loader that wrote
    // segments as it checked them would leave zero at the load address before it met the bad third
    // one.
    segs[0].bytes = {0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_FALSE(board.load_elf(write("half.elf", make_elf(segs, kDefaultLoadAddress))).ok);
    EXPECT_EQ(word(kDefaultLoadAddress), kBranchToSelf);
}

TEST_F(LoaderTest, MissingFileAndBinaryErrors) {
    const std::string missing = (dir_ / "nothing.elf").string();
    // The reason is the system's text for ENOENT, so the comparison relies on untranslated
    // messages.
    EXPECT_EQ(board.load_elf(missing).error, missing + ": cannot open: No such file or directory");
    EXPECT_EQ(board.load_binary(missing).error, missing + ": cannot open: No such file or directory");
    const std::string empty = write("empty.bin", {});
    EXPECT_EQ(board.load_binary(empty).error, empty + ": empty file, nothing to load");
    const std::string bin = write("x.bin", std::vector<char>(0x200, 1));
    // 0x200 bytes from 0x09ffff00 end at 0x0a000100, so the range is refused although its start is
    // in SDRAM.
    EXPECT_EQ(board.load_binary(bin, 0x09FFFF00).error,
              bin + ": image (0x09ffff00-0x0a000100) lies outside the board's memory");
    const LoadResult r = board.load_binary(bin, kSramBase + 0x1000);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.entry, kSramBase + 0x1000);
    // The last word of the image, 0x1000 + 0x200 - 4, which shows that the file was loaded to its
    // end.
    EXPECT_EQ(word(kSramBase + 0x11FC), 0x01010101u);
}

}  // namespace
}  // namespace boardtest
