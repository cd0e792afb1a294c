// The termios serial port: its line settings as pure functions, and the real
// port on pseudo-terminal pairs (the parity in the terminal's settings,
// exclusive open and the port list with its by-id names, what is no terminal,
// hang-up and the reopen of a lost port). The cases every platform's port
// shares are in posix_serial_port_contract_test.
#include "bus/posix_serial_port.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "posix/pty_pair.h"
#include "support/printing_port.h"

namespace qm4200 {
namespace {

using namespace std::chrono_literals;
using testing::Bytes;
using testing::PrintingPort;
using testing::PtyPair;
using ::testing::internal::CaptureStderr;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStderr;
using ::testing::internal::GetCapturedStdout;
using Clock = std::chrono::steady_clock;

constexpr tcflag_t kParityBits = PARENB | PARODD | CMSPAR;
constexpr const char* kOpenedLine = "Successful opening comport\n";

// A port left the way a terminal program leaves it: cooked, 9600 7O2,
// hardware flow control.
termios cookedSettings() {
    termios t{};
    t.c_iflag = BRKINT | INPCK | ISTRIP | ICRNL | IXON | IXOFF;
    t.c_oflag = OPOST | ONLCR;
    t.c_lflag = ICANON | ECHO | ECHOE | ISIG | IEXTEN;
    t.c_cflag = CS7 | CSTOPB | PARENB | PARODD | CMSPAR | CRTSCTS | HUPCL;
    t.c_cc[VINTR] = 3;
    cfsetispeed(&t, B9600);
    cfsetospeed(&t, B9600);
    return t;
}

std::chrono::milliseconds since(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

std::chrono::nanoseconds threadCpuTime() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// Tries path from a process without root rights, which the kernel holds to
// TIOCEXCL (root is not): 0 when it opens, else its errno. Run as root, the
// attempt is made by a child that has become "nobody".
int openWithoutRootRights(const std::string& path) {
    if (::geteuid() != 0) {
        const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return errno;
        ::close(fd);
        return 0;
    }
    constexpr uid_t kNobody = 65534;
    constexpr int kNoSetuid = 255;
    ::chmod(path.c_str(), 0666);
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setuid(kNobody) != 0) ::_exit(kNoSetuid);
        const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        ::_exit(fd < 0 ? errno : 0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The exclusive mode of the tty behind fd: 1 or 0, or -1 when it cannot be read.
int exclusiveMode(int fd) {
    int mode = 0;
    return ::ioctl(fd, TIOCGEXCL, &mode) == 0 ? mode : -1;
}

// Whether path is among the ports of list (before its end entry).
bool listed(const ComPortList& list, const std::string& path) {
    for (std::size_t k = 1; k < list.size() && !list[k].text.empty(); ++k) {
        if (list[k].path == path) return true;
    }
    return false;
}

TEST(LineSettings, TurnsAnyPortIntoRaw19200EightEvenOne) {
    const termios t = lineSettings(cookedSettings());

    EXPECT_EQ(cfgetispeed(&t), B19200);
    EXPECT_EQ(cfgetospeed(&t), B19200);
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(t.c_cflag & kParityBits, static_cast<tcflag_t>(PARENB));
    EXPECT_EQ(t.c_cflag & (CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
    EXPECT_EQ(t.c_iflag & (BRKINT | INPCK | ISTRIP | ICRNL | IXON | IXOFF), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ECHOE | ISIG | IEXTEN), 0u);
    // What the line settings do not concern is left as it was read.
    EXPECT_NE(t.c_cflag & HUPCL, 0u);
    EXPECT_EQ(t.c_cc[VINTR], 3);
}

TEST(WithParity, SwitchesBetweenEvenMarkAndSpaceKeepingTheRest) {
    struct Case {
        Parity parity;
        tcflag_t bits;
    };
    const Case cases[] = {
        {Parity::Even, PARENB},
        {Parity::Mark, PARENB | CMSPAR | PARODD},
        {Parity::Space, PARENB | CMSPAR},
    };
    const termios line = lineSettings(cookedSettings());
    for (const Case& from : cases) {
        for (const Case& to : cases) {
            SCOPED_TRACE(::testing::Message() << "from " << static_cast<int>(from.parity) << " to "
                                              << static_cast<int>(to.parity));
            const termios t = withParity(withParity(line, from.parity), to.parity);
            EXPECT_EQ(t.c_cflag & kParityBits, to.bits);
            EXPECT_EQ(t.c_cflag & ~kParityBits, line.c_cflag & ~kParityBits);
            EXPECT_EQ(t.c_iflag, line.c_iflag);
            EXPECT_EQ(cfgetospeed(&t), B19200);
        }
    }
}

TEST(SerialDeviceNames, KeepsSerialKindsInOrderAndNumbersNumerically) {
    const std::vector<std::string> names = {
        "ttyS1",   "tty1",   "ttyUSB10", "console", "rfcomm0", "ttyUSB2", "ttySAC0",
        "ttyACM0", "ttyUSB", "ttyAMA0",  "ttyS0",   "ttyS10",  "ttyS2",   "ttyUSB1x",
    };
    EXPECT_THAT(serialDeviceNames(names),
                ::testing::ElementsAre("ttyUSB2", "ttyUSB10", "ttyACM0", "ttyAMA0", "rfcomm0",
                                       "ttyS0", "ttyS1", "ttyS2", "ttyS10"));
}

TEST(PortList, OffersExtraPathsFirstAndAtMostEightPortsQuietly) {
    std::vector<std::unique_ptr<PtyPair>> ptys;
    std::vector<std::string> paths;
    for (std::size_t k = 0; k < kMaxListedPorts + 2; ++k) {
        ptys.push_back(std::make_unique<PtyPair>());
        paths.push_back(ptys.back()->slavePath());
    }
    PrintingPort<PosixSerialPort> port(paths);

    CaptureStdout();
    CaptureStderr();
    const ComPortList list = port.list_comports();
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_EQ(GetCapturedStderr(), "");

    EXPECT_EQ(list[0].text, kNotConnectedText);
    EXPECT_EQ(list[0].path, "");
    for (std::size_t k = 0; k < kMaxListedPorts; ++k) {
        EXPECT_EQ(list[k + 1].text, paths[k]);
        EXPECT_EQ(list[k + 1].path, paths[k]);
        EXPECT_EQ(list[k + 1].flags, 0);
    }
    EXPECT_EQ(list[kMaxListedPorts + 1].text, "");
}

// A port opened on the slave side of a fresh pseudo-terminal pair.
class PtyPort : public ::testing::Test {
  protected:
    void SetUp() override {
        CaptureStdout();
        port.open_comport(pty.slavePath());
        EXPECT_EQ(GetCapturedStdout(), kOpenedLine);
        ASSERT_TRUE(port.isOpen());
    }

    PtyPair pty;
    PrintingPort<PosixSerialPort> port;
};

// The parity the port keeps reaches the terminal's settings (a pseudo-terminal
// drops PARENB but keeps the mark/space bits), at 19200 baud throughout.
TEST_F(PtyPort, ParityReachesTheTerminalSettings) {
    struct Step {
        const char* name;
        void (*apply)(PosixSerialPort&, const std::string& path);
        tcflag_t deviceBits;
    };
    const Step steps[] = {
        {"opened", [](PosixSerialPort&, const std::string&) {}, 0},
        {"mark", [](PosixSerialPort& p, const std::string&) { p.set_parity_mark(1); },
         CMSPAR | PARODD},
        {"space", [](PosixSerialPort& p, const std::string&) { p.set_parity_mark(0); }, CMSPAR},
        {"even", [](PosixSerialPort& p, const std::string&) { p.set_parity_even(); }, 0},
        {"mark before a reopen",
         [](PosixSerialPort& p, const std::string&) { p.set_parity_mark(1); }, CMSPAR | PARODD},
        {"reopened", [](PosixSerialPort& p, const std::string& path) { p.open_comport(path); }, 0},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        CaptureStdout();
        step.apply(port, pty.slavePath());
        GetCapturedStdout();
        const termios device = pty.slaveSettings();
        EXPECT_EQ(device.c_cflag & (CMSPAR | PARODD), step.deviceBits);
        EXPECT_EQ(cfgetospeed(&device), B19200);
    }
}

TEST_F(PtyPort, SecondOpenIsRefusedAndThePortUnlistedUntilTheFirstCloses) {
    const std::string path = pty.slavePath();
    PrintingPort<PosixSerialPort> lister({path});
    PrintingPort<PosixSerialPort> other;

    EXPECT_FALSE(listed(lister.list_comports(), path));
    CaptureStdout();
    other.open_comport(path);
    const std::string refusal = GetCapturedStdout();
    EXPECT_FALSE(other.isOpen());
    // The holder's exclusive mode refuses everyone (EBUSY): the kernel refuses
    // other users, and the port's own check after opening refuses root. flock
    // (EWOULDBLOCK) refuses root where that mode cannot be read.
    EXPECT_THAT(
        refusal,
        ::testing::AnyOf("Error opening comport " + path + " err=" + std::to_string(EWOULDBLOCK) +
                             "\n" + std::strerror(EWOULDBLOCK) + "\n",
                         "Error opening comport " + path + " err=" + std::to_string(EBUSY) + "\n" +
                             std::strerror(EBUSY) + "\n"));

    // The refused open left the holder alone.
    EXPECT_EQ(port.put_byte(0x42), 0);
    EXPECT_EQ(pty.receive(1), Bytes{0x42});

    EXPECT_EQ(port.close_comport(), 0);
    EXPECT_TRUE(listed(lister.list_comports(), path));
    CaptureStdout();
    other.open_comport(path);
    EXPECT_EQ(GetCapturedStdout(), kOpenedLine);
    EXPECT_TRUE(other.isOpen());
    EXPECT_FALSE(listed(lister.list_comports(), path));
}

TEST_F(PtyPort, OtherUsersAreRefusedWhileHeldAndLetInAfterClose) {
    EXPECT_EQ(openWithoutRootRights(pty.slavePath()), EBUSY);
    port.close_comport();
    // The exclusive mode ends with the handle, though a pseudo-terminal's tty
    // lives on while its master side is open.
    EXPECT_EQ(openWithoutRootRights(pty.slavePath()), 0);
}

// A terminal program or socat holds a port with TIOCEXCL but no flock. The
// kernel lets root open it anyway, so the port has to see the holder's mode
// itself: it must neither list nor open such a port, and must not clear the
// holder's exclusive mode while probing or trying it.
TEST(PortHeldExclusivelyElsewhere, IsNeitherListedNorOpenedAndStaysExclusive) {
    if (::geteuid() != 0) GTEST_SKIP() << "the kernel itself refuses non-root openers";
    PtyPair pty;
    const std::string path = pty.slavePath();
    const int holder = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::ioctl(holder, TIOCEXCL), 0);
    PrintingPort<PosixSerialPort> port({path});

    CaptureStdout();
    const bool offered = listed(port.list_comports(), path);
    port.open_comport(path);
    const std::string output = GetCapturedStdout();
    const bool opened = port.isOpen();
    port.close_comport();
    const int holderMode = exclusiveMode(holder);
    ::close(holder);

    EXPECT_FALSE(offered);
    EXPECT_FALSE(opened);
    EXPECT_EQ(output, "Error opening comport " + path + " err=" + std::to_string(EBUSY) + "\n" +
                          std::strerror(EBUSY) + "\n");
    EXPECT_EQ(holderMode, 1) << "the holder's exclusive mode was cleared";
}

// Only a terminal is a port: anything else is refused before a byte is written
// to it (a file would have its first bytes overwritten by a request, and the
// rest read back as a reply), and is not listed either.
TEST(PortOpen, OnlyATerminalIsListedOpenedAndWrittenTo) {
    const auto dir =
        std::filesystem::temp_directory_path() / ("qm4200-port-open-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::string notes = (dir / "notes.txt").string();
    const std::string noteText = "first line\nsecond line\n";
    std::ofstream(notes) << noteText;
    const std::string fifo = (dir / "fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    PtyPair pty;
    const Bytes request = {0x01, 0x03, 0x00, 0x13, 0x00, 0x01, 0x75, 0xCF};

    struct Case {
        const char* name;
        std::string path;
        int error;  // 0: opens
    };
    const Case cases[] = {
        {"regular file", notes, ENOTTY},
        {"character device that is no terminal", "/dev/null", ENOTTY},
        {"FIFO", fifo, ENOTTY},
        {"pseudo-terminal", pty.slavePath(), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PrintingPort<PosixSerialPort> port({c.path});
        CaptureStdout();
        const bool offered = listed(port.list_comports(), c.path);
        const int result = port.open_comport(c.path);
        port.put_buffer(request.data(), request.size());
        const std::string out = GetCapturedStdout();

        EXPECT_EQ(result, c.error);
        EXPECT_EQ(port.isOpen(), c.error == 0);
        EXPECT_EQ(offered, c.error == 0);
        EXPECT_EQ(out, c.error == 0
                           ? std::string(kOpenedLine)
                           : "Error opening comport " + c.path + " err=" + std::to_string(c.error) +
                                 "\n" + std::strerror(c.error) + "\n");
    }
    std::ifstream file(notes, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), noteText)
        << "the file was written to";
    EXPECT_EQ(pty.receive(request.size()), request);
    std::filesystem::remove_all(dir);
}

// A hang-up found by a read or while draining what is waiting loses the port,
// and is no transfer: a port watch must not take it for a port that works.
TEST(LostPort, AHangUpFoundByAnyReadLosesThePortAndIsNoTransfer) {
    const struct {
        const char* name;
        int (*read)(PosixSerialPort&);
    } reads[] = {
        {"get_byte", [](PosixSerialPort& p) { return p.get_byte(); }},
        {"get_waiting_byte", [](PosixSerialPort& p) { return p.get_waiting_byte(); }},
    };
    for (const auto& read : reads) {
        SCOPED_TRACE(read.name);
        PtyPair pty;
        PrintingPort<PosixSerialPort> port;
        CaptureStdout();
        ASSERT_EQ(port.open_comport(pty.slavePath()), 0);
        GetCapturedStdout();
        pty.closeMaster();
        EXPECT_EQ(read.read(port), kNoByte);
        EXPECT_TRUE(port.lost());
        EXPECT_FALSE(port.worked());
    }
}

// A hang-up (an unplugged adapter, the far side of a pseudo-terminal closed)
// loses the port: every primitive then returns at once, quietly, and the same
// path is opened again once it leads to a device again.
TEST(LostPort, HungUpLineIsLostAtOnceAndItsPathReopensWhenItComesBack) {
    const auto link =
        std::filesystem::temp_directory_path() / ("qm4200-lost-port-" + std::to_string(::getpid()));
    std::filesystem::remove(link);
    auto first = std::make_unique<PtyPair>();
    std::filesystem::create_symlink(first->slavePath(), link);
    PrintingPort<PosixSerialPort> port;
    CaptureStdout();
    ASSERT_EQ(port.open_comport(link.string()), 0);
    GetCapturedStdout();
    EXPECT_FALSE(port.lost());
    EXPECT_EQ(port.lostPath(), "");

    first->closeMaster();
    EXPECT_EQ(port.get_byte(), kNoByte);
    EXPECT_TRUE(port.lost());
    EXPECT_EQ(port.lostPath(), link.string());

    CaptureStdout();
    CaptureStderr();
    const auto start = Clock::now();
    const auto cpuStart = threadCpuTime();
    for (int k = 0; k < 20; ++k) EXPECT_EQ(port.get_byte(), kNoByte);
    const std::uint8_t block[] = {1, 2, 3};
    EXPECT_EQ(port.put_buffer(block, sizeof block), 0);
    EXPECT_EQ(port.put_byte(0x41), 0);
    port.set_parity_mark(1);
    // A port that still waited would take 20 byte time-outs, 1 s, for the reads
    // alone (or as much CPU time spinning); half of that holds on a busy machine.
    EXPECT_LT(since(start), 500ms) << "a lost port still waits";
    EXPECT_LT(threadCpuTime() - cpuStart, 500ms);
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_EQ(GetCapturedStderr(), "") << "a lost port reports every transfer";

    // The device is still gone: the try fails quietly and the dead handle is
    // released. The path leads nowhere: the node of a pseudo-terminal whose
    // far side closed goes only when the kernel gets round to it, and may
    // still open meanwhile on a busy machine.
    std::filesystem::remove(link);
    CaptureStdout();
    EXPECT_NE(port.reopenLost(), 0);
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_TRUE(port.lost());
    EXPECT_FALSE(port.isOpen());

    // The adapter is back, behind the same path.
    first.reset();
    PtyPair second;
    std::filesystem::remove(link);
    std::filesystem::create_symlink(second.slavePath(), link);
    CaptureStdout();
    EXPECT_EQ(port.reopenLost(), 0);
    EXPECT_EQ(GetCapturedStdout(), kOpenedLine);
    EXPECT_FALSE(port.lost());
    ASSERT_TRUE(port.isOpen());
    EXPECT_EQ(port.parity(), Parity::Even);
    ASSERT_EQ(port.put_byte(0xA5), 0);
    EXPECT_EQ(second.receive(1), Bytes{0xA5});
    ASSERT_TRUE(second.send({0x5A}));
    EXPECT_EQ(port.get_byte(), 0x5A);
    EXPECT_EQ(port.reopenLost(), 0) << "a working port is left alone";

    // Choosing "not connected" while lost ends the lost state too.
    second.closeMaster();
    EXPECT_EQ(port.get_byte(), kNoByte);
    ASSERT_TRUE(port.lost());
    port.close_comport();
    EXPECT_FALSE(port.lost());
    EXPECT_EQ(port.lostPath(), "");
    std::filesystem::remove(link);
}

// A device folder and a by-id folder as udev makes them, in a scratch folder:
// the devices are links to pseudo-terminals, the by-id entries relative links
// to the devices ("../dev/ttyUSB0", as udev's "../../ttyUSB0").
class FakeDevices {
  public:
    FakeDevices()
        : root_(std::filesystem::temp_directory_path() /
                ("qm4200-by-id-" + std::to_string(::getpid()))) {
        std::filesystem::remove_all(root_);
        std::filesystem::create_directories(root_ / "dev");
        std::filesystem::create_directories(root_ / "by-id");
    }
    ~FakeDevices() { std::filesystem::remove_all(root_); }
    FakeDevices(const FakeDevices&) = delete;
    FakeDevices& operator=(const FakeDevices&) = delete;

    DeviceFolders folders() const { return {(root_ / "dev").string(), (root_ / "by-id").string()}; }
    std::string device(const std::string& name) const { return (root_ / "dev" / name).string(); }
    std::string byId(const std::string& link) const { return (root_ / "by-id" / link).string(); }

    // A device of that name, which is the pseudo-terminal's slave side.
    void addDevice(const std::string& name, const PtyPair& pty) const {
        std::filesystem::create_symlink(pty.slavePath(), device(name));
    }
    // A device name left behind by a device that has gone.
    void addVanishedDevice(const std::string& name) const {
        std::filesystem::create_symlink(root_ / "gone", device(name));
    }
    // Points the by-id link at the device of that name, existing or not.
    void link(const std::string& link, const std::string& deviceName) const {
        std::filesystem::remove(byId(link));
        std::filesystem::create_symlink("../dev/" + deviceName, byId(link));
    }

  private:
    std::filesystem::path root_;
};

constexpr const char* kAdapterId = "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";

// The menu shows a USB adapter by its device name and its by-id name, opens it
// by its by-id link, and puts the device name on the button; a port without a
// link keeps its device name; a link that leads nowhere, and a device that is
// gone, are left out.
TEST(PortList, NamesAdaptersByTheirByIdLinksAndOpensThemByIt) {
    FakeDevices fake;
    PtyPair adapter;
    PtyPair longNamed;
    PtyPair onBoard;
    fake.addDevice("ttyUSB0", adapter);
    fake.addDevice("ttyUSB1", longNamed);
    fake.addDevice("ttyS0", onBoard);
    fake.addVanishedDevice("ttyUSB2");
    fake.link(kAdapterId, "ttyUSB0");
    fake.link("usb-Gone_Adapter_0001-if00-port0", "ttyUSB7");
    fake.link("usb-Vanished_Adapter_0002-if00-port0", "ttyUSB2");
    const std::string longId = "usb-" + std::string(200, 'L') + "_SERIAL42-if00-port0";
    fake.link(longId, "ttyUSB1");
    PrintingPort<PosixSerialPort> port(std::vector<std::string>{}, fake.folders());

    CaptureStdout();
    const ComPortList list = port.list_comports();
    EXPECT_EQ(GetCapturedStdout(), "");

    EXPECT_EQ(list[1].text, std::string("ttyUSB0  ") + kAdapterId);
    EXPECT_EQ(list[1].path, fake.byId(kAdapterId));
    EXPECT_EQ(list[1].name, "ttyUSB0");
    // A name too long for a menu keeps its start and its serial number.
    EXPECT_LE(list[2].text.size(), kMaxPortTextLength);
    EXPECT_THAT(list[2].text, ::testing::StartsWith("ttyUSB1  usb-LLL"));
    EXPECT_THAT(list[2].text, ::testing::EndsWith("_SERIAL42-if00-port0"));
    EXPECT_EQ(list[2].path, fake.byId(longId));
    EXPECT_EQ(list[2].name, "ttyUSB1");
    EXPECT_EQ(list[3].text, "ttyS0");
    EXPECT_EQ(list[3].path, fake.device("ttyS0"));
    EXPECT_EQ(list[3].name, "ttyS0");
    EXPECT_EQ(list[4].text, "") << "a dangling link or a vanished device is offered";

    // Every entry opens what it names.
    const struct {
        std::size_t entry;
        const PtyPair& far;
    } opens[] = {{1, adapter}, {2, longNamed}, {3, onBoard}};
    for (const auto& open : opens) {
        SCOPED_TRACE(list[open.entry].text);
        CaptureStdout();
        EXPECT_EQ(port.open_comport(list[open.entry].path), 0);
        EXPECT_EQ(GetCapturedStdout(), kOpenedLine);
        EXPECT_EQ(port.put_byte(0x42), 0);
        EXPECT_EQ(open.far.receive(1), Bytes{0x42});
    }
}

// A port held by its by-id link is not offered again under its device name,
// nor is a device given as an extra port offered twice.
TEST(PortList, OffersEachDeviceOnceWhateverPathNamesIt) {
    FakeDevices fake;
    PtyPair adapter;
    fake.addDevice("ttyUSB0", adapter);
    fake.link(kAdapterId, "ttyUSB0");
    PrintingPort<PosixSerialPort> port(std::vector<std::string>{fake.device("ttyUSB0")},
                                       fake.folders());

    const ComPortList list = port.list_comports();
    EXPECT_EQ(list[1].path, fake.device("ttyUSB0"));
    EXPECT_EQ(list[2].text, "") << "the extra port is offered again by its by-id link";
}

// An adapter unplugged between the list and the choice: the open names the
// path it tried and why it failed, and the port stays closed.
TEST(PortOpen, ADeviceGoneSinceTheListSaysWhatFailed) {
    FakeDevices fake;
    auto adapter = std::make_unique<PtyPair>();
    fake.addDevice("ttyUSB0", *adapter);
    fake.link(kAdapterId, "ttyUSB0");
    PrintingPort<PosixSerialPort> port(std::vector<std::string>{}, fake.folders());
    const ComPortList list = port.list_comports();
    ASSERT_EQ(list[1].path, fake.byId(kAdapterId));

    adapter.reset();
    CaptureStdout();
    const int error = port.open_comport(list[1].path);
    EXPECT_EQ(GetCapturedStdout(), "Error opening comport " + fake.byId(kAdapterId) +
                                       " err=" + std::to_string(ENOENT) + "\n" +
                                       "No such file or directory\n");
    EXPECT_EQ(error, ENOENT);
    EXPECT_FALSE(port.isOpen());
}

// Two adapters swap numbers while one is unplugged: the port comes back by
// its by-id link, whatever number the device has now.
TEST(LostPort, ComesBackByItsByIdLinkUnderAnotherNumber) {
    FakeDevices fake;
    auto before = std::make_unique<PtyPair>();
    fake.addDevice("ttyUSB0", *before);
    fake.link(kAdapterId, "ttyUSB0");
    PrintingPort<PosixSerialPort> port(std::vector<std::string>{}, fake.folders());
    const ComPortList list = port.list_comports();
    ASSERT_EQ(list[1].path, fake.byId(kAdapterId));
    CaptureStdout();
    ASSERT_EQ(port.open_comport(list[1].path), 0);
    GetCapturedStdout();

    before->closeMaster();
    EXPECT_EQ(port.get_byte(), kNoByte);
    ASSERT_TRUE(port.lost());
    EXPECT_EQ(port.lostPath(), fake.byId(kAdapterId));
    EXPECT_NE(port.reopenLost(), 0) << "nothing behind the link yet";

    // Back as ttyUSB1; another adapter now has ttyUSB0.
    PtyPair other;
    PtyPair after;
    std::filesystem::remove(fake.device("ttyUSB0"));
    fake.addDevice("ttyUSB0", other);
    fake.addDevice("ttyUSB1", after);
    fake.link(kAdapterId, "ttyUSB1");
    CaptureStdout();
    EXPECT_EQ(port.reopenLost(), 0);
    EXPECT_EQ(GetCapturedStdout(), kOpenedLine);
    EXPECT_FALSE(port.lost());
    ASSERT_EQ(port.put_byte(0xA5), 0);
    EXPECT_EQ(after.receive(1), Bytes{0xA5});
    EXPECT_EQ(other.receive(1, 50ms), Bytes{}) << "the other adapter was opened";
}

}  // namespace
}  // namespace qm4200
