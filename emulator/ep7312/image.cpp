// Image readers: ELF32 through libelf, and raw binaries.
#include "ep7312/image.h"

#include <fcntl.h>
#include <gelf.h>
#include <sys/stat.h>
#include <unistd.h>
#include <libelf.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <iterator>
#include <map>

#include "ep7312/memory.h"

namespace ep7312 {

namespace {

// Nothing this board can hold comes near this; it also bounds what an
// endless source such as /dev/zero can make us read.
constexpr std::size_t kMaxFileSize = std::size_t{256} << 20;

bool read_file(const std::string& path, std::vector<char>& data, std::string& error) {
    // Not blocking: a FIFO or a terminal given as the image must not hang the
    // open; such a file is refused below.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        error = path + ": cannot open: " + std::strerror(errno);
        return false;
    }
    const auto fail = [&](const std::string& what) {
        error = path + ": " + what;
        close(fd);
        return false;
    };
    struct stat st {};
    if (fstat(fd, &st) != 0) return fail(std::string("cannot read: ") + std::strerror(errno));
    if (S_ISDIR(st.st_mode)) return fail("is a directory, not an image file");
    if (!S_ISREG(st.st_mode))
        return fail(std::string("not a regular file (") +
                    (S_ISFIFO(st.st_mode) ? "a FIFO" : S_ISSOCK(st.st_mode) ? "a socket" : "a device") +
                    "); give the image as a file");
    if (static_cast<std::uint64_t>(st.st_size) > kMaxFileSize)
        return fail("larger than 256 MiB, not an image for this board");
    data.clear();
    data.reserve(static_cast<std::size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(std::string("cannot read: ") + std::strerror(errno));
        if (n == 0) break;
        // The file may grow while it is read.
        if (data.size() + static_cast<std::size_t>(n) > kMaxFileSize)
            return fail("larger than 256 MiB, not an image for this board");
        data.insert(data.end(), buf, buf + n);
    }
    close(fd);
    return true;
}

std::string hex(std::uint64_t v) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%08llx", static_cast<unsigned long long>(v));
    return buf;
}

// Where a block of memory lies, for the error of a misplaced segment.
const char* placement_error(std::uint32_t addr, std::uint64_t len) {
    if (len > 0xFFFFFFFFull - addr + 1) return "lies outside the board's memory";
    const auto n = static_cast<std::uint32_t>(len);
    if (Memory::in_ram(addr, n)) return nullptr;
    if (Memory::in_flash(addr, n)) return "lies in the boot flash, which an image cannot be loaded into";
    if (addr >= kSfrBase && addr - kSfrBase < kSfrSize)
        return "lies in the register area, which an image cannot be loaded into";
    return "lies outside the board's memory";
}

struct ElfHandle {
    Elf* elf = nullptr;
    ~ElfHandle() {
        if (elf) elf_end(elf);
    }
};

void read_symbols(Elf* elf, std::vector<Symbol>& symbols) {
    std::vector<Symbol> locals;
    Elf_Scn* scn = nullptr;
    while ((scn = elf_nextscn(elf, scn)) != nullptr) {
        Elf32_Shdr* sh = elf32_getshdr(scn);
        if (!sh || sh->sh_type != SHT_SYMTAB || sh->sh_entsize != sizeof(Elf32_Sym)) continue;
        Elf_Data* d = elf_getdata(scn, nullptr);
        if (!d || !d->d_buf) continue;
        const std::size_t count = d->d_size / sizeof(Elf32_Sym);
        const auto* bytes = static_cast<const char*>(d->d_buf);
        for (std::size_t i = 1; i < count; ++i) {
            Elf32_Sym s;
            std::memcpy(&s, bytes + i * sizeof s, sizeof s);
            const int type = ELF32_ST_TYPE(s.st_info);
            if (type == STT_SECTION || type == STT_FILE || s.st_shndx == SHN_UNDEF) continue;
            const char* name = elf_strptr(elf, sh->sh_link, s.st_name);
            if (!name || !*name || name[0] == '$') continue;  // unnamed and mapping symbols
            Symbol sym;
            sym.name = name;
            sym.is_function = type == STT_FUNC;
            sym.value = sym.is_function ? (s.st_value & ~1u) : s.st_value;
            sym.size = s.st_size;
            // Global names first, so that a lookup by name finds them before
            // a file-local one of the same name.
            (ELF32_ST_BIND(s.st_info) == STB_LOCAL ? locals : symbols).push_back(std::move(sym));
        }
    }
    symbols.insert(symbols.end(), std::make_move_iterator(locals.begin()), std::make_move_iterator(locals.end()));
}

}  // namespace

