// The UART on this program's standard input and output. On a terminal the
// terminal goes raw and the Ctrl-A keys apply; from a pipe or a file the
// bytes go to the board as they are, and at the end of the input the
// board simply gets no more.
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "ctrl_a_keys.h"
#include "fd_io.h"
#include "monitor.h"
#include "monitor_prompt.h"
#include "serial.h"
#include "terminal.h"

namespace emuhost {
namespace {

using Clock = std::chrono::steady_clock;

// Output for a pipe or a file is held back up to this much, or this long.
constexpr std::size_t kHeldBytes = 64 * 1024;
constexpr auto kHeldTime = std::chrono::milliseconds(20);

class StdioSerial;
StdioSerial* g_holding = nullptr;   // the one whose output is held back, if any
void release_held();

class StdioSerial final : public SerialBackend {
public:
    explicit StdioSerial(int uart)
        : terminal_(enter_raw_mode(STDIN_FILENO)), hold_(!terminal_ && !isatty(STDOUT_FILENO)) {
        if (terminal_)
            note("UART" + std::to_string(uart) + " on this terminal; Ctrl-A x quits, Ctrl-A h shows the keys");
        if (hold_ && !g_holding) {
            g_holding = this;
            set_before_standard_error(release_held);
        } else {
            hold_ = false;
        }
        held_.reserve(kHeldBytes);
    }
    // The shell's prompt comes on a line of its own, whatever the board
    // sent last.
    ~StdioSerial() override {
        flush();
        release();
        if (g_holding == this) {
            g_holding = nullptr;
            set_before_standard_error(nullptr);
        }
        if (terminal_ && !at_line_start_ && !output_broken_) write_all(STDOUT_FILENO, "\r\n");
        restore_terminal();
    }

    void flush() override {
        if (pending_.empty()) {
            // Held output goes out in time even when the board sends no more
            // (the clock read once in a while: this runs after every slice).
            if (!held_.empty() && ++idle_flushes_ % 16 == 0 && Clock::now() - held_since_ >= kHeldTime) release();
            return;
        }
        at_line_start_ = pending_.back() == '\n';
        if (hold_) {
            if (held_.empty()) held_since_ = Clock::now();
            held_ += pending_;
            pending_.clear();
            if (held_.size() >= kHeldBytes || Clock::now() - held_since_ >= kHeldTime) release();
            return;
        }
        write_out(pending_);
        if (terminal_) console_at_line_start(at_line_start_);
        pending_.clear();
    }

    void release() override {
        if (held_.empty()) return;
        write_out(held_);
        held_.clear();
    }

    void poll_input(std::string& input, std::size_t max) override {
        if (input_ended_) return;
        std::string raw;
        if (read_ready(STDIN_FILENO, raw, max) == ReadStatus::Ended) input_ended_ = true;
        if (!terminal_) {
            input += raw;
            return;
        }
        for (std::size_t i = 0; i < raw.size(); ++i) {
            const char c = raw[i];
            if (prompting_) {
                std::string echo;
                const MonitorPrompt::Outcome o = prompt_.key(c, i + 1 < raw.size(), echo);
                if (!echo.empty()) show(echo);
                if (o == MonitorPrompt::Outcome::Run) commands_.push_back(prompt_.line());
                prompting_ = o == MonitorPrompt::Outcome::Typing;
                continue;
            }
            CtrlAKeys::Result r = keys_.feed(static_cast<std::uint8_t>(c));
            switch (r.action) {
                case CtrlAKeys::Action::Forward: input.push_back(static_cast<char>(r.byte)); break;
                case CtrlAKeys::Action::Quit: quit_ = true; return;
                case CtrlAKeys::Action::Help:
                    note(kCtrlAKeysHelp);
                    show("monitor commands (Ctrl-A c, or GDB's monitor):\n" + std::string(Monitor::help()));
                    break;
                case CtrlAKeys::Action::Monitor:
                    prompting_ = true;
                    prompt_.open();
                    show("\n(monitor) ");
                    break;
                case CtrlAKeys::Action::None: break;
            }
        }
    }

    bool quit_requested() const override { return quit_; }
    bool take_monitor_command(std::string& line) override {
        if (commands_.empty()) return false;
        line = std::move(commands_.front());
        commands_.erase(commands_.begin());
        return true;
    }
    bool is_terminal() const override { return terminal_; }

private:
    // Text on standard error, with the line ends a raw terminal needs.
    static void show(const std::string& text) { write_all(STDERR_FILENO, raw_lines(text)); }

    void write_out(const std::string& bytes) {
        if (!output_broken_ && !write_all(STDOUT_FILENO, bytes))
            output_broken_ = true;   // the reader went away; the board runs on
    }

    bool terminal_;
    bool hold_;               // standard output is a pipe or a file: held back
    std::string held_;        // flushed, not yet written
    Clock::time_point held_since_;
    unsigned idle_flushes_ = 0;
    bool prompting_ = false;
    MonitorPrompt prompt_;
    std::vector<std::string> commands_;
    CtrlAKeys keys_;
    bool quit_ = false;
    bool input_ended_ = false;
    bool output_broken_ = false;
    bool at_line_start_ = true;
};

void release_held() {
    if (g_holding) g_holding->release();
}

}  // namespace

std::unique_ptr<SerialBackend> open_stdio_serial(int uart, std::string&) {
    return std::make_unique<StdioSerial>(uart);
}

}  // namespace emuhost
