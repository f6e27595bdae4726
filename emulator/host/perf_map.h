// --perf-map: the translator's host code in the map that the perf tool
// reads for code it cannot find in a file (/tmp/perf-<pid>.map, a line
// "START SIZE NAME" per range, START and SIZE in hex), so that `perf
// report` names the translated blocks and the links between them by the
// guest address and the image's function there.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "board/board.h"
#include "cpu/host_code.h"
#include "probe/symbols.h"

namespace emuhost {

class PerfMap final : public armemu::HostCodeSink {
public:
    // The map stops growing past this many bytes (a run that translates
    // without end); finish() says so.
    static constexpr std::uint64_t kLimitBytes = 256ull << 20;

    // The file of this process, created (emptied) and told to board's
    // processor; the image's symbols as loaded now name the addresses.
    // False with `error` set when it cannot be written.
    bool open(ep7312::Board& board, std::string& error);
    static std::string path_of_this_process();
    // Told to the processor no more; the file closed. False with
    // `message` set when it could not all be written; true with `message`
    // set when it was cut at kLimitBytes.
    bool finish(std::string& message);
    ~PerfMap() override;

    void made(const void* host, std::size_t bytes, Kind kind, std::uint32_t pc, std::uint32_t from) override;

private:
    std::string name(std::uint32_t pc);
    ep7312::Board* board_ = nullptr;
    std::FILE* file_ = nullptr;
    std::string path_;
    std::unique_ptr<ep7312::probe::FunctionTable> functions_;
    std::uint64_t bytes_ = 0;
    bool cut_ = false, failed_ = false;
};

}  // namespace emuhost
