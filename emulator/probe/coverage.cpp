// The coverage counts and the lcov tracefile made of them.
#include "probe/coverage.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>

namespace ep7312::probe {

namespace {

// Rows closer than this share one segment of counts.
constexpr std::uint32_t kSegmentGap = 4096;

std::string test_name(const std::string& test) {
    std::string name = test;
    for (char& c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) c = '_';
    return name;
}

std::string lcov_name(const std::string& name) {
    std::string out = name;
    std::replace(out.begin(), out.end(), ',', ';');
    return out;
}

// Counts of one line of one file.
struct LineCounts {
    // The largest count among the line's instructions, over all of its rows, not their sum.
    std::uint64_t hits = 0;
    struct Branch {
        std::uint64_t ran, held;
    };
    std::vector<Branch> branches;  // the conditional instructions, by address
};

struct FileCounts {
    std::map<std::uint32_t, LineCounts> lines;
    // name -> (declaration line, entries)
    std::map<std::string, std::pair<std::uint32_t, std::uint64_t>> functions;
};

}  // namespace

// Lays out the counters: nearby rows are merged into spans, functions outside them get small spans
// of their own, and each span becomes a segment of zeroed counts.
Coverage::Coverage(SourceLines lines, CodeMap code) : lines_(std::move(lines)), code_(std::move(code)) {
    // Rows are sorted and do not overlap: merge the near ones.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> spans;
    // Rows 0x1000-0x1040 and 0x1100-0x1120 are 0xC0 bytes apart and share a span; a next row at
    // 0x3000 is 0x1EE0 bytes further on, more than kSegmentGap, and opens a new one.
    for (const LineRow& r : lines_.rows()) {
        if (!spans.empty() && r.start - spans.back().second <= kSegmentGap && r.start >= spans.back().second)
            spans.back().second = std::max(spans.back().second, r.end);
        else
            spans.push_back({r.start & ~1u, r.end});
    }
    // A function whose start no row covers still needs a counter there, since tracefile() reads
    // its entry count from that address; four bytes hold one ARM instruction.
    for (const SourceFunction& f : lines_.functions()) {
        if (f.file == SourceLines::kNoFile) continue;
        bool inside = false;
        for (const auto& s : spans) inside |= f.start >= s.first && f.start < s.second;
        if (!inside) spans.push_back({f.start & ~1u, f.start + 4});
    }
    for (const auto& [first, end] : spans) {
        Segment s;
        s.base = first;
        // Rounded up to whole halfwords, one counter each. A Thumb instruction has its own
        // counter; an ARM instruction uses that of its first halfword.
        s.bytes = (end - first + 1) & ~1u;
        s.ran.assign(s.bytes / 2, 0);
        s.held.assign(s.bytes / 2, 0);
        // segments_ must not grow or shrink after this loop, because last_ points into it.
        segments_.push_back(std::move(s));
    }
}

std::unique_ptr<Coverage> Coverage::for_image(const std::string& path, const std::vector<Symbol>& symbols,
                                              std::string& error) {
    SourceLines lines = SourceLines::read(path, symbols);
    if (!lines.has_lines()) {
        error = path + ": no line information to count coverage by (build the image with -g)";
        return nullptr;
    }
    // A code map that cannot be read is no error here: the whole image is then decoded as ARM
    // code.
    return std::make_unique<Coverage>(std::move(lines), CodeMap::read(path));
}

// Adds `times` to each of the n addresses; those outside every segment, such as code without line
// information, are dropped.
void Coverage::executed(const std::uint32_t* at, unsigned n, std::uint64_t times) {
    for (unsigned i = 0; i < n; ++i)
        if (Segment* s = segment(at[i])) s->ran[(at[i] - s->base) >> 1] += times;
}

void Coverage::passed(std::uint32_t at, std::uint64_t times) {
    if (Segment* s = segment(at)) s->held[(at - s->base) >> 1] += times;
}

const Coverage::Segment* Coverage::find(std::uint32_t addr) const {
    // The subtraction is unsigned, so an address below the base wraps to a huge offset and one
    // comparison checks both ends.
    for (const Segment& s : segments_)
        if (addr - s.base < s.bytes) return &s;
    return nullptr;
}

std::uint64_t Coverage::executions(std::uint32_t addr) const {
    const Segment* s = find(addr);
    return s ? s->ran[(addr - s->base) >> 1] : 0;
}

std::uint64_t Coverage::passes(std::uint32_t addr) const {
    const Segment* s = find(addr);
    return s ? s->held[(addr - s->base) >> 1] : 0;
}

// Only the counts are zeroed; the segments stay in place, so last_ remains valid.
void Coverage::clear() {
    for (Segment& s : segments_) {
        std::fill(s.ran.begin(), s.ran.end(), 0);
        std::fill(s.held.begin(), s.held.end(), 0);
    }
}

// Works in two passes: the first decodes every row's instructions and gathers counts by file and
// line, the second prints one record per file. The engines' pending counts must have been flushed
// before, or they are missing here.
std::string Coverage::tracefile(const std::string& test, const ReadMemory& read) const {
    std::map<std::string, FileCounts> files;  // by path: the records in path order
    for (const LineRow& r : lines_.rows()) {
        if (r.line == 0 || r.file == SourceLines::kNoFile) continue;
        LineCounts& line = files[lines_.file(r.file)].lines[r.line];
        std::uint32_t until = 0;
        CodeMap::Kind kind = code_.at(r.start, until);
        // The second condition ends the loop when the address wraps past the top of the address
        // space.
        for (std::uint32_t a = r.start; a < r.end && a >= r.start;) {
            // The kind is looked up again only on reaching the next mark; until 0 means that no
            // mark follows.
            if (until != 0 && a >= until) kind = code_.at(a, until);
            if (kind == CodeMap::Kind::Data) {
                // Jumps over the literal pool to the next mark, or to the row's end if that comes
                // first.
                a = until != 0 && until < r.end ? until : r.end;
                continue;
            }
            const bool thumb = kind == CodeMap::Kind::Thumb;
            const std::uint32_t size = thumb ? 2 : 4;
            // Rounds up to the next instruction boundary: an ARM row starting at 0x1002 continues
            // at 0x1004.
            if (a & (size - 1)) {  // a row that starts inside an instruction
                a = (a + size - 1) & ~(size - 1);
                continue;
            }
            std::uint32_t word = 0;
            bool conditional = false;
            if (read && read(a, &word, size)) {
                // Thumb's conditional branches have 0xD in the top four bits and a condition below
                // 0xE; 0xD1FE (BNE) qualifies, 0xDF00 (SWI) does not. An ARM word carries its
                // condition in the top four bits, where 0xE means always. If the code cannot be
                // read, the instruction counts as unconditional.
                conditional = thumb ? (word >> 12) == 0xD && ((word >> 8) & 15) < 0xE : (word >> 28) < 0xE;
            }
            const std::uint64_t ran = executions(a), held = passes(a);
            // Taking the maximum keeps a line of three instructions that each ran 5 times at 5,
            // not 15.
            line.hits = std::max(line.hits, conditional ? held : ran);
            if (conditional) line.branches.push_back({ran, held});
            a += size;
        }
    }
    for (const SourceFunction& f : lines_.functions()) {
        if (f.file == SourceLines::kNoFile) continue;
        FileCounts& fc = files[lines_.file(f.file)];
        // emplace keeps the first function of a given name within a file and ignores later ones.
        fc.functions.emplace(lcov_name(f.name), std::make_pair(f.line, executions(f.start)));
    }

    std::string out;
    char buf[256];
    const std::string tn = "TN:" + test_name(test) + "\n";
    for (const auto& [path, fc] : files) {
        // (what genhtml cannot show, it refuses: the C library's and the
        // compiler's own sources, say, where they are not installed)
        std::error_code ec;
        if (!std::filesystem::exists(path, ec)) continue;
        out += tn;
        out += "SF:" + path + "\n";
        // functions by their line, then name
        std::vector<std::pair<std::uint32_t, std::string>> order;
        for (const auto& [name, f] : fc.functions) order.push_back({f.first, name});
        std::sort(order.begin(), order.end());
        unsigned fh = 0;
        for (const auto& [line, name] : order) out += "FN:" + std::to_string(line) + "," + name + "\n";
        for (const auto& [line, name] : order) {
            const std::uint64_t n = fc.functions.at(name).second;
            fh += n != 0;
            out += "FNDA:" + std::to_string(n) + "," + name + "\n";
        }
        out += "FNF:" + std::to_string(order.size()) + "\nFNH:" + std::to_string(fh) + "\n";
        unsigned bf = 0, bh = 0;
        for (const auto& [number, line] : fc.lines) {
            for (std::size_t b = 0; b < line.branches.size(); ++b) {
                const LineCounts::Branch& br = line.branches[b];
                for (unsigned outcome = 0; outcome < 2; ++outcome) {
                    // An instruction that ran 10 times and held 3 times gives 3 for outcome 0 and
                    // 7 for outcome 1. This needs held never to exceed ran, or the unsigned
                    // difference wraps.
                    const std::uint64_t taken = outcome == 0 ? br.held : br.ran - br.held;
                    if (br.ran == 0)
                        std::snprintf(buf, sizeof buf, "BRDA:%u,%zu,%u,-\n", number, b, outcome);
                    else
                        std::snprintf(buf, sizeof buf, "BRDA:%u,%zu,%u,%llu\n", number, b, outcome,
                                      static_cast<unsigned long long>(taken));
                    out += buf;
                    ++bf;
                    bh += br.ran != 0 && taken != 0;
                }
            }
        }
        out += "BRF:" + std::to_string(bf) + "\nBRH:" + std::to_string(bh) + "\n";
        unsigned lh = 0;
        for (const auto& [number, line] : fc.lines) {
            out += "DA:" + std::to_string(number) + "," + std::to_string(line.hits) + "\n";
            lh += line.hits != 0;
        }
        out += "LF:" + std::to_string(fc.lines.size()) + "\nLH:" + std::to_string(lh) + "\n";
        out += "end_of_record\n";
    }
    return out;
}

bool Coverage::write(const std::string& path, const std::string& test, const ReadMemory& read,
                     std::string& error) const {
    // The text is complete before the file is opened, so the disk is touched only once there is
    // something to write.
    const std::string text = tracefile(test, read);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        error = path + ": cannot write the coverage: " + std::strerror(errno);
        return false;
    }
    const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // fclose may change errno, so the value from a failed fwrite is kept for the message.
    const int saved = errno;
    // fclose comes first in the condition so that the file is closed even after a failed write;
    // its own failure counts too, as buffered data may be written only then.
    if (std::fclose(f) != 0 || !ok) {
        error = path + ": cannot write the coverage: " + std::strerror(ok ? errno : saved);
        return false;
    }
    return true;
}

}  // namespace ep7312::probe
