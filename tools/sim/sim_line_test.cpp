// Tests of the qm4200-sim program through its pseudo-terminal, paced the way
// the tool talks: manager requests one byte at a time with a pause of 1 ms
// after each, a data block as the address byte and then the rest, Modbus
// requests in one write, and a reply read from 50 ms after the request until
// the line has been silent for 50 ms (its first byte waited for longer, as a
// busy machine may hold the simulator up).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bus_dispatcher.h"
#include "manager_frame.h"
#include "manager_model.h"
#include "rtu_server.h"
#include "sim_test_support.h"

namespace qm4200::sim {
namespace {

using std::chrono::milliseconds;
using test_support::join;
using test_support::managerFrame;
using test_support::readFile;
using test_support::ScratchFolder;

constexpr milliseconds kBytePause{1};
constexpr milliseconds kReplyWait{50};
constexpr milliseconds kReplyEnd{50};
// How long a reply may be late to begin when the machine is busy: a reply that
// is due comes far sooner, and one that is not due never comes.
constexpr milliseconds kLateReplyLimit{1500};
// Bounds the wait for the ready line, so a simulator that hangs at start fails the test instead of
// blocking it.
constexpr auto kStartLimit = std::chrono::seconds(10);

// qm4200-sim running with the given options, with QM4200_UPGRADE_PASSWORD set
// to `password` or removed.
// Whether the gaps between a frame's writes stayed well inside the simulator's
// wait for the rest of a manager frame.
class Pace {
  public:
    void mark() {
        const auto now = std::chrono::steady_clock::now();
        if (last_ && now - *last_ > kLongestGap) kept_ = false;
        last_ = now;
    }
    bool kept() const { return kept_; }

