// What the command line turns into: the values the program then uses.
// (Errors and exit statuses are checked on the program itself.)
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/options.h"

namespace {

using emuhost::Options;
using emuhost::SerialSpec;

// The vector is taken by value so that the program's name can be put in front as argv[0]. An empty
// result means the options were accepted and the run may go on; otherwise it holds the exit
// status, and `message` says why.
std::optional<int> parse(std::vector<const char*> args, Options& o, std::string& message) {
    args.insert(args.begin(), "ep7312-emu");
    return emuhost::parse_options(static_cast<int>(args.size()), args.data(), o, message);
}

TEST(Options, DefaultsForAnImageAlone) {
    Options o;
    std::string message;
    // A false optional is the good case here: there is no exit status to leave with.
    ASSERT_FALSE(parse({"x.elf"}, o, message)) << message;
    EXPECT_EQ(o.image, "x.elf");
    EXPECT_FALSE(o.binary);
    EXPECT_EQ(o.serial1.kind, SerialSpec::Kind::Stdio);
    EXPECT_EQ(o.serial2.kind, SerialSpec::Kind::None);
    EXPECT_EQ(o.pace, Options::Pace::Auto);
    EXPECT_EQ(o.ram_fill, ep7312::kDefaultRamFill);
    // The limit, the exit text and the GDB port are optionals, so "not given" stays distinct from
    // a value such as port 0.
    EXPECT_FALSE(o.time_limit);
    EXPECT_FALSE(o.exit_when);
    EXPECT_FALSE(o.gdb_port);
    EXPECT_TRUE(o.idle_skip);
}

// One command line with many options at once, checked in the form the program uses afterwards:
// escapes decoded, numbers converted, names turned into enumerators.
TEST(Options, ValuesAsTheProgramUsesThem) {
    Options o;
    std::string message;
    ASSERT_FALSE(parse({"--load-address", "0x09100000", "--serial1", "tcp:0", "--serial2",
                        "file:out:put.txt", "--input-at", "5:a:b", "--input-at", "0.5:\\e",
                        "--exit-when", "\\r\\n> ", "--ram-fill", "3735928559", "--gdb", "0",
                        "--gdb-wait", "--fast", "--time-limit", "1.5", "--engine", "interpreter", "--no-idle-skip",
                        "x.bin"},
                       o, message))
        << message;
    EXPECT_TRUE(o.binary);   // --load-address implies --binary
    EXPECT_EQ(o.load_address, 0x09100000u);
    EXPECT_EQ(o.serial1.kind, SerialSpec::Kind::Tcp);
    EXPECT_EQ(o.serial1.port, 0);
    EXPECT_EQ(o.serial2.kind, SerialSpec::Kind::File);
    // Only the colon after `file` separates; later ones belong to the path.
    EXPECT_EQ(o.serial2.path, "out:put.txt");
    // The entries keep the order of the command line, 5 ms before 0.5 ms; parsing does not sort
    // them by time.
    ASSERT_EQ(o.input_at.size(), 2u);
    EXPECT_EQ(o.input_at[0].ms, 5.0);
    EXPECT_EQ(o.input_at[0].bytes, "a:b");   // split at the first colon only
    EXPECT_EQ(o.input_at[1].ms, 0.5);
    EXPECT_EQ(o.input_at[1].bytes, "\x1b");
    EXPECT_EQ(o.exit_when, "\r\n> ");
    // The fill was given in decimal: 3735928559 is 0xDEADBEEF, which needs all 32 bits and would
    // not fit a signed int.
    EXPECT_EQ(o.ram_fill, 0xDEADBEEFu);
    // Port 0 counts as given: an optional without a value would not compare equal to 0.
    EXPECT_EQ(o.gdb_port, 0);
    EXPECT_TRUE(o.gdb_wait);
    EXPECT_EQ(o.pace, Options::Pace::Fast);
    EXPECT_EQ(o.time_limit, 1.5);
    EXPECT_EQ(o.engine, armemu::Engine::Interpreter);
    EXPECT_FALSE(o.idle_skip);
    EXPECT_EQ(o.image, "x.bin");
}

// Waiting for a client is the default, and `,nowait` turns it off for pty and tcp only. After
// `file:` the same text is part of the path.
TEST(Options, SerialSpecsAndTheirWaitForAClient) {
    using Kind = SerialSpec::Kind;
    const struct {
        const char* text;
        Kind kind;
        std::uint16_t port;
        const char* path;
        bool wait;
    } cases[] = {
        {"stdio", Kind::Stdio, 0, "", true},
        {"pty", Kind::Pty, 0, "", true},
        {"pty,nowait", Kind::Pty, 0, "", false},
        {"tcp:5555", Kind::Tcp, 5555, "", true},
        {"tcp:0,nowait", Kind::Tcp, 0, "", false},
        {"file:log,nowait", Kind::File, 0, "log,nowait", true},   // a path is a path
        {"none", Kind::None, 0, "", true},
    };
    for (const auto& c : cases) {
        // A new spec for each row, so a port or path set by an earlier row cannot hide a field
        // that the parser leaves alone.
        SerialSpec spec;
        std::string error;
        ASSERT_TRUE(emuhost::parse_serial_spec(c.text, spec, error)) << c.text << ": " << error;
        EXPECT_EQ(spec.kind, c.kind) << c.text;
        EXPECT_EQ(spec.port, c.port) << c.text;
        EXPECT_EQ(spec.path, c.path) << c.text;
        EXPECT_EQ(spec.wait, c.wait) << c.text;
    }
    // The suffix is accepted once, spelled exactly, and only after a back-end that can have a
    // client; each refusal must also explain itself.
    for (const char* text : {"stdio,nowait", "none,nowait", "pty,nowait,nowait", "pty,wait",
                             "tcp:1,nowai", ",nowait"}) {
        SerialSpec spec;
        std::string error;
        EXPECT_FALSE(emuhost::parse_serial_spec(text, spec, error)) << text;
        EXPECT_FALSE(error.empty()) << text;
    }
}

// The rules every option follows: values are never empty, ports are
// decimal, and a number is taken as the host reads it, however small.
TEST(Options, EmptyValuesPortsAndNumbers) {
    for (const char* option : {"--time-limit", "--ram-fill", "--load-address", "--gdb", "--input",
                               "--input-at", "--serial1", "--exit-when", "--engine"}) {
        Options o;
        std::string message;
        EXPECT_EQ(parse({option, "", "x.elf"}, o, message), emuhost::kExitUsage) << option;
        // The whole message is compared, so this one wording is shared by all the options in the
        // list.
        EXPECT_EQ(message, std::string("ep7312-emu: ") + option + ": the value is empty");
    }
    Options o;
    std::string message;
    // `010` must mean ten, not the eight that a C-style octal reading gives. 5e-324 is the
    // smallest double above zero and 4.9e-324 rounds to it; both must be neither refused as an
    // underflow nor turned into 0.
    ASSERT_FALSE(parse({"--gdb", "010", "--serial2", "tcp:010", "--time-limit", "5e-324",
                        "--input-at", "4.9e-324:x", "x.elf"}, o, message))
        << message;
    EXPECT_EQ(o.gdb_port, 10);
    EXPECT_EQ(o.serial2.port, 10);
    EXPECT_GT(*o.time_limit, 0.0);
    // `at` throws if the entry is missing, which fails the test instead of reading past the end.
    EXPECT_GT(o.input_at.at(0).ms, 0.0);
    // Hexadecimal, a sign, a leading space and 65536, one above the highest port, are all usage
    // errors.
    for (const char* port : {"0x10", "+1", " 1", "65536"})
        EXPECT_EQ(parse({"--gdb", port, "x.elf"}, o, message), emuhost::kExitUsage) << port;
    // Too large for a double is refused, unlike the tiny values above that a double can still
    // hold.
    EXPECT_EQ(parse({"--time-limit", "1e999", "x.elf"}, o, message), emuhost::kExitUsage);
}

// The engine by name; the JIT where the host has it (else blocks) unless asked.
TEST(Options, EngineByName) {
    const struct {
        const char* name;
        armemu::Engine engine;
    } rows[] = {{"interpreter", armemu::Engine::Interpreter},
                {"blocks", armemu::Engine::Blocks},
                {"jit", armemu::Engine::Jit}};
    for (const auto& row : rows) {
        Options o;
        std::string message;
        // `jit` is accepted by name on every host, even one where the translator is not available.
        ASSERT_FALSE(parse({"--engine", row.name, "x.elf"}, o, message)) << message;
        EXPECT_EQ(o.engine, row.engine) << row.name;
    }
    Options o;
    std::string message;
    ASSERT_FALSE(parse({"x.elf"}, o, message));
    // The expected default is worked out on the running host, so the test holds with and without a
    // translator.
    EXPECT_EQ(o.engine, armemu::Cpu::jit_available() ? armemu::Engine::Jit : armemu::Engine::Blocks);
    EXPECT_EQ(parse({"--engine", "fast", "x.elf"}, o, message), emuhost::kExitUsage);
    EXPECT_EQ(message, "ep7312-emu: --engine: expected interpreter, blocks or jit, got 'fast'");
}

}  // namespace
