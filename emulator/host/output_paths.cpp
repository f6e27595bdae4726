/*
 * Finds the first clash among the paths given on the command line. The requested outputs are
 * gathered in a fixed order, then each is checked against the image and against the outputs
 * gathered before it. Nothing is opened or created, and the caller gets the offending option with
 * the error text.
 */
#include "output_paths.h"

#include <sys/stat.h>

#include <filesystem>
#include <vector>

namespace emuhost {

namespace {

struct Output {
    std::string option, path;
};

// The path as the file system names it: links followed, "." and ".."
// gone, also for a file that does not exist yet.
std::string resolved(const std::string& path) {
    std::error_code ec;
    const std::filesystem::path p = std::filesystem::weakly_canonical(std::filesystem::absolute(path, ec), ec);
    // When the path cannot be resolved it is compared as given, so the check goes on with the
    // plain spelling.
    return ec ? path : p.string();
}

bool same_file(const std::string& a, const std::string& b) {
    if (resolved(a) == resolved(b)) return true;
    struct stat sa, sb;
    // Hard links resolve to different names, so device and inode decide here. Both files must
    // exist; a failed stat counts as different.
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace

std::optional<std::pair<std::string, std::string>> output_path_clash(const Options& options) {
    std::vector<Output> outputs;
    if (options.serial1.kind == SerialSpec::Kind::File) outputs.push_back({"--serial1", options.serial1.path});
    if (options.serial2.kind == SerialSpec::Kind::File) outputs.push_back({"--serial2", options.serial2.path});
    if (!options.trace_file.empty()) outputs.push_back({"--trace", options.trace_file});
    if (!options.timeline_file.empty()) outputs.push_back({"--timeline", options.timeline_file});
    if (!options.profile_file.empty()) outputs.push_back({"--profile", options.profile_file});
    if (!options.coverage_file.empty()) outputs.push_back({"--coverage", options.coverage_file});
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        if (resolved(outputs[i].path) == "/dev/null") continue;
        if (!options.image.empty() && same_file(outputs[i].path, options.image))
            return std::pair{outputs[i].option, "'" + outputs[i].path + "' is the image; give the output a file of its own"};
        // Looking only at earlier outputs meets each pair once and blames the later one: --trace x
        // with --profile x reports --profile.
        for (std::size_t j = 0; j < i; ++j) {
            if (!same_file(outputs[i].path, outputs[j].path)) continue;
            return std::pair{outputs[i].option, "'" + outputs[i].path + "' is already the output of " +
                                                    outputs[j].option + "; give each output a file of its own"};
        }
    }
    return std::nullopt;
}

}  // namespace emuhost
