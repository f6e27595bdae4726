// The ep7312-emu program as a child process: run it to its end with given
// arguments and standard input, or start it and talk to it while it runs.
// Every wait has a bound, so a hung program fails the test instead of
// hanging it.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace emutest {

inline constexpr int kWallBoundMs = 30000;   // a safety bound, never a measurement

struct Outcome {
    int status = -1;        // exit status; 128 + N when killed by signal N
    std::string out, err;   // standard output and error, as written
    bool timed_out = false; // killed at the wall-clock bound
};

// In a child just forked: end with the test program, however that ends (an
// abort included), so that no emulator outlives its test.
inline void die_with_parent(pid_t parent) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
}

inline int decode_status(int wstatus) {
    if (WIFEXITED(wstatus)) return WEXITSTATUS(wstatus);
    if (WIFSIGNALED(wstatus)) return 128 + WTERMSIG(wstatus);
    return -1;
}

// A running ep7312-emu with pipes on its standard output and error and,
// when `input` is given, on its standard input (else /dev/null).
class EmuChild {
public:
    EmuChild(const std::vector<std::string>& args, const std::optional<std::string>& input = {}) {
        int in[2] = {-1, -1}, out[2], err[2];
        if (input && pipe(in) != 0) return;
        if (pipe(out) != 0 || pipe(err) != 0) return;
        const pid_t parent = getpid();
        pid_ = fork();
        if (pid_ == 0) {
            die_with_parent(parent);
            int stdin_fd = input ? in[0] : open("/dev/null", O_RDONLY);
            dup2(stdin_fd, 0);
            dup2(out[1], 1);
            dup2(err[1], 2);
            for (int fd = 3; fd < 256; ++fd) close(fd);
            std::vector<char*> argv;
            argv.push_back(const_cast<char*>(MERIDOX_EMU));
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(MERIDOX_EMU, argv.data());
            _exit(127);
        }
        close(out[1]);
        close(err[1]);
        out_fd_ = out[0];
        err_fd_ = err[0];
        if (input) {
            close(in[0]);
            signal(SIGPIPE, SIG_IGN);
            std::string_view rest = *input;
            while (!rest.empty()) {
                ssize_t n = write(in[1], rest.data(), rest.size());
                if (n <= 0) break;
                rest.remove_prefix(static_cast<std::size_t>(n));
            }
            close(in[1]);
        }
    }
    ~EmuChild() {
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (out_fd_ >= 0) close(out_fd_);
        if (err_fd_ >= 0) close(err_fd_);
    }
    EmuChild(const EmuChild&) = delete;
    EmuChild& operator=(const EmuChild&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    // Read standard error until it holds `text` (true) or the bound passes.
    bool wait_for_err(const std::string& text, int bound_ms = kWallBoundMs) {
        auto seen = [&] { return err_.find(text) != std::string::npos; };
        pump_until(seen, bound_ms);
        return seen();
    }

    // Read standard output until it holds `text` (true) or the bound passes.
    bool wait_for_out(const std::string& text, int bound_ms = kWallBoundMs) {
        auto seen = [&] { return out_.find(text) != std::string::npos; };
        pump_until(seen, bound_ms);
        return seen();
    }

    // Read both pipes to their end, reap the child (killing it at the
    // bound) and return what it did.
    Outcome finish(int bound_ms = kWallBoundMs) {
        Outcome o;
        o.timed_out = !pump_until([] { return false; }, bound_ms);
        if (o.timed_out) kill(pid_, SIGKILL);
        int wstatus = 0;
        waitpid(pid_, &wstatus, 0);
        reaped_ = true;
        o.status = decode_status(wstatus);
        o.out = out_;
        o.err = err_;
        return o;
    }

    const std::string& err() const { return err_; }
    const std::string& out() const { return out_; }

private:
    // Pumps output until done() or both pipes end (true), or the bound (false).
    template <class Done>
    bool pump_until(Done done, int bound_ms) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(bound_ms);
        while (!done()) {
            pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
            if (out_fd_ < 0 && err_fd_ < 0) return true;
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now()).count();
            if (left <= 0) return false;
            if (poll(fds, 2, static_cast<int>(left)) <= 0) continue;
            drain(out_fd_, fds[0].revents, out_);
            drain(err_fd_, fds[1].revents, err_);
        }
        return true;
    }
    static void drain(int& fd, short revents, std::string& into) {
        if (fd < 0 || !(revents & (POLLIN | POLLHUP | POLLERR))) return;
        char buf[4096];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0) {
            into.append(buf, static_cast<std::size_t>(n));
        } else {
            close(fd);
            fd = -1;
        }
    }

    pid_t pid_ = -1;
    bool reaped_ = false;
    int out_fd_ = -1, err_fd_ = -1;
    std::string out_, err_;
};

// Run ep7312-emu to its end.
inline Outcome run_emu(const std::vector<std::string>& args,
                       const std::optional<std::string>& input = {}) {
    EmuChild child(args, input);
    if (!child.started()) return {};
    return child.finish();
}

inline std::string test_image(const std::string& name, const char* suffix = ".elf") {
    return std::string(MERIDOX_FIRMWARE_DIR) + "/tests/" + name + suffix;
}

}  // namespace emutest
