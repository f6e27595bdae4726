// What the probes say outside their outputs: the reports, and the notes
// said whatever --quiet says (a cut output, a table that is full).
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "probe/task_table.h"

namespace ep7312::probe {

class Notes {
public:
    // Where each text goes, without the program's name; standard error
    // ("ep7312-emu: ...") when empty.
    explicit Notes(std::function<void(const std::string&)> to) : to_(std::move(to)) {}
    void operator()(const std::string& text) const {
        if (to_) {
            to_(text);
            return;
        }
        std::fprintf(stderr, "ep7312-emu: %s\n", text.c_str());
        std::fflush(stderr);
    }

    // A task block that no table of the probes has room for: said once,
    // whichever table refuses it first.
    void table_full(std::uint32_t tcb) {
        if (table_full_said_) return;
        table_full_said_ = true;
        char buf[32];
        std::snprintf(buf, sizeof buf, "0x%08x", tcb);
        (*this)("the probes follow at most " + std::to_string(TaskTable<int>::kMaxTasks) +
                " task blocks of the kernel's list; task block " + buf + " and any more are not counted");
    }
    void restarted() { table_full_said_ = false; }

private:
    std::function<void(const std::string&)> to_;
    bool table_full_said_ = false;
};

}  // namespace ep7312::probe
