// What the translator tells of the host code it makes, for a profiler's
// map of it (the perf tool reads one from /tmp/perf-<pid>.map). One sink
// at a time is set on a Cpu (Cpu::set_host_code_sink); with none set
// nothing is told and nothing is paid. Calls come from inside Cpu::run()
// as the code is made; a sink must not call back into the Cpu. The core
// knows addresses only: naming them (an image's symbols) is the sink's.
#pragma once

#include <cstddef>
#include <cstdint>

namespace armemu {

class HostCodeSink {
public:
    enum class Kind : std::uint8_t {
        Block,  // a translated block: `pc` is its first instruction
        Link,   // the stub of a link from the block at `from` into the one at `pc`
    };
    virtual ~HostCodeSink() = default;
    // `bytes` of host code at `host`, made for guest code at `pc` (bit 0
    // set in Thumb state; `from` likewise, for a link). Code released later
    // is not told: its range may be told again for other code.
    virtual void made(const void* host, std::size_t bytes, Kind kind, std::uint32_t pc, std::uint32_t from) = 0;
};

}  // namespace armemu
