// The command line of qm4200-sim: which modules sit on the simulated bus, where
// the link to it appears, and which line faults to put on it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qm4200::sim {

constexpr std::size_t kMaxModules = 20;
constexpr unsigned kMaxDelayMs = 60000;
constexpr unsigned kMinWireBaud = 300;
constexpr unsigned kMaxWireBaud = 1000000;
constexpr std::size_t kSerialTextLength = 18;  // one serial register per byte

constexpr std::string_view kUsage =
    "usage: qm4200-sim --link PATH [--modules 3,6,17] [--silent ADDR]... [--silent-after "
    "ADDR:N]...\n"
    "                  [--corrupt-every N] [--delay-ms N] [--noise] [--echo] [--zero-scale "
    "ADDR]...\n"
    "                  [--no-manager] [--drop-every N] [--never-erased] [--image-dir DIR] "
    "[--verbose]\n"
    "                  [--serial ADDR:TEXT]... [--refuse-upgrade ADDR]...\n"
    "                  [--keep-version ADDR]... [--lose-exits N]\n"
    "                  [--wire-baud BAUD [--proc-ms N]] [--parent PID]\n"
    "  --link PATH        symlink to create at PATH, pointing to the simulated line\n"
    "  --modules LIST     Modbus addresses 1..247 of the modules, at most 20 (default 3,6)\n"
    "  --silent ADDR      that module takes requests but never answers (repeatable)\n"
    "  --silent-after ADDR:N  that module answers its first N requests, then falls silent\n"
    "  --corrupt-every N  every Nth reply, of a module or the manager, goes out with a bad CRC\n"
    "  --delay-ms N       wait N ms (at most 60000) before each reply\n"
    "  --noise            after about one reply in 8, 1 to 3 random bytes 5 to 150 ms later\n"
    "  --echo             every byte received is sent back at once, as an adapter with\n"
    "                     local echo does, ahead of any reply\n"
    "  --zero-scale ADDR  that module's voltage scale register reads 0 (repeatable)\n"
    "  --refuse-upgrade ADDR  that module ignores upgrade requests, password or not\n"
    "  --keep-version ADDR    an image installed for that module leaves its versions as\n"
    "                     they were (repeatable)\n"
    "  --serial ADDR:TEXT that module's serial number is TEXT, any bytes, at most 18\n"
    "  --no-manager       no upgrade manager on the bus (there is one by default)\n"
    "  --drop-every N     the manager acts on every request but withholds every Nth reply\n"
    "  --never-erased     the manager's erase never ends: the erased bit never comes\n"
    "  --lose-exits N     the manager loses the first N orders to leave a bootloader that\n"
    "                     a target is in, as a write that gets no reply can be lost\n"
    "  --image-dir DIR    the manager writes each complete image to DIR/p.bin or DIR/s.bin\n"
    "  --wire-baud BAUD   behave as a line of BAUD (300..1000000): each reply waits until\n"
    "                     the request would have arrived (11 bits a byte) and goes out\n"
    "                     byte by byte, one byte time apart\n"
    "  --proc-ms N        with --wire-baud: N ms (at most 60000) of processing before\n"
    "                     each reply\n"
    "  --parent PID       end when process PID, which started the simulator, ends\n"
    "  --verbose          print every frame received and sent as hex on stderr, and\n"
    "                     \"no reply\" after a frame that nobody answers\n"
    "  --version          print the version and end\n"
    "Registers 1506-1508 (upgrade request) take writes only; reading them gives exception 2.\n"
    "The upgrade manager \"QM4200-MGR-1\" answers discovery call 1, serves the targets p and\n"
    "s, and takes the password that QM4200_UPGRADE_PASSWORD holds when the simulator starts\n"
    "(none: every password is refused). Target s also enters its bootloader when a module\n"
    "takes an upgrade-mode request. An erase takes 1.5 s. When s leaves its bootloader with\n"
    "an image completed, the module whose request opened it reads a dc version one minor\n"
    "number up.\n";

struct Options {
    std::string link;
    std::vector<std::uint8_t> modules = {3, 6};
    std::vector<std::uint8_t> silent;
    // Modules that fall silent after answering a number of requests.
    std::vector<std::pair<std::uint8_t, unsigned>> silentAfter;
    std::vector<std::uint8_t> zeroScale;
    // Modules that take an upgrade request with its password and ignore it.
    std::vector<std::uint8_t> refuseUpgrade;
    // Modules whose versions stay as they were when an image is installed for them.
    std::vector<std::uint8_t> keepVersion;
    // Serial numbers given instead of the numbered ones, as raw bytes.
    std::vector<std::pair<std::uint8_t, std::string>> serials;
    unsigned corruptEvery = 0;  // 0: no corrupted replies
    unsigned delayMs = 0;
    bool noise = false;
    bool echo = false;  // the line hands every byte back to its sender
    bool verbose = false;
    bool manager = true;
    unsigned dropEvery = 0;  // 0: every manager reply goes out
    bool neverErased = false;
    unsigned lostExits = 0;  // orders to leave a bootloader the manager loses
    std::string imageDir;    // empty: images are not written
    unsigned wireBaud = 0;   // 0: replies go out whole, as soon as they are due
    unsigned procMs = 0;     // with wireBaud: processing time before each reply
    long parent = 0;         // 0: the simulator outlives whoever started it
};

struct ParsedArguments {
    Options options;
    std::string error;  // one line; empty when the arguments are good
    bool help = false;
    bool version = false;
};

// Parses the arguments after the program name.
ParsedArguments parseArguments(const std::vector<std::string_view>& args);

}  // namespace qm4200::sim
