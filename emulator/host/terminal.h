// The user's terminal: raw mode while the board owns it, restored on every
// way out (normal return, exit(), every signal that ends the program), and
// the program's own messages on standard error.
#pragma once

#include <string>
#include <string_view>

namespace emuhost {

// Put terminal `fd` into raw mode (no echo, no line editing, no signals
// from keys, no output translation). Saves the old settings once and arms
// the restore. False if fd is not a terminal.
bool enter_raw_mode(int fd);
// Give the terminal back its saved settings; safe from a signal handler and
// safe to call more than once.
void restore_terminal();
bool in_raw_mode();

// Catch every signal whose default action ends the process (SIGINT,
// SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGALRM, SIGXCPU, ...): the terminal is
// restored at once and the signal is remembered for the run loop, which
// stops between slices, and for waits on output, which give up; a second
// such signal ends the program the default way. Program faults (SIGSEGV,
// SIGABRT, ...) restore the terminal and then take their default action.
// SIGTSTP is ignored while the terminal is raw, SIGPIPE always.
void install_signal_handlers();
// The signal that asked the program to stop, 0 if none.
int stop_signal();
// The run is over and its outputs are being closed: from now on every
// such signal (a second one too) is only remembered, so that no file is
// cut; the program then ends with 128 + the first signal's number.
void begin_closing();

// Text with every LF written as CR LF, as a terminal in raw mode shows it.
std::string raw_lines(std::string_view text);

// Lines the program writes to standard error as the terminal is to show
// them: while it is raw, each LF as CR LF and the first line on a line of
// its own when the console's output stopped in mid-line; otherwise as
// they are. Every write to standard error comes through here, and the
// console's output held back for standard output goes out first (see
// set_before_standard_error), so the two keep their order in one file.
std::string own_lines(std::string_view text);
// What to do before the program writes to standard error (null: nothing).
void set_before_standard_error(void (*before)());

// "ep7312-emu: TEXT" on standard error, ended by CR LF while the terminal
// is raw and by LF otherwise; on the raw terminal it starts on a line of
// its own when the console's output stopped in mid-line.
void note(std::string_view text);
// The console's output on the terminal ends at the start of a line, or
// not (told by the terminal's serial line after each write).
void console_at_line_start(bool at_start);

}  // namespace emuhost
