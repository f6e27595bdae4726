// The image's line table and function ranges through libdw, sorted once so
// that a lookup bisects.
#include "probe/source_lines.h"

#include <cxxabi.h>
#include <dwarf.h>
#include <elfutils/libdw.h>
#include <fcntl.h>
#include <gelf.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <unordered_map>

namespace ep7312::probe {

// Names without the _Z prefix, and those the demangler refuses, come back as they are, so a caller
// always has something to print. The demangler allocates its result with malloc, hence the free().
std::string demangle(const std::string& name) {
    if (name.size() < 2 || name[0] != '_' || name[1] != 'Z') return name;
    int status = 0;
    char* text = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status);
    if (status != 0 || !text) return name;
    std::string out(text);
    std::free(text);
    return out;
}

namespace {

// Address ranges of the code the image loads: rows and functions outside
// them belong to sections the linker dropped (their addresses start at 0).
struct CodeRanges {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges;
    // The end is exclusive: with a range 0x100 to 0x200, 0x1ff is held and 0x200 is not.
    bool holds(std::uint32_t a) const {
        for (const auto& [lo, hi] : ranges)
            if (a >= lo && a < hi) return true;
        return false;
    }
};

CodeRanges code_ranges(Elf* elf) {
    CodeRanges out;
    Elf_Scn* scn = nullptr;
    while ((scn = elf_nextscn(elf, scn)) != nullptr) {
        GElf_Shdr shdr;
        if (!gelf_getshdr(scn, &shdr)) continue;
        // Only sections that are loaded, executable, not empty and have contents in the file count
        // as code.
        if ((shdr.sh_flags & SHF_ALLOC) && (shdr.sh_flags & SHF_EXECINSTR) && shdr.sh_type == SHT_PROGBITS &&
            shdr.sh_size != 0)
            out.ranges.push_back({static_cast<std::uint32_t>(shdr.sh_addr),
                                  static_cast<std::uint32_t>(shdr.sh_addr + shdr.sh_size)});
    }
    return out;
}

// Collects the rows and functions of one compilation unit after another into tables that the
// caller owns, and which must outlive it, as must the symbols. The file index is kept across
// units, so a header used by many units gets one number; the compilation directory is replaced at
// each unit. What it appends is unsorted and may overlap until sort_and_clip() has run.
class Reader {
public:
    Reader(std::vector<LineRow>& rows, std::vector<SourceFunction>& functions, std::vector<std::string>& files,
           const CodeRanges& code, const std::unordered_map<std::uint32_t, const Symbol*>& symbols)
        : rows_(rows), functions_(functions), files_(files), code_(code), symbols_(symbols) {}

    void unit(Dwarf_Die* cu) {
        Dwarf_Attribute attr;
        const char* dir = dwarf_formstring(dwarf_attr(cu, DW_AT_comp_dir, &attr));
        // Set before the lines and functions are read, since intern() completes relative paths
        // with it. A unit without the attribute leaves it empty, and its relative paths stay
        // relative.
        comp_dir_ = dir ? dir : "";
        read_lines(cu);
        walk(cu);
    }

private:
    // A path relative to the unit's compilation directory is made whole
    // ("build/../src/a.c" as "src/a.c"), so that tools reading the
    // probes' output find the file from anywhere.
    std::uint32_t intern(const char* path) {
        if (!path) return SourceLines::kNoFile;
        std::filesystem::path p(path);
        if (p.is_relative() && !comp_dir_.empty()) p = std::filesystem::path(comp_dir_) / p;
        std::string whole = p.lexically_normal().string();
        // The number offered is the position the path takes if it is new; a known path keeps its
        // first number and files_ does not grow. The index holds its own copy, so the string can
        // be moved into files_ afterwards.
        auto [it, fresh] = index_.emplace(whole, static_cast<std::uint32_t>(files_.size()));
        if (fresh) files_.push_back(std::move(whole));
        return it->second;
    }