  private:
    static constexpr milliseconds kLongestGap{20};
    std::optional<std::chrono::steady_clock::time_point> last_;
    bool kept_ = true;
};
// How often a frame sent off pace is sent again.
constexpr int kPaceAttempts = 10;

class Simulator {
  public:
    // A constructor has no result to return, so any failure on the way simply leaves line_ at -1
    // and ready() false. The parent goes on only after the child has printed its ready line,
    // because the link cannot be opened before it exists.
    Simulator(std::vector<std::string> options, std::optional<std::string> password) {
        const std::string link = (folder_.path() / "bus").string();
        // execv does not search PATH and runs after the chdir below, so a relative program path
        // would be looked up in the scratch folder.
        std::vector<std::string> argv = {QM4200_SIM_PROGRAM, "--link", link};
        argv.insert(argv.end(), options.begin(), options.end());
        int output[2];
        if (pipe(output) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            // Has the kernel end the simulator when the test process dies, so a crashed test
            // leaves no process behind. The setting survives the execv.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            // Relative paths in the options land in the scratch folder.
            if (chdir(folder_.path().c_str()) != 0) _exit(127);
            // Done after the fork, so the environment of the test process stays as it is. The
            // unset branch matters too: without it the child would inherit a password set in the
            // shell that runs the tests.
            if (password) {
                setenv("QM4200_UPGRADE_PASSWORD", password->c_str(), 1);
            } else {
                unsetenv("QM4200_UPGRADE_PASSWORD");
            }
            // The verbose trace lands in this file, where VerboseTraceTellsTheFateOfEveryFrame
            // reads it back.
            const int err =
                open((folder_.path() / "sim.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(output[1], STDOUT_FILENO);
            dup2(err, STDERR_FILENO);
            // execv wants a null-terminated array of char pointers. They point into the strings of
            // argv, which must stay unchanged until the call.
            std::vector<char*> args;
            for (std::string& arg : argv) args.push_back(arg.data());
            args.push_back(nullptr);
            execv(args[0], args.data());
            // Reached only when execv fails. _exit skips the exit handlers and buffered output
            // that the child copied from the test process.
            _exit(127);
        }
        // The parent must drop its own write end, or read() would never report end of file when
        // the child exits early and the loop would run to its deadline.
        close(output[1]);
        std::string said;
        const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
        while (said.find('\n') == std::string::npos &&
               std::chrono::steady_clock::now() < deadline) {
            // The short timeout brings the loop back to its deadline check ten times a second
            // while nothing arrives.
            pollfd readable{output[0], POLLIN, 0};
            if (poll(&readable, 1, 100) <= 0) continue;
            char buffer[128];
            const ssize_t count = read(output[0], buffer, sizeof buffer);
            if (count <= 0) break;
            // A pipe may hand over the line in pieces, so they are gathered until the newline is
            // in.
            said.append(buffer, static_cast<std::size_t>(count));
        }
        close(output[0]);
        // The whole output so far must match, so an error text or another path counts as a failed
        // start.
        if (said == "ready " + link + "\n") {
            line_ = open(link.c_str(), O_RDWR | O_NOCTTY);
            termios settings{};
            if (line_ >= 0 && tcgetattr(line_, &settings) == 0) {
                // Without raw mode the terminal would treat some bytes as control characters and
                // hold input back until a newline. The function code 3 of a register read is the
                // interrupt character, for example.
                cfmakeraw(&settings);
                tcsetattr(line_, TCSANOW, &settings);
            }
        }
    }
    // waitpid holds the destructor until the simulator is gone. Only then are the members
    // destroyed, so the scratch folder outlives the process that writes into it.
    ~Simulator() {
        if (line_ >= 0) close(line_);
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    // A copy would close the same descriptor and signal the same process a second time.
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // Each test asserts this first, since writes to a line that never opened fail without a word.
    bool ready() const { return line_ >= 0; }
    const std::filesystem::path& folder() const { return folder_.path(); }

    // Both give whether the frame's bytes kept the tool's pace: a busy machine
    // may hold this thread between two of them for longer than the simulator
    // waits for the rest of a manager frame, which then drops what it got.
    bool sendByteByByte(const Bytes& frame) const {
        Pace pace;
        for (std::uint8_t byte : frame) {
            pace.mark();
            writeAll(&byte, 1);
            std::this_thread::sleep_for(kBytePause);
        }
        return pace.kept();
    }
    bool sendBlock(const Bytes& frame) const {
        Pace pace;
        pace.mark();
        writeAll(frame.data(), 1);
        std::this_thread::sleep_for(kBytePause);
        pace.mark();
        writeAll(frame.data() + 1, frame.size() - 1);
        std::this_thread::sleep_for(kBytePause);
        return pace.kept();
    }
    void sendAtOnce(const Bytes& frame) const { writeAll(frame.data(), frame.size()); }

    Bytes reply() const {
        std::this_thread::sleep_for(kReplyWait);
        Bytes received;
        while (true) {
            const milliseconds wait = received.empty() ? kLateReplyLimit : kReplyEnd;
            pollfd readable{line_, POLLIN, 0};
            if (poll(&readable, 1, static_cast<int>(wait.count())) <= 0) break;
            std::uint8_t buffer[256];
            const ssize_t count = read(line_, buffer, sizeof buffer);
            if (count <= 0) break;
            received.insert(received.end(), buffer, buffer + count);
        }
        return received;
    }

    // A frame sent off pace reached the simulator as pieces it dropped, so it
    // did nothing: when it got no answer it is sent again.
    Bytes ask(const Bytes& managerRequest) const {
        for (int attempt = 1;; ++attempt) {
            const bool paced = managerRequest.at(3) == kOpData ? sendBlock(managerRequest)
                                                               : sendByteByByte(managerRequest);
            Bytes answer = reply();
            if (paced || !answer.empty() || attempt == kPaceAttempts) return answer;
        }
    }

  private:
    // write() may take only part of the bytes, so the rest is offered again. An error ends the
    // sending silently and shows up later as a missing reply.
    void writeAll(const std::uint8_t* bytes, std::size_t count) const {
        while (count > 0) {
            const ssize_t sent = write(line_, bytes, count);
            if (sent <= 0) return;
            bytes += sent;
            count -= static_cast<std::size_t>(sent);
        }
    }

    ScratchFolder folder_;
    // Stays -1 when the fork failed or was never reached. The destructor tests for a positive
    // value because kill() with -1 would signal every process it may.
    pid_t pid_ = -1;
    int line_ = -1;
};

Bytes statusRequest(char target) {
    return managerFrame({1, 0, 'R', kOpStatus, static_cast<std::uint8_t>(target)});
}
Bytes writeCommand(char target, std::uint8_t value) {
    return managerFrame({1, 0, 'W', kOpWrite, static_cast<std::uint8_t>(target), value});
}
// Goes to address 0xFF and names the manager by its identity. The final 1 is the address that the
// later requests use, so this has to be sent before them.
Bytes assignment() {
    return managerFrame(
        join({{0xFF, 0, 'A'}, Bytes(kDefaultIdentity.begin(), kDefaultIdentity.end()), {1}}));
}
// Reads one register, number 19. A good reply has 7 bytes: address, function, byte count 2, two
// bytes of value and two of CRC.
Bytes modbusReadGroup(std::uint8_t address) {
    Bytes request = {address, kFunctionReadHolding, 0, 19, 0, 1};
    appendCrc(request);
    return request;
}

TEST(SimulatorLineTest, ManagerAndModulesShareTheLine) {
    Simulator sim({"--modules", "1,3"}, "KWLM");
    ASSERT_TRUE(sim.ready());

    const Bytes called = sim.ask(managerFrame({0xFF, 0, 'P', 1}));
    // The 12 characters of the identity start at offset 3, with three bytes before them and three
    // after.
    ASSERT_EQ(called.size(), 18u);
    EXPECT_TRUE(isManagerFrame(called));
    EXPECT_EQ(std::string(called.begin() + 3, called.begin() + 15), kDefaultIdentity);
    EXPECT_TRUE(sim.ask(assignment()).empty());
    // Replies of the manager carry address 0, not the address it was assigned.
    EXPECT_EQ(sim.ask(managerFrame({1, 0, 'R', kOpTargets})), managerFrame({0, 0, 'R', 'p', 's'}));

    // Module 1 shares bus address 1 with the manager; each answers its own protocol.
    sim.sendAtOnce(modbusReadGroup(1));
    const Bytes group = sim.reply();
    EXPECT_TRUE(hasValidCrc(group));
    EXPECT_EQ(group.size(), 7u);
    EXPECT_EQ(sim.ask(managerFrame({1, 0, 'R', kOpPresence})),
              managerFrame({0, 0, 'R', kOpPresence}));
    // Address 2 belongs neither to the manager nor to a module given in --modules, so the line
    // stays silent.
    sim.sendAtOnce(modbusReadGroup(2));
    EXPECT_TRUE(sim.reply().empty());
}

TEST(SimulatorLineTest, UpgradeOfPrimaryWritesItsImage) {
    Simulator sim({"--modules", "3", "--image-dir", "images"}, "KWLM");
    ASSERT_TRUE(sim.ready());
    sim.sendByteByByte(assignment());

    // Five bytes mean the password was accepted; a refusal has six, as the password test below
    // shows.
    EXPECT_EQ(sim.ask(managerFrame({1, 0, 'R', kOpPassword, 'K', 'W', 'L', 'M'})).size(), 5u);
    sim.sendByteByByte(writeCommand('p', kWriteEnterBoot));
    sim.sendByteByByte(writeCommand('p', kWriteErase));
    // Asked right after the erase command, so the erased bit must still be missing.
    EXPECT_EQ(sim.ask(statusRequest('p')).at(3), kStatusInBoot | kStatusManager);
    // The status exchange above has already used up at least 100 ms of the erase, which gives this
    // wait its margin.
    std::this_thread::sleep_for(milliseconds(static_cast<int>(kEraseSeconds * 1000)));
    EXPECT_EQ(sim.ask(statusRequest('p')).at(3), kStatusInBoot | kStatusManager | kStatusErased);

    // 77 bytes make two full blocks of 32 and a last one of 13, so the short final block is
    // covered as well.
    Bytes image(77);
    // The values wrap at 256: k = 19 gives 252 and k = 20 gives 9. No value repeats within the 77
    // bytes, so a swapped or lost block would change the file.
    for (std::size_t k = 0; k < image.size(); ++k) image[k] = static_cast<std::uint8_t>(k * 13 + 5);
    for (std::uint16_t block = 0; block * 32u < image.size(); ++block) {
        const auto from = image.begin() + block * 32;
        const Bytes data(from, from + std::min<std::ptrdiff_t>(32, image.end() - from));
        const Bytes answer = sim.ask(
            managerFrame(join({{1, 0, 'R', kOpData, 'p', static_cast<std::uint8_t>(block >> 8),
                                static_cast<std::uint8_t>(block)},
                               data})));
        // Stops the test here on a short answer, since bytes 2, 4 and 5 are read next.
        ASSERT_EQ(answer.size(), 8u) << block;
        EXPECT_EQ(answer[2], 'R') << block;
        // The answer carries the number after the block just sent, high byte first: 1 after block
        // 0, and 3 after the last.
        EXPECT_EQ((answer[4] << 8) | answer[5], block + 1) << block;
    }
    sim.sendByteByByte(writeCommand('p', kWriteImageComplete));
    // The write gets no reply; the next request is answered only after it was served.
    EXPECT_FALSE(sim.ask(statusRequest('p')).empty());
    // The relative image folder resolves inside the scratch folder. The file must have exactly 77
    // bytes, with no padding of the last block.
    EXPECT_EQ(readFile(sim.folder() / "images" / "p.bin"), image);
}

struct PasswordCase {
    std::optional<std::string> setting;
    bool accepted;
};

TEST(SimulatorLineTest, PasswordComesFromTheEnvironmentAtStart) {
    // The password sent is always KWLM. The settings differ from it by being absent, one character
    // longer or in lower case, so a comparison of prefixes or one that ignores case would fail.
    const std::vector<PasswordCase> cases = {
        {"KWLM", true}, {std::nullopt, false}, {"KWLMX", false}, {"kwlm", false}};
    for (const PasswordCase& c : cases) {
        Simulator sim({}, c.setting);
        ASSERT_TRUE(sim.ready());
        sim.sendByteByByte(assignment());
        const Bytes answer = sim.ask(managerFrame({1, 0, 'R', kOpPassword, 'K', 'W', 'L', 'M'}));
        ASSERT_TRUE(isManagerFrame(answer)) << c.setting.value_or("(none)");
        EXPECT_EQ(answer[2], c.accepted ? 'R' : '?') << c.setting.value_or("(none)");
        EXPECT_EQ(answer.size(), c.accepted ? 5u : 6u) << c.setting.value_or("(none)");
    }
}

TEST(SimulatorLineTest, ManagerOptionsReachTheLine) {
    {
        Simulator sim({"--no-manager", "--modules", "3"}, "KWLM");
        ASSERT_TRUE(sim.ready());
        EXPECT_TRUE(sim.ask(managerFrame({0xFF, 0, 'P', 1})).empty());
        sim.sendAtOnce(modbusReadGroup(3));
        EXPECT_TRUE(hasValidCrc(sim.reply()));
    }
    {
        // Manager replies 1 to 5: sent, withheld, sent, withheld, and sent as
        // the third reply to go out, with a bad CRC.
        Simulator sim({"--drop-every", "2", "--corrupt-every", "3"}, "KWLM");
        ASSERT_TRUE(sim.ready());
        sim.sendByteByByte(assignment());
        const Bytes presence = managerFrame({1, 0, 'R', kOpPresence});
        const Bytes good = managerFrame({0, 0, 'R', kOpPresence});
        EXPECT_EQ(sim.ask(presence), good);
        EXPECT_TRUE(sim.ask(presence).empty());
        EXPECT_EQ(sim.ask(presence), good);
        EXPECT_TRUE(sim.ask(presence).empty());
        // Corruption counts only replies that go out. If withheld ones counted too, the third
        // reply would be the damaged one.
        const Bytes damaged = sim.ask(presence);
        EXPECT_EQ(damaged.size(), good.size());
        EXPECT_FALSE(isManagerFrame(damaged));
    }
    {
        Simulator sim({"--never-erased"}, "KWLM");
        ASSERT_TRUE(sim.ready());
        sim.sendByteByByte(assignment());
        sim.sendByteByByte(writeCommand('s', kWriteEnterBoot));
        sim.sendByteByByte(writeCommand('s', kWriteErase));
        std::this_thread::sleep_for(milliseconds(static_cast<int>(kEraseSeconds * 1000) + 200));
        EXPECT_EQ(sim.ask(statusRequest('s')).at(3), kStatusInBoot | kStatusManager);
    }
}

// An adapter with local echo: every request comes back at once, the module's
// reply after it, and a request nobody answers comes back alone.
TEST(SimulatorLineTest, EchoHandsEveryRequestBackAheadOfItsReply) {
    Simulator sim({"--modules", "3", "--echo"}, "KWLM");
    ASSERT_TRUE(sim.ready());

    const Bytes request = modbusReadGroup(3);
    sim.sendAtOnce(request);
    const Bytes answered = sim.reply();
    // Guards the slices below, which split the bytes after the 8 of the request.
    ASSERT_GT(answered.size(), request.size());
    EXPECT_EQ(Bytes(answered.begin(), answered.begin() + 8), request);
    EXPECT_TRUE(hasValidCrc(Bytes(answered.begin() + 8, answered.end())));

    sim.sendAtOnce(modbusReadGroup(9));
    EXPECT_EQ(sim.reply(), modbusReadGroup(9));
}

// A reader of the verbose trace pairs each received frame with what became of
// it: the next "no reply" or "withheld" line right after it, or else its "tx"
// line, whenever that goes out.
TEST(SimulatorLineTest, VerboseTraceTellsTheFateOfEveryFrame) {
    Simulator sim({"--modules", "3,6", "--silent", "6", "--corrupt-every", "2", "--drop-every", "1",
                   "--verbose"},
                  "KWLM");
    ASSERT_TRUE(sim.ready());

    for (const std::uint8_t address : {3, 6, 9, 3}) {
        sim.sendAtOnce(modbusReadGroup(address));
        // The reply itself is not checked. Waiting for it keeps the requests apart, so that each
        // frame's fate is traced before the next frame arrives.
        sim.reply();
    }
    sim.sendByteByByte(assignment());
    sim.ask(managerFrame({1, 0, 'R', kOpPresence}));

    // The kind of each frame line: what stands before its bytes.
    std::vector<std::string> kinds;
    const Bytes err = readFile(sim.folder() / "sim.err");
    std::istringstream trace(std::string(err.begin(), err.end()));
    for (std::string line; std::getline(trace, line);) {
        if (line.rfind("module ", 0) == 0 || line.rfind("manager: ", 0) == 0) continue;
        // Each traced byte is a space and two digits, so groups of three are cut from the end: "rx
        // 03 03" shrinks from 8 characters to 5 and then to 2, leaving "rx". "no reply" stays
        // whole because its third character from the end is no space.
        std::size_t end = line.size();
        while (end >= 3 && line[end - 3] == ' ') end -= 3;
        kinds.push_back(line.substr(0, end));
    }
    const std::vector<std::string> expected = {
        "rx", "tx",       "rx", "no reply",      // module 3 answers; module 6 is silent
        "rx", "no reply", "rx", "tx (bad crc)",  // nobody at 9; the second reply is damaged
        "rx", "no reply", "rx", "withheld",      // the assignment; the presence reply held back
    };
    EXPECT_EQ(kinds, expected);
}

}  // namespace
}  // namespace qm4200::sim
