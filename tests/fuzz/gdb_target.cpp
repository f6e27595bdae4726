// Arbitrary bytes from a debugger: first through the packet reader alone,
// then to the GDB server over a loopback connection, on a board with the
// demonstration loaded, run between the server's turns as the program
// runs it. Whatever arrives, the server answers and the board stays sound.
//
// Input: byte 0 how long the demonstration runs before the debugger comes
// (0 to 7 times 20000 cycles), then the bytes the debugger sends.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "board/board.h"
#include "host/gdb_packet.h"
#include "host/gdb_server.h"
#include "targets.h"

namespace fuzz {
namespace {

constexpr int kTurns = 64;
constexpr std::uint64_t kSliceCycles = 5000;

ep7312::Board& demo_board() {
    static ep7312::Board b;
    static const bool loaded = b.load_elf(MERIDOX_FIRMWARE_DIR "/meridox.elf").ok;
    (void)loaded;   // without the image the board runs RAM fill: still a target
    return b;
}

int connect_to(std::uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);   // completes at once on loopback
    return fd;
}

void drain(int fd) {
    char buf[65536];
    while (recv(fd, buf, sizeof buf, MSG_DONTWAIT) > 0) {
    }
}

}  // namespace

int gdb(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const char* bytes = reinterpret_cast<const char*>(data) + 1;
    const std::size_t len = size - 1;

    emuhost::gdb::PacketReader reader;
    std::vector<emuhost::gdb::Incoming> items;
    reader.feed(bytes, len, items);

    ep7312::Board& b = demo_board();
    b.power_on();
    b.run_cycles((data[0] & 7) * 20000u);
    emuhost::GdbServer server(b);
    std::string error;
    if (!server.listen(0, error)) return 0;
    const int client = connect_to(server.port());
    if (client < 0) return 0;
    std::size_t sent = 0;
    for (int turn = 0; turn < kTurns && !server.kill_requested(); ++turn) {
        if (sent < len) {
            const ssize_t n = send(client, bytes + sent, len - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) sent += static_cast<std::size_t>(n);
        }
        const bool halted = server.service(0);
        drain(client);
        if (!halted) {
            const ep7312::RunResult r = b.run_cycles(kSliceCycles);
            if (r == ep7312::RunResult::Breakpoint) server.notify_stop(r);
        }
        if (sent == len && turn > 8) break;
    }
    close(client);
    // The server sees the debugger go and takes its breakpoints away, so
    // that the next input finds the board as this one did.
    for (int i = 0; i < 1000 && server.attached(); ++i) server.service(1);
    return 0;
}

}  // namespace fuzz
