// The stack sizes that the README gives each kind of task hold what such a
// task uses, with room for the context frame an interrupt saves on top.
#include <gtest/gtest.h>

#include <iostream>
#include <map>
#include <regex>
#include <string>

#include "common/fw_image.h"
#include "example_board.h"

namespace {

constexpr unsigned kFrameBytes = 17 * 4;

TEST(Stacks, TheReadmeSizesHoldEachKindOfTask) {
    examples::ExampleBoard b(fwtest::image_path("stack_use"));
    const std::string out = b.run_ms(400);
    ASSERT_NE(out.find("done\r\n"), std::string::npos) << fwtest::visible(out);

    // README, "Stacks": words given to each kind of task.
    const std::map<std::string, unsigned> given = {
        {"delay", 64}, {"printf-d", 256}, {"consol-d", 256}, {"printf-f", 256}};
    static const std::regex line("([a-z-]+) ([0-9]+)\r\n");
    std::map<std::string, unsigned> used;
    for (std::sregex_iterator it(out.begin(), out.end(), line), end; it != end; ++it)
        used[(*it)[1]] = static_cast<unsigned>(std::stoul((*it)[2]));
    for (const auto& [kind, words] : given) {
        ASSERT_TRUE(used.count(kind)) << kind << " not reported: " << fwtest::visible(out);
        std::cout << "stack used by " << kind << ": " << used[kind] << " bytes of " << words * 4 << "\n";
        EXPECT_GT(used[kind], 0u) << kind;
        EXPECT_LE(used[kind] + kFrameBytes, words * 4) << kind;
    }
}

}  // namespace
