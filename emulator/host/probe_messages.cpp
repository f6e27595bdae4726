/*
 * Builds the message lines for probe outputs, with both builders taking their option prefix from
 * the same switch.
 */
#include "probe_messages.h"

namespace emuhost {

using ep7312::probe::ProbeOutput;

const char* probe_output_option(ProbeOutput output) {
    switch (output) {
        case ProbeOutput::Trace: return "--trace";
        case ProbeOutput::Timeline: return "--timeline";
        case ProbeOutput::Profile: return "--profile";
    }
    return "--trace";
}

std::string probe_output_message(ProbeOutput output, ep7312::probe::Sink::Trouble trouble, const std::string& text) {
    const std::string option = probe_output_option(output);
    std::string message = option + ": " + text;
    // The limit option's name is derived from the output's own, so a cut trace ends with "give a
    // larger --trace-limit to keep more".
    if (trouble == ep7312::probe::Sink::Trouble::Cut) message += "; give a larger " + option + "-limit to keep more";
    return message;
}

std::string probe_open_message(ProbeOutput output, const std::string& text) {
    return std::string(probe_output_option(output)) + ": " + text;
}

}  // namespace emuhost
