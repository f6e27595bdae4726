// The probes' messages about their outputs as the program says them: with
// the option that asked for the output ("--trace: x: Permission denied"),
// and for a cut output with the option that sets its limit.
#pragma once

#include <string>

#include "probe/probes.h"

namespace emuhost {

const char* probe_output_option(ep7312::probe::ProbeOutput output);  // "--trace"
std::string probe_output_message(ep7312::probe::ProbeOutput output, ep7312::probe::Sink::Trouble trouble,
                                 const std::string& text);
// An output that could not be opened.
std::string probe_open_message(ep7312::probe::ProbeOutput output, const std::string& text);

}  // namespace emuhost
