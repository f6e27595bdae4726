// The kernel's objects as the probes see them: the objects in use with
// their names and state, what a waiting task waits on, and the timeline's
// posts and pends named by their object.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include "board/board.h"
#include "common/emu_process.h"
#include "probe/board_kernel.h"

namespace {

using ep7312::probe::KernelObject;
using ep7312::probe::KernelObjects;

const std::string kDemo = MERIDOX_FIRMWARE_DIR "/meridox.elf";
const std::string kMailbox = MERIDOX_FIRMWARE_DIR "/examples/mailbox.elf";
const std::string kQueue = MERIDOX_FIRMWARE_DIR "/examples/queue-isr.elf";

struct Loaded {
    ep7312::Board board;
    explicit Loaded(const std::string& path, double ms) {
        EXPECT_TRUE(board.load_elf(path).ok) << path;
        board.run_ms(ms);
    }
};

std::string state_of(const ep7312::probe::KernelView& view, const std::string& name) {
    for (const auto& t : view.tasks())
        if (t.name == name) return t.state;
    return "(no task " + name + ")";
}

// A mailbox with a name, and the task that waits on it.
TEST(KernelObjects, MailboxByItsNameAndItsWaiter) {
    Loaded l(kMailbox, 300);
    auto view = ep7312::probe::board_kernel_view(l.board);
    const auto objects = view.objects().objects();
    ASSERT_EQ(objects.size(), 1u);
    EXPECT_EQ(objects[0].kind, "mailbox");
    EXPECT_EQ(objects[0].name, "Readings");
    EXPECT_EQ(objects[0].value, 0u) << "Display took the message";
    EXPECT_TRUE(objects[0].waited_on);
    EXPECT_EQ(state_of(view, "Display"), "waiting on mailbox Readings");
    EXPECT_EQ(state_of(view, "Sensor"), "delayed");
    EXPECT_EQ(describe_object(objects[0]), "mailbox Readings");
}

TEST(KernelObjects, QueueWithItsMessagesAndRoom) {
    Loaded l(kQueue, 50);
    l.board.uart_input_at(1, 60, "abc");
    l.board.run_ms(5);
    auto view = ep7312::probe::board_kernel_view(l.board);
    auto objects = view.objects().objects();
    ASSERT_EQ(objects.size(), 1u);
    EXPECT_EQ(objects[0].kind, "queue");
    EXPECT_EQ(objects[0].name, "Keys");
    EXPECT_EQ(objects[0].size, 32u);
    EXPECT_EQ(state_of(view, "Echo"), "waiting on queue Keys");
}

// The demonstration has semaphores only and no table of their layout: its
// one semaphore is found all the same, unnamed, and its waiters wait on "a
// semaphore" as before.
TEST(KernelObjects, SemaphoresOfAnImageWithoutTheServicesTable) {
    Loaded l(kDemo, 1300);
    auto view = ep7312::probe::board_kernel_view(l.board);
    ASSERT_FALSE(l.board.symbol("OSDebugServices"));
    const auto objects = view.objects().objects();
    ASSERT_EQ(objects.size(), 1u);
    EXPECT_EQ(objects[0].kind, "semaphore");
    EXPECT_EQ(objects[0].name, "");
    EXPECT_EQ(objects[0].addr, *l.board.symbol("OSEventTbl"));
    EXPECT_LE(objects[0].value, 1u);
    EXPECT_EQ(describe_object(objects[0]), "a semaphore");
}

// A table that does not hold together is refused: no object is read
// through it.
TEST(KernelObjects, ABadTableIsRefused) {
    std::uint32_t table[35] = {0x4F534453, 1, 35};
    const auto read = [&table](std::uint32_t addr, void* dst, std::size_t len) {
        if (addr < 0x1000 || addr - 0x1000 + len > sizeof table) return false;
        std::memcpy(dst, reinterpret_cast<const char*>(table) + (addr - 0x1000), len);
        return true;
    };
    KernelObjects objects(read);
    EXPECT_TRUE(objects.bind(0x1000)) << "a table of nothing is good";
    table[3] = 52;      // an event block of 52 bytes...
    table[8] = 50;      // ...with its 32-byte name at 50
    table[9] = 32;
    EXPECT_FALSE(objects.bind(0x1000));
    table[8] = 20;
    table[11] = 100000;  // events
    EXPECT_FALSE(objects.bind(0x1000));
    table[11] = 5;
    table[1] = 2;        // another version
    EXPECT_FALSE(objects.bind(0x1000));
    EXPECT_FALSE(objects.bind(0x0FFF)) << "a table that cannot be read";
    EXPECT_TRUE(objects.objects().empty());
}

// The services' test image: tasks seen waiting on a flag group and on a
// mutex at the posts that end their waits; at the end only the two
// partitions are left, which cannot be deleted.
TEST(KernelObjects, FlagGroupsMutexesAndPartitions) {
    ep7312::Board board;
    ASSERT_TRUE(board.load_elf(MERIDOX_FIRMWARE_DIR "/tests/kern_opt.elf").ok);
    auto view = ep7312::probe::board_kernel_view(board);
    std::set<std::string> states;
    const std::uint32_t posts[] = {*board.symbol("OSFlagPost") & ~1u, *board.symbol("OSMutexPost") & ~1u};
    const std::uint32_t done = *board.symbol("KT_vDone") & ~1u;
    for (int i = 0; i < 400; ++i) {
        for (auto pc : posts) board.cpu().add_breakpoint(pc);
        board.cpu().add_breakpoint(done);
        const auto r = board.run_cycles(ep7312::Board::ms_to_cycles(3000));
        for (auto pc : posts) board.cpu().remove_breakpoint(pc);
        board.cpu().remove_breakpoint(done);
        if (r != ep7312::RunResult::Breakpoint || board.cpu().pc() == done) break;
        for (const auto& t : view.tasks()) states.insert(t.state);
        board.run_cycles(100);   // off it
    }
    EXPECT_TRUE(states.count("waiting on an event flag group")) << "flag waits";
    EXPECT_TRUE(states.count("waiting on a mutex")) << "mutex waits";
    ASSERT_EQ(board.cpu().pc(), done);
    const auto objects = view.objects().objects();
    ASSERT_EQ(objects.size(), 2u);
    EXPECT_EQ(objects[0].kind, "partition");
    EXPECT_EQ(objects[0].value, 4u) << "every block free";
    EXPECT_EQ(objects[0].size, 4u);
    EXPECT_EQ(objects[1].size, 2u);
}

TEST(KernelObjects, TimelineNamesThePostsAndPends) {
    const std::string json = testing::TempDir() + "objects_" + std::to_string(getpid()) + ".json";
    ASSERT_EQ(emutest::run_emu({kMailbox, "--time-limit", "0.6", "--timeline", json}).status, 0);
    std::ifstream in(json);
    std::stringstream s;
    s << in.rdbuf();
    const std::string text = s.str();
    EXPECT_NE(text.find("\"OSMboxPost Readings\""), std::string::npos);
    EXPECT_NE(text.find("\"OSMboxPend Readings\""), std::string::npos);
    std::remove(json.c_str());
}

}  // namespace