bool read_elf_image(const std::string& path, Image& image, std::string& error) {
    std::vector<char> data;
    return read_file(path, data, error) && parse_elf_image(data, path, image, error);
}

bool parse_elf_image(std::vector<char>& data, const std::string& path, Image& image, std::string& error) {
    const auto fail = [&](const std::string& what) {
        error = path + ": " + what;
        return false;
    };
    if (data.size() < EI_NIDENT || std::memcmp(data.data(), ELFMAG, SELFMAG) != 0)
        return fail("not an ELF file");
    if (data[EI_CLASS] != ELFCLASS32)
        return fail(data[EI_CLASS] == ELFCLASS64 ? "not a 32-bit ELF file (it is ELF64)"
                                                 : "not a 32-bit ELF file (bad class)");
    if (data[EI_DATA] != ELFDATA2LSB)
        return fail("not a little-endian ELF file; the board needs little-endian ARM code");
    if (data.size() < sizeof(Elf32_Ehdr)) return fail("truncated file (incomplete ELF header)");

    elf_version(EV_CURRENT);
    ElfHandle h;
    h.elf = elf_memory(data.data(), data.size());
    if (!h.elf || elf_kind(h.elf) != ELF_K_ELF) return fail("not an ELF file");
    Elf32_Ehdr* eh = elf32_getehdr(h.elf);
    if (!eh) return fail(std::string("bad ELF header: ") + elf_errmsg(-1));
    if (eh->e_machine != EM_ARM)
        return fail("not an ARM executable (machine " + std::to_string(eh->e_machine) + ")");
    if (eh->e_type != ET_EXEC)
        return fail("not an executable (ELF type " + std::to_string(eh->e_type) +
                    "); link the image into an executable");

    const std::uint64_t size = data.size();
    if (eh->e_phoff % 4 != 0 || eh->e_shoff % 4 != 0)
        return fail("bad ELF header: header table at an unaligned file offset");
    if (eh->e_phnum == 0) return fail("no program headers: nothing to load");
    if (eh->e_phentsize != sizeof(Elf32_Phdr) ||
        std::uint64_t(eh->e_phoff) + std::uint64_t(eh->e_phnum) * sizeof(Elf32_Phdr) > size)
        return fail("truncated file (program header table beyond the end of the file)");
    if (eh->e_shnum != 0 &&
        std::uint64_t(eh->e_shoff) + std::uint64_t(eh->e_shnum) * eh->e_shentsize > size)
        return fail("truncated file (section header table beyond the end of the file)");

    Elf32_Phdr* ph = elf32_getphdr(h.elf);
    if (!ph) return fail(std::string("bad program header table: ") + elf_errmsg(-1));

    // The file bytes of each segment, in header order.
    struct Load {
        std::uint32_t addr, offset, size;
    };
    std::vector<Load> loads;
    Image img;
    img.entry = eh->e_entry;
    bool entry_loaded = false;
    for (unsigned i = 0; i < eh->e_phnum; ++i) {
        // The table may sit at any offset of the file: copy, do not cast.
        Elf32_Phdr p;
        std::memcpy(&p, reinterpret_cast<const char*>(ph) + i * sizeof p, sizeof p);
        if (p.p_type != PT_LOAD) continue;
        const std::string where = "segment " + std::to_string(i) + " (" + hex(p.p_paddr) + "-" +
                                  hex(std::uint64_t(p.p_paddr) + p.p_memsz) + ")";
        if (p.p_filesz > p.p_memsz) return fail(where + " has more file bytes than memory bytes");
        if (p.p_memsz == 0) continue;
        if (std::uint64_t(p.p_offset) + p.p_filesz > size)
            return fail("truncated file (" + where + " needs bytes up to offset " +
                        hex(std::uint64_t(p.p_offset) + p.p_filesz) + ", the file ends at " +
                        hex(size) + ")");
        if (const char* why = placement_error(p.p_paddr, p.p_memsz)) return fail(where + " " + why);
        if (p.p_filesz == 0) continue;
        // The processor starts where the bytes are put, so the entry point
        // must be one of them: not in the zero-initialised tail, and by the
        // physical address, as the loader places the segment.
        if (img.entry >= p.p_paddr && img.entry - p.p_paddr < p.p_filesz) entry_loaded = true;
        loads.push_back({p.p_paddr, p.p_offset, p.p_filesz});
    }
    if (loads.empty()) return fail("no loadable segment with contents");
    if (!entry_loaded || !Memory::in_ram(img.entry, 4))
        return fail("entry point " + hex(img.entry) + " is not in a loaded segment in RAM");

    // A later segment overwrites an earlier one where they overlap, as
    // loading them in order would. Taken last first, each byte of the board
    // is copied at most once, so what the image holds is bounded by the
    // board's memory however many headers point at the same place.
    std::map<std::uint64_t, std::uint64_t> covered;   // start -> end, disjoint
    for (auto it = loads.rbegin(); it != loads.rend(); ++it) {
        const std::uint64_t start = it->addr, end = start + it->size;
        auto c = covered.upper_bound(start);
        if (c != covered.begin() && std::prev(c)->second > start) --c;
        for (std::uint64_t pos = start; pos < end;) {
            if (c != covered.end() && c->first <= pos) {
                pos = std::max(pos, c->second);
                ++c;
                continue;
            }
            const std::uint64_t stop = c != covered.end() && c->first < end ? c->first : end;
            const auto from = data.begin() + it->offset + (pos - start);
            ImageSegment seg;
            seg.addr = static_cast<std::uint32_t>(pos);
            seg.bytes.assign(from, from + (stop - pos));
            img.segments.push_back(std::move(seg));
            pos = stop;
        }
        std::uint64_t lo = start, hi = end;
        auto m = covered.lower_bound(start);
        if (m != covered.begin() && std::prev(m)->second >= start) --m;
        while (m != covered.end() && m->first <= hi) {
            lo = std::min(lo, m->first);
            hi = std::max(hi, m->second);
            m = covered.erase(m);
        }
        covered.emplace(lo, hi);
    }

    // Sections must lie within the file too, or libelf would read past it.
    Elf_Scn* scn = nullptr;
    while ((scn = elf_nextscn(h.elf, scn)) != nullptr) {
        Elf32_Shdr* sh = elf32_getshdr(scn);
        if (!sh) return fail("bad section header");
        if (sh->sh_type != SHT_NOBITS && std::uint64_t(sh->sh_offset) + sh->sh_size > size)
            return fail("truncated file (section " + std::to_string(elf_ndxscn(scn)) +
                        " beyond the end of the file)");
    }
    read_symbols(h.elf, img.symbols);
    image = std::move(img);
    return true;
}

bool read_binary_image(const std::string& path, std::uint32_t address, Image& image, std::string& error) {
    std::vector<char> data;
    return read_file(path, data, error) && parse_binary_image(data, path, address, image, error);
}

bool parse_binary_image(const std::vector<char>& data, const std::string& path, std::uint32_t address,
                        Image& image, std::string& error) {
    if (data.empty()) {
        error = path + ": empty file, nothing to load";
        return false;
    }
    if (const char* why = placement_error(address, data.size())) {
        error = path + ": image (" + hex(address) + "-" + hex(std::uint64_t(address) + data.size()) +
                ") " + why;
        return false;
    }
    Image img;
    img.entry = address;
    img.segments.push_back({address, std::vector<std::uint8_t>(data.begin(), data.end())});
    image = std::move(img);
    return true;
}

}  // namespace ep7312
