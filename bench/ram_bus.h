// 1 MiB of RAM at address 0, all of it on the core's fast path: the bus of
// the benchmarks that run code without a board.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "cpu/bus.h"

class BenchRamBus final : public armemu::UniformBus<BenchRamBus> {
    friend armemu::UniformBus<BenchRamBus>;

public:
    static constexpr std::uint32_t kSize = 1u << 20;
    BenchRamBus() : ram_(kSize) { region_ = {.base = 0, .size = kSize, .host = ram_.data(), .writable = true}; }
    std::uint8_t* ram() { return ram_.data(); }
    const armemu::FastRegion* fast_regions(std::size_t& count) override {
        count = 1;
        return &region_;
    }

private:
    template <class T> bool get(std::uint32_t a, T& v) {
        if (a > kSize - sizeof v) return false;
        std::memcpy(&v, &ram_[a], sizeof v);
        return true;
    }
    template <class T> bool put(std::uint32_t a, T v) {
        if (a > kSize - sizeof v) return false;
        std::memcpy(&ram_[a], &v, sizeof v);
        return true;
    }
    std::vector<std::uint8_t> ram_;
    armemu::FastRegion region_;
};
