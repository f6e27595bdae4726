// Small helpers for the back-ends' file descriptors.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace emuhost {

// Write all of `data`, waiting for the descriptor as needed. False on an
// error such as a closed pipe, or when a signal asks the program to stop
// while it waits (see stop_signal()).
bool write_all(int fd, std::string_view data);
// Write what the descriptor takes without waiting: the number of bytes
// written (possibly 0), or -1 on an error.
long write_now(int fd, std::string_view data);

enum class ReadStatus { Data, NothingYet, Ended };
// Append what can be read now, at most `max` bytes. Ended: end of file, a
// hang-up or an error; the descriptor gives nothing more.
ReadStatus read_ready(int fd, std::string& input, std::size_t max);

// Set O_NONBLOCK and FD_CLOEXEC on a descriptor this program owns.
void make_nonblocking(int fd);

// Keep at most `limit` bytes of `backlog`, dropping the oldest.
void trim_backlog(std::string& backlog, std::size_t limit);

}  // namespace emuhost
