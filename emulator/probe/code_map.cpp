// The mapping symbols of an ARM ELF file, read with libelf.
#include "probe/code_map.h"

#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <unistd.h>

#include <algorithm>

namespace ep7312::probe {

// Each early return hands back an empty map, which at() answers as Arm for every address.
CodeMap CodeMap::read(const std::string& path) {
    CodeMap map;
    if (elf_version(EV_CURRENT) == EV_NONE) return map;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return map;
    Elf* elf = elf_begin(fd, ELF_C_READ, nullptr);
    Elf_Scn* scn = nullptr;
    while (elf && (scn = elf_nextscn(elf, scn)) != nullptr) {
        GElf_Shdr sh;
        // The entry size divides the section size below, so a table that gives zero is passed
        // over.
        if (!gelf_getshdr(scn, &sh) || sh.sh_type != SHT_SYMTAB || sh.sh_entsize == 0) continue;
        Elf_Data* d = elf_getdata(scn, nullptr);
        if (!d) continue;
        const std::size_t count = sh.sh_size / sh.sh_entsize;
        // Entry 0 of an ELF symbol table is the reserved null symbol.
        for (std::size_t i = 1; i < count; ++i) {
            GElf_Sym s;
            if (!gelf_getsym(d, static_cast<int>(i), &s) || s.st_shndx == SHN_UNDEF) continue;
            const char* name = elf_strptr(elf, sh.sh_link, s.st_name);
            // "$a", "$t", "$d", or with a suffix ("$d.1")
            if (!name || name[0] != '$' || !name[1] || (name[2] && name[2] != '.')) continue;
            Kind kind;
            switch (name[1]) {
                case 'a': kind = Kind::Arm; break;
                case 't': kind = Kind::Thumb; break;
                case 'd': kind = Kind::Data; break;
                default: continue;
            }
            map.marks_.push_back({static_cast<std::uint32_t>(s.st_value), kind});
        }
    }
    if (elf) elf_end(elf);
    ::close(fd);
    // The sort is stable so that marks sharing an address keep their symbol table order; at() then
    // takes the last of them.
    std::stable_sort(map.marks_.begin(), map.marks_.end(),
                     [](const Mark& a, const Mark& b) { return a.addr < b.addr; });
    return map;
}

// With marks Arm at 0x100 and Data at 0x120, address 0x110 gives Arm until 0x120, and 0x120 gives
// Data with until 0. An address below the first mark counts as Arm.
CodeMap::Kind CodeMap::at(std::uint32_t addr, std::uint32_t& until) const {
    auto it = std::upper_bound(marks_.begin(), marks_.end(), addr,
                               [](std::uint32_t a, const Mark& m) { return a < m.addr; });
    until = it == marks_.end() ? 0 : it->addr;
    return it == marks_.begin() ? Kind::Arm : std::prev(it)->kind;
}

}  // namespace ep7312::probe
