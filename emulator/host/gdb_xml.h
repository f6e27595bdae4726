// XML documents served to the debugger through qXfer: the target
// description and the thread list.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "host/gdb_threads.h"

namespace emuhost::gdb {

// ARMv4T core registers r0..r12, sp, lr, pc, cpsr, numbered 0..16.
const std::string& target_description();

// <threads> list with ids in hex, names and the extra-info text.
std::string threads_document(const std::vector<Task>& tasks);

// One qXfer read of [offset, offset+length) of a document: "m" + data
// while more follows, "l" + data for the last piece.
std::string xfer_chunk(std::string_view document, std::size_t offset, std::size_t length);

}  // namespace emuhost::gdb
