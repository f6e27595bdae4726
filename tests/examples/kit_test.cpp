// An application outside this tree, built with the kit as a user would
// (find_package(Meridox) and meridox_add_application) in a temporary
// folder, then run on the emulated board. Its own os_cfg.h raises the task
// limit, which shows that the application's configuration comes first.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "common/fw_image.h"
#include "common/shell.h"
#include "example_board.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kCMakeLists = R"(cmake_minimum_required(VERSION 3.20)
project(many LANGUAGES C CXX ASM)
find_package(Meridox REQUIRED)
meridox_add_application(many SOURCES src/many.cpp CONFIG_DIR inc)
)";

// Fifteen tasks where the demonstration's configuration allows eleven, and
// one more at a priority already taken.
constexpr const char* kSource = R"(#include "includes.h"

#define TASKS    15
#define WORKER_STK 128            // words: these tasks only delay and send a string
static OS_STK Stk[TASKS + 1][WORKER_STK] OS_STK_ALIGNED;
static int    wRan;

static void Worker(void *pdata)
{
    (void)pdata;
    if (++wRan == TASKS) {
        CONSOL_SendString("all ran\n");
    }
    for (;;) {
        OSTimeDly(1000);
    }
}

void APP_vMain(void)
{
    int wCreated = 0;

    OSInit();
    for (int i = 0; i < TASKS; i++) {
        if (OSTaskCreate(Worker, (void *)0, &Stk[i][WORKER_STK - 1], (INT8U)(i + 1)) == OS_NO_ERR) {
            wCreated++;
        }
    }
    INT8U bErr = OSTaskCreate(Worker, (void *)0, &Stk[TASKS][WORKER_STK - 1], 1);
    printf("created %d, again at priority 1: %d\n", wCreated, bErr);
    MRDX_vStartTicker(OS_TICKS_PER_SEC);
    OSStart();
}
)";

std::string read_file(const fs::path& p) {
    std::ifstream in(p);
    return {std::istreambuf_iterator<char>(in), {}};
}

int run(const std::string& command) {
    return std::system((command + " > build.log 2>&1").c_str());
}

TEST(Kit, BuildsAnApplicationOutsideTheTree) {
    char tmpl[] = "/tmp/meridox-kit-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const fs::path dir(tmpl);
    fs::create_directories(dir / "src");
    fs::create_directories(dir / "inc");
    std::ofstream(dir / "CMakeLists.txt") << kCMakeLists;
    std::ofstream(dir / "src/many.cpp") << kSource;
    const std::string root = MERIDOX_SOURCE_DIR;
    const std::string cfg = std::regex_replace(read_file(root + "/app/inc/os_cfg.h"),
                                               std::regex("#define OS_MAX_TASKS +11"), "#define OS_MAX_TASKS 20");
    ASSERT_NE(cfg.find("OS_MAX_TASKS 20"), std::string::npos);
    std::ofstream(dir / "inc/os_cfg.h") << cfg;

    const fs::path cwd = fs::current_path();
    fs::current_path(dir);
    const std::string cmake = MERIDOX_CMAKE;
    const int configured = run(cmake + " -S . -B build -G Ninja -DCMAKE_TOOLCHAIN_FILE=" + root +
                               "/firmware/arm-none-eabi.cmake -DMeridox_DIR=" + root + "/firmware");
    const int built = configured == 0 ? run(cmake + " --build build") : -1;
    fs::current_path(cwd);
    ASSERT_EQ(configured, 0) << read_file(dir / "build.log");
    ASSERT_EQ(built, 0) << read_file(dir / "build.log");
    EXPECT_EQ(read_file(dir / "build.log").find("warning"), std::string::npos) << read_file(dir / "build.log");
    for (const char* file : {"many.elf", "many.bin", "many.map", "many.size"}) {
        EXPECT_TRUE(fs::exists(dir / "build" / file)) << file;
    }

    examples::ExampleBoard b((dir / "build/many.elf").string());
    EXPECT_EQ(fwtest::visible(b.run_ms(300)), fwtest::visible("created 15, again at priority 1: 40\r\nall ran\r\n"));
    if (!HasFailure()) fs::remove_all(dir);
}

std::string output_of(const std::string& command) { return testshell::run_shell(command + " 2>&1").out; }

// `make run` builds only the emulator and its image: every build step that
// it takes (as `make -n` lists them) compiles nothing of the tests, the
// fuzzer, the benchmarks, the examples or the test images.
TEST(Kit, MakeRunBuildsOnlyTheEmulatorAndTheImage) {
    const std::string build = MERIDOX_BINARY_DIR;
    if (std::string(MERIDOX_FIRMWARE_DIR) != build + "/firmware")
        GTEST_SKIP() << "this build uses the firmware of " MERIDOX_FIRMWARE_DIR " and builds none itself";
    const std::string plan =
        output_of("make -s -n -C " MERIDOX_SOURCE_DIR " run BUILD=" + build + " JOBS=1");
    static const std::regex step("cmake --build (\\S+) -j 1(?: --target (.*))?$");
    int steps = 0;
    std::istringstream in(plan);
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (!std::regex_search(line, m, step)) continue;
        ++steps;
        const std::string commands = output_of("ninja -C " + m[1].str() + " -t commands " + (m[2].matched ? m[2].str() : "all"));
        EXPECT_NE(commands.find(" -c "), std::string::npos) << line << "\n" << commands.substr(0, 400);
        for (const char* other : {"test_", "bench_", "fuzz", "/tests/", "/examples/"}) {
            EXPECT_EQ(commands.find(other), std::string::npos) << line << " builds " << other;
        }
    }
    EXPECT_EQ(steps, 2) << plan;
}

}  // namespace