    void read_lines(Dwarf_Die* cu) {
        Dwarf_Lines* lines = nullptr;
        std::size_t n = 0;
        if (dwarf_getsrclines(cu, &lines, &n) != 0) return;
        // A line entry gives only a start, so each row ends at the address of the next entry.
        // Entries at 0x100 and 0x104 and an end of sequence at 0x10a give the rows 0x100 to 0x104
        // and 0x104 to 0x10a. The end marker makes no row itself, or it would claim the gap up to
        // the next sequence.
        for (std::size_t i = 0; i + 1 < n; ++i) {
            Dwarf_Line* line = dwarf_onesrcline(lines, i);
            Dwarf_Line* next = dwarf_onesrcline(lines, i + 1);
            bool end = false;
            if (!line || !next || dwarf_lineendsequence(line, &end) != 0 || end) continue;
            Dwarf_Addr a = 0, b = 0;
            int lineno = 0;
            // Of several entries at one address, only the last has a later neighbour, so the
            // earlier ones are dropped here as empty.
            if (dwarf_lineaddr(line, &a) != 0 || dwarf_lineaddr(next, &b) != 0 || b <= a) continue;
            if (dwarf_lineno(line, &lineno) != 0 || lineno < 0) lineno = 0;
            const auto start = static_cast<std::uint32_t>(a);
            if (!code_.holds(start)) continue;
            rows_.push_back({start, static_cast<std::uint32_t>(b), intern(dwarf_linesrc(line, nullptr, nullptr)),
                             static_cast<std::uint32_t>(lineno)});
        }
    }

    // Goes down into namespaces and types, where member functions may be found, but not into
    // function bodies. Inlined calls therefore get no entry, and their addresses belong to the
    // function around them.
    void walk(Dwarf_Die* parent) {
        Dwarf_Die child;
        if (dwarf_child(parent, &child) != 0) return;
        do {
            switch (dwarf_tag(&child)) {
                case DW_TAG_subprogram: function(&child); break;
                case DW_TAG_namespace:
                case DW_TAG_class_type:
                case DW_TAG_structure_type:
                case DW_TAG_union_type: walk(&child); break;
                default: break;
            }
        } while (dwarf_siblingof(&child, &child) == 0);
    }

    void function(Dwarf_Die* die) {
        Dwarf_Addr base = 0, lo = 0, hi = 0;
        std::ptrdiff_t offset = 0;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges;
        // The returned offset is the cursor for the next call; 0 ends the list and a negative
        // value is an error, which ends it too. Bit 0 of the start is cleared because it marks
        // Thumb code and is not part of the address.
        while ((offset = dwarf_ranges(die, offset, &base, &lo, &hi)) > 0)
            if (hi > lo && code_.holds(static_cast<std::uint32_t>(lo)))
                ranges.push_back({static_cast<std::uint32_t>(lo) & ~1u, static_cast<std::uint32_t>(hi)});
        // Declarations and functions that exist only inlined have no code range of their own.
        if (ranges.empty()) return;
        // The symbol at the function's start is its full name (the DWARF
        // name of a function in an anonymous namespace, or of a clone,
        // says less).
        std::string name;
        if (auto it = symbols_.find(ranges.front().first); it != symbols_.end()) name = demangle(it->second->name);
        if (name.empty()) {
            Dwarf_Attribute attr;
            // The integrating lookup follows references to the declaration or abstract instance,
            // where a definition often leaves its name. The MIPS attribute is the older form of
            // the same thing.
            const char* linkage = dwarf_formstring(dwarf_attr_integrate(die, DW_AT_linkage_name, &attr));
            if (!linkage) linkage = dwarf_formstring(dwarf_attr_integrate(die, DW_AT_MIPS_linkage_name, &attr));
            if (linkage) name = demangle(linkage);
            else if (const char* plain = dwarf_diename(die)) name = plain;
        }
        if (name.empty()) return;
        int line = 0;
        if (dwarf_decl_line(die, &line) != 0 || line < 0) line = 0;
        const std::uint32_t file = intern(dwarf_decl_file(die));
        // A function split into several pieces gets one entry for each, all with the same name and
        // declaration.
        for (const auto& [a, b] : ranges) functions_.push_back({name, file, static_cast<std::uint32_t>(line), a, b});
    }

