// Target description and thread list documents.
#include "host/gdb_xml.h"

#include <cstdio>

#include "probe/xml_escape.h"

namespace emuhost::gdb {

using ep7312::probe::xml_escape;

namespace {

std::string build_target_description() {
    std::string xml =
        "<?xml version=\"1.0\"?>\n"
        "<!DOCTYPE target SYSTEM \"gdb-target.dtd\">\n"
        "<target version=\"1.0\">\n"
        "  <architecture>armv4t</architecture>\n"
        "  <feature name=\"org.gnu.gdb.arm.core\">\n";
    // The numbers must run on without a gap: r0 to r12 take regnum 0 to 12 here, and sp, lr, pc
    // and cpsr go on with 13 to 16 below.
    for (int r = 0; r <= 12; ++r)
        xml += "    <reg name=\"r" + std::to_string(r) + "\" bitsize=\"32\" type=\"uint32\" regnum=\"" +
               std::to_string(r) + "\"/>\n";
    xml +=
        "    <reg name=\"sp\" bitsize=\"32\" type=\"data_ptr\" regnum=\"13\"/>\n"
        "    <reg name=\"lr\" bitsize=\"32\" regnum=\"14\"/>\n"
        "    <reg name=\"pc\" bitsize=\"32\" type=\"code_ptr\" regnum=\"15\"/>\n"
        "    <reg name=\"cpsr\" bitsize=\"32\" regnum=\"16\"/>\n"
        "  </feature>\n"
        "</target>\n";
    return xml;
}

}  // namespace

// The document is built on the first call and kept in a static, so the returned reference stays
// valid until the program exits.
const std::string& target_description() {
    static const std::string xml = build_target_description();
    return xml;
}

std::string threads_document(const std::vector<Task>& tasks) {
    std::string xml = "<?xml version=\"1.0\"?>\n<threads>\n";
    for (const Task& task : tasks) {
        char id[16];
        // A 32-bit id prints as at most 8 hex digits, so 16 bytes hold it with its terminator.
        std::snprintf(id, sizeof id, "%x", task.id);
        xml += "  <thread id=\"" + std::string(id) + "\" core=\"0\" name=\"" + xml_escape(task.name) + "\">" +
               xml_escape(describe_task(task)) + "</thread>\n";
    }
    xml += "</threads>\n";
    return xml;
}

std::string xfer_chunk(std::string_view document, std::size_t offset, std::size_t length) {
    // A read at or past the end gets a bare "l"; without this test substr would throw for an
    // offset beyond the size.
    if (offset >= document.size()) return "l";
    const std::string_view piece = document.substr(offset, length);
    // substr cuts the piece at the document's end, so its real size decides: of 10 bytes, offset 0
    // length 4 gives "m" and 4 bytes, offset 8 length 4 gives "l" and 2.
    const bool last = offset + piece.size() >= document.size();
    return (last ? "l" : "m") + std::string(piece);
}

}  // namespace emuhost::gdb
