// The real debugger against the real emulator: ep7312-emu started with
// --gdb 0 --gdb-wait on an image, gdb-multiarch run in batch mode against
// it. Every wait has a wall-clock bound as a safety net only; what the
// tests check happens in emulated time.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "board/board.h"
#include "common/emu_process.h"

namespace gdbtest {

constexpr int kBoundMs = 60000;

inline std::string demo_image() { return std::string(MERIDOX_FIRMWARE_DIR) + "/meridox.elf"; }

inline std::string gdb_program() {
    for (const char* p : {"/usr/bin/gdb-multiarch", "/usr/local/bin/gdb-multiarch"})
        if (access(p, X_OK) == 0) return p;
    return "";
}

// Why an image cannot serve these tests yet ("" when it can).
inline std::string missing(const std::string& image, const std::vector<std::string>& symbols) {
    if (gdb_program().empty()) return "gdb-multiarch is not installed";
    if (access(image.c_str(), R_OK) != 0) return image + " is not built yet";
    ep7312::Board board;
    const auto loaded = board.load_elf(image);
    if (!loaded.ok) return loaded.error;
    for (const auto& s : symbols)
        if (!board.symbol(s)) return image + " has no symbol " + s + " yet";
    return "";
}

// A temporary directory for the UART file of one emulator.
class TempDir {
public:
    TempDir() {
        char tmpl[] = "/tmp/meridox-gdb-XXXXXX";
        if (mkdtemp(tmpl)) path_ = tmpl;
    }
    ~TempDir() {
        if (!path_.empty()) std::system(("rm -rf '" + path_ + "'").c_str());
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// ep7312-emu serving GDB on a port it picks, halted until GDB continues.
// UART1 goes to a file so that the console never blocks the board.
class Emulator {
public:
    explicit Emulator(const std::string& image, const std::vector<std::string>& more = {})
        : uart_(dir_.path() + "/uart1.txt"), child_(arguments(image, more)) {
        if (!child_.started() || !child_.wait_for_err("GDB server on 127.0.0.1:")) return;
        child_.wait_for_err(", waiting");
        std::smatch m;
        const std::string err = child_.err();
        if (std::regex_search(err, m, std::regex("127\\.0\\.0\\.1:([0-9]+)"))) port_ = std::stoi(m[1]);
    }
    int port() const { return port_; }
    std::string uart() const { return read_file(uart_); }
    emutest::EmuChild& child() { return child_; }

private:
    std::vector<std::string> arguments(const std::string& image, const std::vector<std::string>& more) const {
        std::vector<std::string> args = {"--gdb", "0", "--gdb-wait", "--fast", "--serial1", "file:" + uart_};
        args.insert(args.end(), more.begin(), more.end());
        args.push_back(image);
        return args;
    }

    TempDir dir_;
    std::string uart_;
    emutest::EmuChild child_;
    int port_ = 0;
};

struct GdbResult {
    std::string out;  // standard output and error together
    int status = -1;
    bool timed_out = false;
};

// gdb-multiarch -batch with the given commands after attaching.
// `while_running(pid)` is polled until the debugger ends; it may signal it.
inline GdbResult run_gdb(int port, const std::string& image, const std::vector<std::string>& commands,
                         const std::function<void(pid_t)>& while_running = {}) {
    TempDir dir;
    const std::string log = dir.path() + "/gdb.out";
    std::vector<std::string> args = {gdb_program(), "-batch", "-nx",
                                     "-ex", "set architecture armv4t",
                                     "-ex", "set pagination off",
                                     "-ex", "set width 0",
                                     "-ex", "set remotetimeout 20",
                                     "-ex", "target remote 127.0.0.1:" + std::to_string(port)};
    for (const auto& c : commands) {
        args.push_back("-ex");
        args.push_back(c);
    }
    args.push_back(image);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        emutest::die_with_parent(parent);
        const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int in = open("/dev/null", O_RDONLY);
        dup2(in, 0);
        dup2(out, 1);
        dup2(out, 2);
        for (int fd = 3; fd < 256; ++fd) close(fd);
        setpgid(0, 0);  // a SIGINT for the debugger alone
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    GdbResult r;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBoundMs);
    int wstatus = 0;
    for (;;) {
        if (waitpid(pid, &wstatus, WNOHANG) == pid) break;
        if (std::chrono::steady_clock::now() > deadline) {
            r.timed_out = true;
            kill(pid, SIGKILL);
            waitpid(pid, &wstatus, 0);
            break;
        }
        if (while_running) while_running(pid);
        poll(nullptr, 0, 20);
    }
    r.status = emutest::decode_status(wstatus);
    r.out = read_file(log);
    return r;
}

// The text of the first line that matches `pattern` ("" if none).
inline std::string line_matching(const std::string& text, const std::string& pattern) {
    std::istringstream in(text);
    const std::regex re(pattern);
    for (std::string line; std::getline(in, line);)
        if (std::regex_search(line, re)) return line;
    return "";
}

}  // namespace gdbtest