    std::vector<LineRow>& rows_;
    std::vector<SourceFunction>& functions_;
    std::vector<std::string>& files_;
    const CodeRanges& code_;
    const std::unordered_map<std::uint32_t, const Symbol*>& symbols_;
    std::unordered_map<std::string, std::uint32_t> index_;
    std::string comp_dir_;
};

// Needs a table from sort_and_clip(). The search finds the first entry starting after the address,
// and the one before it is the only candidate. With entries 0x100 to 0x110 and 0x120 to 0x130,
// 0x118 steps back to the first, lies past its end and gives null. The pointer holds only until
// the table changes.
template <class T>
const T* holding(const std::vector<T>& table, std::uint32_t addr) {
    auto it = std::upper_bound(table.begin(), table.end(), addr,
                               [](std::uint32_t a, const T& x) { return a < x.start; });
    if (it == table.begin()) return nullptr;
    --it;
    return addr < it->end ? &*it : nullptr;
}

// Sorted by start; each entry ends where the next begins at the latest,
// and entries left empty go.
template <class T>
void sort_and_clip(std::vector<T>& table) {
    std::stable_sort(table.begin(), table.end(), [](const T& a, const T& b) { return a.start < b.start; });
    // With 0x100 to 0x140 and 0x120 to 0x130, the first is cut to end at 0x120, and 0x130 to 0x140
    // then belongs to neither. Of entries with the same start, all but the last in table order
    // become empty and are erased.
    for (std::size_t i = 0; i + 1 < table.size(); ++i) table[i].end = std::min(table[i].end, table[i + 1].start);
    table.erase(std::remove_if(table.begin(), table.end(), [](const T& x) { return x.end <= x.start; }),
                table.end());
}

std::string base_name(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace

// A file that cannot be opened or has no debug information is no error: the tables then hold only
// what the symbols give.
SourceLines SourceLines::read(const std::string& path, const std::vector<Symbol>& symbols) {
    SourceLines out;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        // libelf requires this call before its other functions are used.
        elf_version(EV_CURRENT);
        if (Dwarf* dbg = dwarf_begin(fd, DWARF_C_READ)) {
            const CodeRanges code = code_ranges(dwarf_getelf(dbg));
            std::unordered_map<std::uint32_t, const Symbol*> by_start;
            // Names starting with '$' are ARM mapping symbols, which mark switches between code
            // and data and name no function. Where several symbols share a start, emplace() keeps
            // the first.
            for (const Symbol& s : symbols)
                if (s.is_function && !s.name.empty() && s.name[0] != '$') by_start.emplace(s.value & ~1u, &s);
            Reader reader(out.rows_, out.functions_, out.files_, code, by_start);
            Dwarf_Off off = 0, next = 0;
            std::size_t header = 0;
            while (dwarf_nextcu(dbg, off, &next, &header, nullptr, nullptr, nullptr) == 0) {
                Dwarf_Die cu;
                // The unit's top entry lies right after its header, so the header size is added to
                // the unit's offset.
                if (dwarf_offdie(dbg, off + header, &cu)) reader.unit(&cu);
                off = next;
            }
            dwarf_end(dbg);
        }
        ::close(fd);
    }
    // Both tables must be sorted before add_symbols(), which looks up addresses in them.
    sort_and_clip(out.rows_);
    sort_and_clip(out.functions_);
    out.add_symbols(symbols);
    return out;
}

// The ELF's function symbols name the code that no debug information
// covers (routines in assembly, an image built without -g), each up to
// its size or the next function.
void SourceLines::add_symbols(const std::vector<Symbol>& symbols) {
    std::map<std::uint32_t, const Symbol*> by_start;
    for (const Symbol& s : symbols) {
        if (!s.is_function || s.name.empty() || s.name[0] == '$') continue;
        const Symbol*& slot = by_start[s.value & ~1u];
        // Aliases share one address; the symbol with the largest size is taken, and the first one
        // on a tie.
        if (!slot || s.size > slot->size) slot = &s;
    }
    std::vector<SourceFunction> added;
    for (auto it = by_start.begin(); it != by_start.end(); ++it) {
        const std::uint32_t start = it->first;
        // Debug information wins: a symbol that starts anywhere inside a known function is
        // skipped, not only one at its start.
        if (function_at(start)) continue;
        auto following = std::next(it);
        // For a symbol at 0x200 with the next at 0x240, a size of 0x10 ends it at 0x210, and a
        // size of 0 at 0x240. The last symbol has no next one and gets at most 4 bytes.
        std::uint32_t end = following != by_start.end() ? following->first : start + 4;
        if (it->second->size != 0) end = std::min(end, start + it->second->size);
        SourceFunction f{demangle(it->second->name), kNoFile, 0, start, end};
        // Assembly may have line rows without function entries; the row at the start then serves
        // as the place of declaration.
        if (const LineRow* row = row_at(start)) {
            f.file = row->file;
            f.line = row->line;
        }
        added.push_back(std::move(f));
    }
    if (added.empty()) return;
    // Functions from debug information come first where both start at once.
    functions_.insert(functions_.end(), std::make_move_iterator(added.begin()), std::make_move_iterator(added.end()));
    // Sorting again puts the new entries in order and cuts those that run into a function known
    // from debug information.
    sort_and_clip(functions_);
}

const std::string& SourceLines::file(std::uint32_t i) const {
    // Static, so that the reference returned for an index outside the table stays valid.
    static const std::string none;
    return i < files_.size() ? files_[i] : none;
}

const SourceFunction* SourceLines::function_at(std::uint32_t addr) const { return holding(functions_, addr); }
const LineRow* SourceLines::row_at(std::uint32_t addr) const { return holding(rows_, addr); }

SourceLocation SourceLines::lookup(std::uint32_t addr) const {
    SourceLocation at;
    if (const SourceFunction* f = function_at(addr)) {
        at.function = f->name;
        at.function_start = f->start;
    }
    if (const LineRow* row = row_at(addr); row && row->line != 0) {
        at.file = file(row->file);
        at.line = row->line;
    }
    return at;
}

std::string SourceLines::file_line(std::uint32_t addr) const {
    const SourceLocation at = lookup(addr);
    if (at.line == 0) return "";
    return base_name(at.file) + ":" + std::to_string(at.line);
}

// The line where the function is declared, unlike file_line(), which gives the line of one
// address.
std::string SourceLines::declared_at(const SourceFunction& f) const {
    if (f.line == 0 || f.file == kNoFile) return "";
    return base_name(file(f.file)) + ":" + std::to_string(f.line);
}

// Four forms are possible: "f at a.c:12" with both known, "f+0x8" without a line, "at a.c:12"
// without a function, and "no symbol" with neither. The offset is left out at the function's first
// address, and wherever a line says more.
std::string SourceLines::describe(std::uint32_t addr) const {
    const SourceLocation at = lookup(addr);
    std::string out;
    if (!at.function.empty()) {
        out = at.function;
        if (at.line == 0 && addr != at.function_start) {
            char buf[16];
            std::snprintf(buf, sizeof buf, "+0x%x", addr - at.function_start);
            out += buf;
        }
    }
    if (at.line != 0) out += (out.empty() ? "" : " ") + std::string("at ") + base_name(at.file) + ":" +
                             std::to_string(at.line);
    return out.empty() ? "no symbol" : out;
}

}  // namespace ep7312::probe
