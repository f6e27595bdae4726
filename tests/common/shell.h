// A shell command run to its end: what it printed on standard output (add
// " 2>&1" to the command for standard error too) and its wait status, -1
// when it could not be started.
#pragma once

#include <cstdio>
#include <string>

namespace testshell {

struct ShellRun {
    std::string out;
    int status = -1;
};

inline ShellRun run_shell(const std::string& command) {
    ShellRun r;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return r;
    char buf[4096];
    for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) r.out.append(buf, n);
    r.status = pclose(p);
    return r;
}

}  // namespace testshell
